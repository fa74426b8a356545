"""Hostile inputs: the exported functions give what their Python transcriptions give, value and
type or exception type and text, for any host value, and never crash."""

import contextlib
import ctypes
import io
import json
import math
import os
import random
import tempfile
import types
import warnings

import pytest
from hypothesis import HealthCheck, given, reject, settings
from hypothesis import strategies as st

import transcription
from conftest import NEVER, ScriptedHost, ScriptEnd, run_python
from hostile import (
    HostAbort,
    HostFloat,
    HostInt,
    Poison,
    PoisonError,
    encoded_texts,
    entry_names,
    host_numbers,
    host_values,
    hostile_objects,
    outcome,
    settings_file_contents,
    settings_forms,
)
from test_arguments import FIVE

# Modest counts: the suite runs twice, once under the sanitizers. No check of how long an example
# or its generation takes: the machine may be busy.
EXAMPLES = settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def ceil_transcription(value, precision):
    if precision == 0:
        raise ValueError("Precision must be non-zero.")
    return round(math.ceil(value / precision) * precision, 2)


def assert_same_outcome(module_call, transcription, qualname, *args):
    got, error = outcome(module_call, *args)
    expected, _ = outcome(transcription, *args)
    assert got == expected
    if error is not None:
        assert qualname in entry_names(error)


@EXAMPLES
@given(value=host_numbers(), precision=host_numbers())
def test_ceil_of_any_numbers_is_the_hosts_own_arithmetic(quorvane, value, precision):
    assert_same_outcome(
        quorvane.ceil_to_nearest_13, ceil_transcription, "Quorvane.ceil_to_nearest_13", value, precision
    )


@pytest.mark.filterwarnings("ignore")  # numpy's warnings for its scalars, the same on both sides
@EXAMPLES
@given(value=host_values(), precision=host_values())
def test_ceil_of_any_values_fails_as_the_host_fails(quorvane, value, precision):
    assert_same_outcome(
        quorvane.ceil_to_nearest_13, ceil_transcription, "Quorvane.ceil_to_nearest_13", value, precision
    )


# ---- Argument rules ----------------------------------------------------------------------------


class KeyName(str):
    """A keyword name of a str subclass."""


def argument_error(name, params, nargs, keys):
    """The TypeError text of a call with `nargs` positional arguments and keyword names `keys`
    (in order), or None when the arguments bind."""
    n = len(params)

    def count(given_):
        return f"{name}() takes exactly {n} positional argument{'s' if n != 1 else ''} ({given_} given)"

    if nargs > n or (not keys and nargs != n):
        return count(nargs)
    for i in range(nargs, n):
        if params[i] not in keys:
            return count(i)
    for key in keys:
        if not isinstance(key, str):
            return f"{name}() keywords must be strings"
        if key not in params:
            return f"{name}() got an unexpected keyword argument '{key}'"
        if params.index(key) < nargs:
            return f"{name}() got multiple values for keyword argument '{key}'"
    return None


_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object]


def vectorcall(function, args, kwnames, kwvalues):
    """A call as C code makes it, which can pass keyword names that are not strings."""
    values = (ctypes.py_object * (len(args) + len(kwvalues) + 1))(*args, *kwvalues)
    return _vectorcall(function, ctypes.addressof(values), len(args), tuple(kwnames) if kwnames else None)


def keyword_names(params):
    names = st.sampled_from([*params, "bogus", "Value", "", " value", "précision", "liveStats"])
    return st.lists(st.one_of(names, names.map(KeyName)), unique=True, max_size=len(params) + 2)


@EXAMPLES
@given(data=st.data())
def test_argument_rules_of_the_keyword_functions(quorvane, data):
    name = data.draw(st.sampled_from(sorted(FIVE)), label="function")
    params = FIVE[name]
    nargs = data.draw(st.integers(0, len(params) + 2), label="positional count")
    keys = data.draw(keyword_names(params), label="keywords")
    # A C caller may also pass names that are not strings.
    foreign = data.draw(st.lists(st.sampled_from([1, b"value", None]), max_size=1), label="non-string names")
    if foreign:
        keys.insert(data.draw(st.integers(0, len(keys)), label="at"), foreign[0])

    args = [Poison(params[i] if i < len(params) else "extra") for i in range(nargs)]
    kwvalues = [Poison(key) for key in keys]
    function = getattr(quorvane, name)
    with pytest.raises(Exception) as caught:
        if foreign:
            vectorcall(function, args, keys, kwvalues)
        else:
            function(*args, **dict(zip(keys, kwvalues)))

    error = caught.value
    expected = argument_error(name, params, nargs, keys)
    if expected is not None:
        assert (type(error), str(error)) == (TypeError, expected)
    elif name == "ceil_to_nearest_13":
        # Bound: the first thing the function does is compare the step with 0.
        assert (type(error), str(error)) == (PoisonError, "precision")
    else:
        assert not (type(error) is TypeError and str(error).startswith(f"{name}()")), error
    assert f"Quorvane.{name}" in entry_names(error)


