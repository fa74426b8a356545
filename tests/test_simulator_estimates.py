"""The success estimate and the base-unit search: counting, console lines, candidates, ties,
errors, and exactness against the transcription with the module's own simulator."""

import contextlib
import io
import itertools
import math
import random
import traceback

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import transcription

PROBABILITY_LINE = "Please wait while calculating the probability ...\n"
OPTIMAL_LINE = "Please wait while calculating the optimal base unit ...\n"


class RecordingSimulator:
    """Stands in for `Quorvane_Simulator`: answers from a function of the call's number and
    arguments, and records every call."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def __call__(self, *args, **kwargs):
        assert not kwargs
        self.calls.append(args)
        return self.answer(len(self.calls) - 1, *args)


@pytest.fixture
def replace_simulator(quorvane, monkeypatch):
    def replace(answer):
        simulator = RecordingSimulator(answer)
        monkeypatch.setattr(quorvane, "Quorvane_Simulator", simulator)
        return simulator

    return replace


@pytest.fixture
def candidates(quorvane, monkeypatch):
    """Makes the host's `Spinwright.get_base_units` answer the given candidates."""
    calls = []

    def offer(base_units):
        def get_base_units(casino, table, currency):
            calls.append((casino, table, currency))
            return base_units

        monkeypatch.setattr(quorvane.Spinwright, "get_base_units", get_base_units)
        return calls

    return offer


COUNTS = [
    ("always yes", lambda i, *args: "yes", 100.0),
    ("always no", lambda i, *args: "no", 0.0),
    ("exactly one yes", lambda i, *args: "yes" if i == 6789 else "no", 0.01),
    ("every other", lambda i, *args: "yes" if i % 2 else "no", 50.0),
    ("523 of them", lambda i, *args: "yes" if i < 523 else None, 5.23),
    ("only the exact text counts", lambda i, *args: ["Yes", "yes ", "", None, b"yes", 1, "no"][i % 7], 0.0),
]


@pytest.mark.parametrize("answer, expected", [row[1:] for row in COUNTS], ids=[row[0] for row in COUNTS])
def test_estimate_counts_the_results_equal_to_yes(quorvane, replace_simulator, capsys, answer, expected):
    simulator = replace_simulator(answer)
    percentage = quorvane.Quorvane_Percentage(0.5, 20, goal=4, max_loss=8)
    assert type(percentage) is float and repr(percentage) == repr(expected)
    assert simulator.calls == [(0.5, 20, 4, 8)] * 10000
    assert capsys.readouterr().out == PROBABILITY_LINE


def test_the_console_line_comes_before_the_first_simulation(quorvane, replace_simulator, capsys):
    seen = []
    replace_simulator(lambda i, *args: seen.append(capsys.readouterr().out) if i == 0 else "no")
    quorvane.Quorvane_Percentage(1, 2, 3, 4)
    assert seen == [PROBABILITY_LINE]


def test_the_simulator_is_looked_up_at_each_call(quorvane, monkeypatch):
    calls = []

    def first(*args):
        calls.append("first")
        monkeypatch.setattr(quorvane, "Quorvane_Simulator", second)
        return "yes"

    def second(*args):
        calls.append("second")
        return "yes"

    monkeypatch.setattr(quorvane, "Quorvane_Simulator", first)
    with contextlib.redirect_stdout(io.StringIO()):
        assert quorvane.Quorvane_Percentage(1, 2, 3, 4) == 100.0
    assert calls == ["first"] + ["second"] * 9999


def test_a_simulator_error_ends_the_estimate(quorvane, replace_simulator, capsys):
    def answer(i, *args):
        if i == 41:
            raise ZeroDivisionError("boom")
        return "yes"

    simulator = replace_simulator(answer)
    with pytest.raises(ZeroDivisionError) as caught:
        quorvane.Quorvane_Percentage(1, 2, 3, 4)
    assert len(simulator.calls) == 42
    assert capsys.readouterr().out == PROBABILITY_LINE
    names = [entry.name for entry in traceback.extract_tb(caught.value.__traceback__)]
    assert "Quorvane.Quorvane_Percentage" in names


