"""A base unit whose stake rounds to 0 or below: refused before any draw or host operation (it
would play for ever, or win by losing); the search counts such a candidate as not fitting."""

import json
import math
import random
import types
from decimal import Decimal
from fractions import Fraction

import pytest

from hostile import entry_names
from transcription import STAKE_ERROR

REFUSED = [0, 0.0, -0.0, 1e-9, 0.004, 0.0049, -0.01, -1, -5.5, math.nan, Decimal("0.005"), Fraction(1, 1000)]
PLAYED = [0.005, 0.01, 1, Decimal("0.006")]  # round(0.005, 2) is 0.01: the double lies above 0.005

AMOUNTS = (100, 0, 50)  # initial_balance, goal, max_loss: a session at its goal before any draw


def planning_call(quorvane, name, base_unit):
    return getattr(quorvane, name)(base_unit, *AMOUNTS)


@pytest.mark.parametrize("name", ["Quorvane_Simulator", "Quorvane_Percentage"])
@pytest.mark.parametrize("base_unit", REFUSED, ids=repr)
def test_planning_refuses_a_stake_of_zero_or_less(quorvane, capsys, name, base_unit):
    state = random.getstate()
    with pytest.raises(ValueError) as caught:
        planning_call(quorvane, name, base_unit)
    assert str(caught.value) == STAKE_ERROR
    assert f"Quorvane.{name}" in entry_names(caught.value)
    assert random.getstate() == state  # no draw
    assert capsys.readouterr().out == ""  # not even the console line


@pytest.mark.parametrize(
    "name, result", [("Quorvane_Simulator", "yes"), ("Quorvane_Percentage", 100.0)], ids=["simulator", "estimate"]
)
@pytest.mark.parametrize("base_unit", PLAYED, ids=repr)
def test_planning_plays_a_stake_of_a_cent(quorvane, capsys, name, result, base_unit):
    assert planning_call(quorvane, name, base_unit) == result


@pytest.mark.parametrize("base_unit", [0, 1e-9, -1, math.nan], ids=repr)
def test_a_live_session_refuses_a_stake_of_zero_or_less_before_the_settings(
    host, quorvane, tmp_path, monkeypatch, base_unit
):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form_file = tmp_path / "Harbenko_Roulette" / "form_data.txt"
    form_file.parent.mkdir()
    form_file.write_text(json.dumps({"option_menu_ER_your_range": "low"}))
    with pytest.raises(ValueError) as caught:
        host.run(quorvane, base_unit=base_unit, number=0)
    assert str(caught.value) == STAKE_ERROR
    assert "Quorvane.Quorvane_Strategy" in entry_names(caught.value)
    assert host.calls == [] and not host.lookups
    assert json.loads(form_file.read_text()) == {"option_menu_ER_your_range": "low"}


@pytest.mark.parametrize(
    "candidates, expected, simulated",
    [
        ([0, 0.001, -1, 2, 3], (2, 100.0), [2, 3]),
        ([0.004], (0.004, 0.0), []),  # nothing fits: the first candidate with 0.0, as ever
        ([math.nan, 0.01], (0.01, 100.0), [0.01]),  # nan fails the first comparison
    ],
)
def test_the_search_counts_a_stake_of_zero_or_less_as_not_fitting(
    quorvane, monkeypatch, capsys, candidates, expected, simulated
):
    seen = []

    def simulator(base_unit, initial_balance, goal, max_loss):
        seen.append(base_unit)
        return "yes"

    monkeypatch.setattr(quorvane, "Quorvane_Simulator", simulator)
    monkeypatch.setattr(
        quorvane, "Spinwright", types.SimpleNamespace(get_base_units=lambda casino, table, currency: candidates)
    )
    # The namespace's simulator plays every session: each fitting candidate estimates at 100.0.
    assert quorvane.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 10, 50) == expected
    assert sorted(set(seen)) == simulated and len(seen) == 10000 * len(simulated)