def test_an_exception_that_is_no_exception_passes_through(quorvane):
    """A BaseException of a host value's operation leaves the function like any other."""
    from hostile import hostile

    with pytest.raises(HostAbort) as caught:
        quorvane.ceil_to_nearest_13(27, hostile(float, "__eq__", "HostAbort", 13))
    assert "Quorvane.ceil_to_nearest_13" in entry_names(caught.value)


# ---- Settings reader -----------------------------------------------------------------------------
# These run once the reader is built; until then they are skipped.


def skip_until_built(function, *args):
    try:
        function(*args)
    except NotImplementedError:
        pytest.skip(f"{function.__name__} is not built yet")
    except Exception:
        pass


def read_transcription(file_path):
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path, "r") as file:
        return json.load(file)


def process_transcription(data):
    return (data.get("option_menu_ER_your_range"), data.get("option_menu_ER_your_switch"), data.get("option_menu_mode"))


@EXAMPLES
@given(content=settings_file_contents())
def test_a_settings_file_of_any_bytes_reads_as_the_host_reads_it(quorvane, content):
    skip_until_built(quorvane.read_data_from_file, os.devnull)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "form_data.txt")
        with open(path, "wb") as file:
            file.write(content)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", ResourceWarning)
            assert_same_outcome(quorvane.read_data_from_file, read_transcription, "Quorvane.read_data_from_file", path)
        # The file is closed also when parsing fails: an open file would warn when it is dropped.
        assert not [w for w in caught if issubclass(w.category, ResourceWarning)]


class Getter:
    """An object with its own `get`, which may fail."""

    def __init__(self, fail_on=None):
        self.fail_on = fail_on

    def get(self, key):
        if key == self.fail_on:
            raise KeyError(key)
        return f"got {key}"


@EXAMPLES
@given(
    data=st.one_of(
        settings_forms(),
        host_values(),
        st.sampled_from([None, Getter(), Getter("option_menu_mode"), Getter("option_menu_ER_your_range")]),
    )
)
def test_process_data_of_any_value_is_three_gets(quorvane, data):
    skip_until_built(quorvane.process_data, {})
    assert_same_outcome(quorvane.process_data, process_transcription, "Quorvane.process_data", data)


@pytest.mark.parametrize("limit", [None, 100_000])
@pytest.mark.parametrize("operation", ["__eq__", "__rtruediv__", "__rmul__"])
def test_a_value_that_calls_the_function_again_ends_in_recursion_error(quorvane, operation, limit):
    """Re-entering the module from a host value's operation, without end, gives the host's
    RecursionError and not a stack overflow, also with a raised recursion limit."""
    import sys

    def again(self, *args):
        return quorvane.ceil_to_nearest_13(27, self)

    reentrant = type("Reentrant", (float,), {operation: again, "__hash__": float.__hash__})(13.0)
    previous = sys.getrecursionlimit()
    sys.setrecursionlimit(limit or previous)
    try:
        with pytest.raises(RecursionError) as caught:
            quorvane.ceil_to_nearest_13(27, reentrant)
    finally:
        sys.setrecursionlimit(previous)
    assert "Quorvane.ceil_to_nearest_13" in entry_names(caught.value)


# ---- Simulator, estimate and search ---------------------------------------------------------------


class OverBudget(BaseException):
    """The transcription's session draws more than its budget: the example is left out."""


class BudgetRandom:
    """The `random` module for the transcription: the host's generator, at most `limit` draws."""

    def __init__(self, limit):
        self.limit = limit
        self.draws = 0

    def randint(self, a, b):
        self.draws += 1
        if self.draws > self.limit:
            raise OverBudget
        return random.randint(a, b)


