"""Argument rules of the exported functions and the traceback entry of their errors."""

import traceback

import pytest

FIVE = {
    "ceil_to_nearest_13": ("value", "precision"),
    "Quorvane_Strategy": (
        "casino",
        "table",
        "currency",
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "number",
        "to_addr",
        "version",
        "liveStats",
    ),
    "Quorvane_Simulator": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Quorvane_Percentage": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Quorvane_Optimal_Base_Unit": ("casino", "table", "currency", "initial_balance", "goal", "max_loss"),
}


def count_text(name, given):
    return f"{name}() takes exactly {len(FIVE[name])} positional arguments ({given} given)"


def cases():
    for name, params in FIVE.items():
        n = len(params)
        yield name, (), {}, count_text(name, 0)
        yield name, (0,) * (n - 1), {}, count_text(name, n - 1)
        yield name, (0,) * (n + 1), {}, count_text(name, n + 1)
        # Only the last parameter as keyword: the missing first one counts none as given.
        yield name, (), {params[-1]: 0}, count_text(name, 0)
        # The first missing keyword decides the count, whatever else is wrong.
        yield name, (0,), {"bogus": 0}, count_text(name, 1)
        yield name, (0,) * n, {params[0]: 0}, f"{name}() got multiple values for keyword argument '{params[0]}'"
        yield name, (0,) * n, {"bogus": 0}, f"{name}() got an unexpected keyword argument 'bogus'"
        yield name, (0,) * (n - 1), {params[-1]: 0, "bogus": 0}, f"{name}() got an unexpected keyword argument 'bogus'"
        yield (
            name,
            (0,) * (n - 1),
            {params[-1]: 0, params[0]: 0},
            (f"{name}() got multiple values for keyword argument '{params[0]}'"),
        )
    yield "ceil_to_nearest_13", (1,), {}, "ceil_to_nearest_13() takes exactly 2 positional arguments (1 given)"
    yield (
        "ceil_to_nearest_13",
        (),
        {"precision": 13},
        "ceil_to_nearest_13() takes exactly 2 positional arguments (0 given)",
    )
    yield (
        "ceil_to_nearest_13",
        (1, 13),
        {"value": 1},
        ("ceil_to_nearest_13() got multiple values for keyword argument 'value'"),
    )
    yield (
        "Quorvane_Percentage",
        (1, 2, 3, 4, 5),
        {},
        "Quorvane_Percentage() takes exactly 4 positional arguments (5 given)",
    )
    # The host's own texts for a one-argument built-in.
    for name in ("read_data_from_file", "process_data"):
        yield name, (), {}, f"Quorvane.{name}() takes exactly one argument (0 given)"
        yield name, ("a", "b"), {}, f"Quorvane.{name}() takes exactly one argument (2 given)"
        yield name, (), {"file_path": "a"}, f"Quorvane.{name}() takes no keyword arguments"


@pytest.mark.parametrize("name, args, kwargs, message", list(cases()))
def test_argument_errors(quorvane, name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(quorvane, name)(*args, **kwargs)
    assert str(caught.value) == message
    if name in FIVE:
        last = traceback.extract_tb(caught.value.__traceback__)[-1]
        assert last.name == f"Quorvane.{name}"
        assert last.filename.replace("\\", "/").startswith(("engine/", "common/")) and last.filename.endswith(".cpp")
        assert last.lineno > 0


def test_keywords_may_be_given_in_any_order(quorvane):
    assert quorvane.ceil_to_nearest_13(precision=13, value=27) == 39
    assert quorvane.ceil_to_nearest_13(27, precision=13) == 39


def test_a_keyword_of_a_str_subclass_names_its_parameter(quorvane):
    class Name(str):
        pass

    assert quorvane.ceil_to_nearest_13(27, **{Name("precision"): 13}) == 39


@pytest.mark.parametrize(
    "name",
    [
        "Quorvane_Strategy",
        "Quorvane_Simulator",
        "Quorvane_Percentage",
        "Quorvane_Optimal_Base_Unit",
        "read_data_from_file",
        "process_data",
    ],
)
def test_traceback_points_at_the_source_line(quorvane, name):
    """An error's entry names the source file and a line that holds code of that file."""
    from conftest import ROOT

    args = (None,) * len(FIVE.get(name, (None,)))
    with pytest.raises(Exception) as caught:
        getattr(quorvane, name)(*args)
    # The function's own entry; Quorvane_Percentage's error arises in the simulator it calls,
    # whose entry comes after it.
    entries = [entry for entry in traceback.extract_tb(caught.value.__traceback__) if entry.name == f"Quorvane.{name}"]
    assert len(entries) == 1
    source = (ROOT / entries[0].filename).read_text().splitlines()
    assert source[entries[0].lineno - 1].strip()