def fit_by_unit(units):
    """A simulator that reaches the goal in the given share of sessions for each base unit."""
    return lambda i, base_unit, *rest: "yes" if i % 100 < units.get(base_unit, 0) else "no"


SEARCHES = [
    # candidates, (initial balance, goal, max loss), shares of "yes" in % by unit, result, units simulated
    ("the last one does not fit", [1, 2, 5], (100, 50, 4), {1: 30, 2: 40, 5: 90}, (2, 40.0), [1, 2]),
    ("equal to max_loss fits", [1, 4], (100, 50, 4), {1: 30, 4: 60}, (4, 60.0), [1, 4]),
    ("equal to goal fits", [1, 4], (100, 4, 50), {1: 30, 4: 60}, (4, 60.0), [1, 4]),
    ("equal to the balance fits", [1, 4.0], (4, 50, 50), {1: 30, 4: 60}, (4.0, 60.0), [1, 4.0]),
    ("the earlier of a tie", [0.5, 1, 2], (100, 50, 100), {0.5: 10, 1: 70, 2: 70}, (1, 70.0), [0.5, 1, 2]),
    ("none fits: the first, 0.0", [25, 50], (20, 10, 10), {}, (25, 0.0), []),
    ("all estimate 0.0: the first", [5, 1, 2], (100, 50, 4), {}, (5, 0.0), [1, 2]),
    ("an unfitting candidate wins a tie at 0.0", [5, 1], (100, 50, 4), {1: 0}, (5, 0.0), [1]),
]


@pytest.mark.parametrize(
    "base_units, amounts, shares, expected, simulated", [row[1:] for row in SEARCHES], ids=[row[0] for row in SEARCHES]
)
def test_search_picks_the_best_fitting_candidate(
    quorvane, replace_simulator, candidates, capsys, base_units, amounts, shares, expected, simulated
):
    offered = candidates(base_units)
    simulator = replace_simulator(fit_by_unit(shares))
    result = quorvane.Quorvane_Optimal_Base_Unit("casino", "table", "EUR", *amounts)
    assert result == expected and type(result) is tuple
    assert result[0] is base_units[base_units.index(expected[0])]  # the very object offered
    assert type(result[1]) is float
    assert offered == [("casino", "table", "EUR")]
    assert [args[0] for args in simulator.calls[::10000]] == simulated
    assert len(simulator.calls) == 10000 * len(simulated)
    assert all(args[1:] == amounts for args in simulator.calls)
    assert capsys.readouterr().out == OPTIMAL_LINE


def test_the_returned_candidate_is_the_object_from_the_list(quorvane, replace_simulator, candidates):
    first, second = 1.5, float("1.5")
    assert first is not second
    candidates([first, second])
    replace_simulator(lambda i, *args: "yes")
    with contextlib.redirect_stdout(io.StringIO()):
        unit, percentage = quorvane.Quorvane_Optimal_Base_Unit("c", "t", "EUR", 100, 50, 100)
    assert unit is first and percentage == 100.0


ERRORS = [
    ("empty candidate list", [], ValueError, "max() iterable argument is empty", 0),
    (
        "candidate that cannot be compared",
        [1, "2"],
        TypeError,
        "'<=' not supported between instances of 'str' and 'int'",
        10000,
    ),
    (
        "iterable that cannot be indexed",
        (unit for unit in [1, 2]),
        TypeError,
        "'generator' object is not subscriptable",
        20000,
    ),
]


@pytest.mark.parametrize(
    "base_units, error, message, calls", [row[1:] for row in ERRORS], ids=[row[0] for row in ERRORS]
)
def test_search_errors_propagate_after_the_work_done(
    quorvane, replace_simulator, candidates, capsys, base_units, error, message, calls
):
    candidates(base_units)
    simulator = replace_simulator(lambda i, *args: "no")
    with pytest.raises(error) as caught:
        quorvane.Quorvane_Optimal_Base_Unit("c", "t", "EUR", 100, 50, 100)
    assert str(caught.value) == message
    assert len(simulator.calls) == calls
    assert capsys.readouterr().out == OPTIMAL_LINE
    names = [entry.name for entry in traceback.extract_tb(caught.value.__traceback__)]
    assert "Quorvane.Quorvane_Optimal_Base_Unit" in names