def amounts():
    """Amounts of sessions that mostly end soon, and any host value."""
    integers = st.one_of(st.integers(-5, 60), st.sampled_from([9999999999999999999, 10**400]))
    doubles = st.one_of(st.floats(-5, 60).map(lambda x: round(x, 2)), st.sampled_from([0.5, 0.03, 1.3, -0.0, 1e300]))
    return st.one_of(integers, doubles, integers.map(HostInt), doubles.map(HostFloat), host_values())


def same_as_transcription(module_function, transcription_function, qualname, args, budget):
    """Runs the transcription from the generator's state with at most `budget` draws (else the
    example is left out), then the module from the same state: equal outcome, printed lines and
    generator state after."""
    start = random.getstate()
    transcription.random = BudgetRandom(budget)
    try:
        with contextlib.redirect_stdout(io.StringIO()) as printed:
            expected, _ = outcome(transcription_function, *args)
    except OverBudget:
        reject()
    finally:
        transcription.random = random
    expected_state = random.getstate()
    expected_lines = printed.getvalue()

    random.setstate(start)
    with contextlib.redirect_stdout(io.StringIO()) as printed:
        got, error = outcome(module_function, *args)
    assert got == expected
    assert printed.getvalue() == expected_lines
    assert random.getstate() == expected_state
    if error is not None:
        assert qualname in entry_names(error)


HOSTILE_SESSIONS = settings(
    max_examples=250, deadline=None, suppress_health_check=[HealthCheck.filter_too_much, HealthCheck.too_slow]
)


@pytest.mark.filterwarnings("ignore")
@HOSTILE_SESSIONS
@given(args=st.tuples(amounts(), amounts(), amounts(), amounts()), seed=st.integers(0, 2**32))
def test_simulator_of_any_values_plays_the_transcriptions_session(quorvane, args, seed):
    random.seed(seed)
    same_as_transcription(
        quorvane.Quorvane_Simulator, transcription.Quorvane_Simulator, "Quorvane.Quorvane_Simulator", args, budget=3000
    )


def test_the_loss_test_computes_its_left_side_first(quorvane, host):
    """balance - bet_amount >= initial_balance - max_loss: when both sides fail, the host raises
    the left side's error. Decimal minus float fails, and so does Decimal minus Fraction."""
    from decimal import Decimal
    from fractions import Fraction

    left_error = "unsupported operand type(s) for -: 'decimal.Decimal' and 'float'"
    arguments = dict(base_unit=1.0, initial_balance=Decimal("100"), goal=10, max_loss=Fraction(50))
    for function in (quorvane.Quorvane_Simulator, lambda **args: host.run(quorvane, **args)):
        with pytest.raises(TypeError) as caught:
            function(**arguments)
        assert str(caught.value) == left_error


def test_a_host_call_looks_its_operation_up_before_computing_its_arguments(quorvane, host, monkeypatch):
    """Spinwright.format_time(int(end_time - start_time)): with no format_time and a clock that
    gives no number, the host fails at the lookup."""

    class WithoutFormatTime:
        def __getattr__(self, name):
            if name == "format_time":
                raise AttributeError("no format_time")
            return getattr(host.spinwright, name)

    monkeypatch.setattr(quorvane, "Spinwright", WithoutFormatTime())
    host.script("time", 1000.0, "late")
    host.script("result_check", 19, 19)
    with pytest.raises(AttributeError, match="no format_time"):
        host.run(quorvane, goal=2)


class RoundedStake(float):
    """A base unit whose every rounding is recorded, and every amount made from it one too."""

    events = None

    def _made(self, value):
        return RoundedStake(value) if isinstance(value, float) else value

    def __round__(self, digits=None):
        RoundedStake.events.append("round")
        return RoundedStake(round(float(self), digits))

    def __mul__(self, other):
        return self._made(float.__mul__(self, other))

    def __rmul__(self, other):
        return self._made(float.__rmul__(self, other))

    def __truediv__(self, other):
        return self._made(float.__truediv__(self, other))


class Bets(list):
    def __getitem__(self, index):
        RoundedStake.events.append("bets[i]")
        return list.__getitem__(self, index)


class WatchedTable:
    """Spinwright with every lookup and every call of an operation recorded in `events`."""

    def __init__(self, target, events):
        self.target, self.events = target, events

    def __getattr__(self, name):
        self.events.append(f"look {name}")
        operation = getattr(self.target, name)

        def call(*args, **kwargs):
            self.events.append(f"call {name}")
            return operation(*args, **kwargs)

        return call


@pytest.mark.parametrize("placement_plan", ["Old way", (Bets([1, 0]), [0, 1])], ids=["chip-count", "double-button"])
def test_the_placement_looks_each_operation_up_before_computing_its_arguments(
    quorvane, host, monkeypatch, placement_plan
):
    """Spinwright.find_best_combination(..., round(5 * bet_amount / 9, 2), ...), the plan's
    request likewise, and click_at_base_unit(..., bets[i], ...): the lookup, then the argument."""
    events = []
    monkeypatch.setattr(RoundedStake, "events", events)
    monkeypatch.setattr(quorvane, "Spinwright", WatchedTable(host.spinwright, events))
    host.script("optimize_bet_placement", placement_plan, placement_plan)
    host.script("result_check", 5, 12, 3)  # three losses: level 4
    assert not host.play(quorvane, base_unit=RoundedStake(1.0))
    text = " | ".join(events)
    for name in ["find_best_combination", "optimize_bet_placement"]:
        asked = events.count(f"call {name}")
        assert asked and text.count(f"look {name} | round | call {name}") == asked, name
    if placement_plan != "Old way":
        assert "bets[i] | look click_at_base_unit | bets[i] | call click_at_base_unit" in text


def test_the_conservative_stake_looks_ceil_to_nearest_13_up_before_computing_its_step():
    """ceil_to_nearest_13(difference, 13 * base_unit) with no ceil_to_nearest_13 in the namespace
    and a 13 * base_unit that fails: the host fails at the lookup. In a fresh interpreter, since
    the name put back would come last in the namespace."""
    code = """
        import types
        import Quorvane

        class Armed(float):
            armed = False

            def __rmul__(self, other):
                if Armed.armed and other == 13:
                    raise ArithmeticError("13 * base_unit")
                return float.__rmul__(self, other)

        numbers = [5, 12, 3, 4, 6, 7, 19]  # the win at level 7 that recovers part of the loss

        def result_check(casino, table, count):
            Armed.armed = len(numbers) == 1
            return numbers.pop(0)

        Quorvane.Spinwright = types.SimpleNamespace(
            max_bets=lambda casino, table: [0, 0, 0, 1000],
            is_light=lambda casino, table: False,
            can_I_bet=lambda casino, table: True,
            bet_time_closed=lambda casino, table: True,
            result_check=result_check,
            find_best_combination=lambda *args: {},
            optimize_bet_placement=lambda *args: "Old way",
            click_on_first_half=None,
            click_on_second_half=None,
            la_partage_tables=lambda: [],
        )
        Quorvane.time = types.SimpleNamespace(time=lambda: 0.0, sleep=lambda seconds: None)
        del Quorvane.ceil_to_nearest_13
        try:
            Quorvane.Quorvane_Strategy(
                "C", "T", "$", Armed(0.1), 100, 10, 50, ["high", 9999999999999999999, "Conservative"], "to", "v", False
            )
        except NameError as error:
            print(error)
    """
    assert run_python(code).stdout == "name 'ceil_to_nearest_13' is not defined\n"


# Sessions that end before their first draw, or arguments that fail: 10000 sessions cost little.
IMMEDIATE = settings(
    max_examples=40, deadline=None, suppress_health_check=[HealthCheck.filter_too_much, HealthCheck.too_slow]
)


def ending_goals():
    return st.one_of(st.sampled_from([0, -1, 0.0, -0.0, -2.5, HostInt(0), math.nan]), amounts())


@pytest.mark.filterwarnings("ignore")
@IMMEDIATE
@given(args=st.tuples(amounts(), amounts(), ending_goals(), amounts()))
def test_estimate_of_any_values_is_the_transcriptions(quorvane, args):
    same_as_transcription(
        quorvane.Quorvane_Percentage, transcription.Quorvane_Percentage, "Quorvane.Quorvane_Percentage", args, budget=0
    )


@pytest.mark.filterwarnings("ignore")
@IMMEDIATE
@given(
    base_units=st.one_of(
        st.lists(amounts(), max_size=3),
        st.sampled_from([(), {1}, "12"]),
        # An item lookup that answers for every index is an endless sequence: the host's own loop
        # over it never ends either.
        hostile_objects().filter(
            lambda o: not o.spoiled.startswith("__getitem__->") or o.spoiled.endswith(("Boom", "HostAbort"))
        ),
    ),
    args=st.tuples(amounts(), ending_goals(), amounts()),
)
def test_search_of_any_values_is_the_transcriptions(quorvane, base_units, args):
    offered = types.SimpleNamespace(get_base_units=lambda casino, table, currency: base_units)
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(quorvane, "Spinwright", offered)
        patch.setattr(transcription, "Spinwright", offered)
        same_as_transcription(
            quorvane.Quorvane_Optimal_Base_Unit,
            transcription.Quorvane_Optimal_Base_Unit,
            "Quorvane.Quorvane_Optimal_Base_Unit",
            ("C", "T", "$", *args),
            budget=0,
        )