def test_a_host_error_of_get_base_units_propagates(quorvane, monkeypatch):
    def get_base_units(casino, table, currency):
        raise ConnectionError("no table")

    monkeypatch.setattr(quorvane.Spinwright, "get_base_units", get_base_units)
    with pytest.raises(ConnectionError), contextlib.redirect_stdout(io.StringIO()):
        quorvane.Quorvane_Optimal_Base_Unit("c", "t", "EUR", 100, 50, 100)


# ---- With the module's own simulator: exactly the transcription's numbers and draws -----------


def run_with_seed(function, args, seed):
    random.seed(seed)
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        result = function(*args)
    return result, random.getstate(), output.getvalue()


@pytest.mark.parametrize("args", [(1, 20, 5, 10), (0.25, 10, 2, 5), (0.03, 2, 0.5, 1.5), (True, 20, 5, 10)])
def test_estimate_equals_the_transcription(quorvane, args):
    engine = run_with_seed(quorvane.Quorvane_Percentage, args, 11)
    oracle = run_with_seed(transcription.Quorvane_Percentage, args, 11)
    assert repr(engine[0]) == repr(oracle[0]) and engine[1:] == oracle[1:]


# Short sessions, so that the transcription's 10000 stay quick: the limits a few stakes away,
# in whole or odd hundredths.
def near(base_unit, multiple):
    return st.one_of(
        st.integers(1, 100).map(lambda cents: round(base_unit * multiple * cents / 50, 2)),
        st.floats(0.01, base_unit * multiple, allow_nan=False, allow_infinity=False),
    )


@st.composite
def short_sessions(draw):
    base_unit = draw(st.one_of(st.integers(1, 300).map(lambda cents: cents / 100), st.floats(0.005, 3)))
    return base_unit, draw(near(base_unit, 30)), draw(near(base_unit, 6)), draw(near(base_unit, 12))


@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(args=short_sessions(), seed=st.integers(0, 2**32))
def test_estimates_near_the_limits_equal_the_transcription(quorvane, args, seed):
    engine = run_with_seed(quorvane.Quorvane_Percentage, args, seed)
    oracle = run_with_seed(transcription.Quorvane_Percentage, args, seed)
    assert repr(engine[0]) == repr(oracle[0]) and engine[1:] == oracle[1:]


def test_search_equals_the_transcription(quorvane, monkeypatch):
    base_units = [0.1, 0.5, 1, 2, 5.0, 25]
    for module in (quorvane.Spinwright, transcription.Spinwright):
        monkeypatch.setattr(module, "get_base_units", lambda casino, table, currency: base_units)
    args = ("c", "t", "EUR", 20, 5, 10)
    engine = run_with_seed(quorvane.Quorvane_Optimal_Base_Unit, args, 12)
    oracle = run_with_seed(transcription.Quorvane_Optimal_Base_Unit, args, 12)
    assert engine == oracle
    assert any(engine[0][0] is unit for unit in base_units)


def test_estimate_with_a_replaced_random_equals_the_transcription(quorvane, monkeypatch):
    draws = None

    class CyclingRandom:
        @staticmethod
        def randint(a, b):
            return next(draws)

    results = []
    for module in (quorvane, transcription):
        draws = itertools.cycle([3, 22, 31, 0, 7, 35, 19, 12, 28, 36, 2, 5, 20])
        monkeypatch.setattr(module, "random", CyclingRandom)
        results.append(run_with_seed(module.Quorvane_Percentage, (0.5, 10, 2, 6), 0)[0])
    assert results[0] == results[1]


def test_percentage_of_plain_and_nan_arguments(quorvane):
    # NaN goal: no session says "yes" (nor "no"); the estimate is 0.0.
    assert run_with_seed(quorvane.Quorvane_Percentage, (1, 100, math.nan, 50), 0)[0] == 0.0