# ---- Installer -------------------------------------------------------------------------------------


def insertion_transcription(copied, file_path, code_to_add, target_line):
    """The insertion as the host would run it in Python: the new content goes to "<path>.tmp",
    which then replaces the file; every error is printed. The block goes in every time, even where
    it already stands after the anchor (an empty block, or a line feed, always does)."""
    try:
        with open(file_path, "r") as file:
            lines = file.readlines()
        new_lines = []
        found = False
        n = len(lines)
        for i, line in enumerate(lines):
            new_lines.append(line)
            if target_line in line and not found:
                if copied == 0 and line.endswith("\n"):
                    new_lines[-1] = line[:-1]
                new_lines.extend(lines[i + 1 : min(i + copied, n - 1) + 1])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        temporary = file_path + ".tmp"
        try:
            with open(temporary, "w") as file:
                file.writelines(new_lines)
            os.replace(temporary, file_path)
        except Exception:
            with contextlib.suppress(Exception):
                os.remove(temporary)
            raise
    except Exception as error:
        print(f"An error occurred: {error}")


COPIED = {"add_code_after_line": 0, "add_code_after_two_lines": 1, "add_code_after_three_lines": 3}
UI_LINES = ["<body>", "  toggleFenlowOptions();", "function toggleFenlowOptions() {", "}", "", "é€ ünïcode"]


@pytest.fixture(scope="module")
def installer():
    with contextlib.redirect_stdout(io.StringIO()):
        import Add_strategy_Quorvane
    return Add_strategy_Quorvane


@EXAMPLES
@given(data=st.data())
def test_insertion_into_any_text_in_any_encoding_is_the_transcriptions(installer, data):
    lines = data.draw(st.lists(st.one_of(st.sampled_from(UI_LINES), st.text(max_size=12)), max_size=8), label="lines")
    text = "\n".join(lines) + data.draw(st.sampled_from(["", "\n", "\r\n", "\r"]), label="end")
    content = data.draw(encoded_texts(st.just(text)) | st.binary(max_size=30), label="content")
    anchor = data.draw(
        st.one_of(
            st.sampled_from(lines or [""]).flatmap(
                lambda line: st.integers(0, len(line)).flatmap(
                    lambda a: st.integers(a, len(line)).map(lambda b: line[a:b])
                )
            ),
            st.text(max_size=4),
        ),
        label="anchor",
    )
    block = data.draw(st.one_of(st.text(max_size=12), st.sampled_from(["\nX\n", "\nX\ud800\n", ""])), label="block")
    operation = data.draw(st.sampled_from(sorted(COPIED)), label="operation")
    times = data.draw(st.integers(1, 2), label="times")  # the second time, the block is there already

    assert_insertion_is_the_transcriptions(installer, operation, content, block, anchor, times)


def assert_insertion_is_the_transcriptions(installer, operation, content, block, anchor, times):
    """`times` insertions into a page of `content`: the same bytes, console and files as the
    transcription's."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "index.html")

        def run(function):
            with open(path, "wb") as file:
                file.write(content)
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                for _ in range(times):
                    assert function(path, block, anchor) is None
            with open(path, "rb") as file:
                return file.read(), printed.getvalue(), sorted(os.listdir(folder))

        expected = run(lambda *args: insertion_transcription(COPIED[operation], *args))
        assert run(getattr(installer, operation)) == expected


# Pages that end without a line end inside the lines an insertion copies, and blocks that always
# stand after a copied line (a line feed, nothing): the second insertion goes in all the same.
@pytest.mark.parametrize(
    "operation, content, block, anchor",
    [
        ("add_code_after_three_lines", "\r\x00".encode("latin-1"), "\n", ""),
        ("add_code_after_two_lines", b"<body>\nfunction f() {\n", "\n", "<body>"),
        ("add_code_after_line", b"<body>\nfunction f() {\n", "", "<body>"),
        ("add_code_after_three_lines", b"<body>\na\nb\nc\n", "", "<body>"),
        ("add_code_after_three_lines", b"<body>\nfunction f() {\n}", "\nX\n", "<body>"),
        ("add_code_after_two_lines", b"<body>\nfunction f() {", "\nX\n", "<body>"),
    ],
)
def test_insertion_at_a_page_end_without_a_line_end_is_the_transcriptions(installer, operation, content, block, anchor):
    assert_insertion_is_the_transcriptions(installer, operation, content, block, anchor, 2)


# ---- Live session: the settings file of any bytes ------------------------------------------------


def form_load_transcription(file_path):
    """(the settings list or the load's error, whether the file was read to its settings). The
    list is None when the file holds none: the load would wait for the host's form."""
    try:
        data = read_transcription(file_path)
    except Exception as error:
        return error, False
    if data is None:
        return None, False
    try:
        switch = process_transcription(data)[1]
        if switch == False or switch == " " or switch == "" or switch == None:  # noqa: E711, E712
            switch = 9999999999999999999
        else:
            switch = int(switch)
        return [process_transcription(data)[0], switch, process_transcription(data)[2]], True
    except Exception as error:
        return error, True


@EXAMPLES
@given(content=settings_file_contents())
def test_a_live_session_takes_a_settings_file_of_any_bytes_as_the_host_would(quorvane, content):
    with tempfile.TemporaryDirectory() as folder:
        form_file = os.path.join(folder, "Harbenko_Roulette", "form_data.txt")
        os.mkdir(os.path.dirname(form_file))
        with open(form_file, "wb") as file:
            file.write(content)
        settings_list, took_settings = form_load_transcription(form_file)
        if settings_list is None:
            reject()
        if isinstance(settings_list, Exception):
            expected = ("raised", type(settings_list), str(settings_list))
        else:
            # The session plays the half read; any other value has no click and fails at the first bet.
            option = settings_list[0]
            expected = ("raised", ScriptEnd if isinstance(option, str) and option in ("low", "high") else TypeError)

        host = ScriptedHost()  # no winning numbers: a session that bets ends at its first result_check
        with pytest.MonkeyPatch.context() as patch:
            patch.setenv("APPDATA", folder)
            for name, double in [
                ("Spinwright", host.spinwright),
                ("Stat_Scope", host.stat_scope),
                ("time", host.time),
                ("datetime", host.datetime),
            ]:
                patch.setattr(quorvane, name, double)
            got, error = outcome(host.run, quorvane, number=0)
        assert got[: len(expected)] == expected
        assert "Quorvane.Quorvane_Strategy" in entry_names(error)
        with open(form_file, "rb") as file:
            # Emptied right after the read that took the settings, and only then.
            assert file.read() == (b"" if took_settings else content)


@pytest.mark.filterwarnings("ignore")
@EXAMPLES
@given(
    amounts_=st.tuples(amounts(), amounts(), amounts(), amounts()),
    number=st.one_of(
        st.just(["high", 2, "Conservative"]),
        st.lists(st.one_of(st.sampled_from(["low", "high", 1, NEVER, "Conservative"]), host_values()), max_size=4),
        host_values(),
    ),
    live_stats=st.one_of(st.booleans(), host_values()),
    numbers=st.lists(st.integers(0, 36), max_size=6),
)
def test_a_live_session_with_any_values_ends_with_its_entry_and_never_crashes(
    quorvane, amounts_, number, live_stats, numbers
):
    """No transcription here: any values either play until the scripted numbers run out (or
    the session closes) or fail with the host's error and the function's traceback entry."""
    host = ScriptedHost()
    host.script("result_check", *numbers)
    base_unit, initial_balance, goal, max_loss = amounts_
    with pytest.MonkeyPatch.context() as patch, tempfile.TemporaryDirectory() as folder:
        # A `number` equal to 0 reads the settings file, which is missing here.
        patch.setenv("APPDATA", folder)
        for name, double in [
            ("Spinwright", host.spinwright),
            ("Stat_Scope", host.stat_scope),
            ("time", host.time),
            ("datetime", host.datetime),
        ]:
            patch.setattr(quorvane, name, double)
        patch.setattr(quorvane, "report_sender_address", "reports@casino.example", raising=False)
        got, error = outcome(
            host.run,
            quorvane,
            base_unit=base_unit,
            initial_balance=initial_balance,
            goal=goal,
            max_loss=max_loss,
            number=number,
            liveStats=live_stats,
        )
    if error is None:
        assert got == ("returned", type(None), "None") and host.named("save_data")
    else:
        assert "Quorvane.Quorvane_Strategy" in entry_names(error)
