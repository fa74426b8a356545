"""Bet placement per level: chip splits, click orders, pauses and the double button."""

import re

import pytest

from conftest import NEVER, engine_line

# Winning numbers that lose on each half, enough to climb to level 7.
LOSSES = {"high": [5, 12, 3, 4, 6, 7], "low": [20, 21, 22, 23, 24, 25]}


def placement(host, quorvane, level, half="high", **session):
    """The calls of the placement at `level`, played after level - 1 losses on `half`."""
    host.script("result_check", *LOSSES[half][: level - 1])
    assert not host.play(quorvane, number=[half, NEVER, "Normal"], **session)
    last = host.passes()[-1]
    names = [c.name for c in last]
    return [c.text for c in last[names.index("can_I_bet") + 1 : names.index("bet_time_closed")]]


def splits(table):
    """A chip-split answer: amount -> mapping, {} for any other amount."""
    return lambda casino, t, currency, amount, version: table.get(amount, {})


def combo(amount, casino="C"):
    return f"find_best_combination({casino!r}, 'T', '$', {amount!r}, 'v')"


def chip(value, balance, casino="C"):
    return f"click_at_base_unit({casino!r}, 'T', '$', {value!r}, {balance!r}, 100, 'v')"


def on_half(half, times, casino="C"):
    click = {"low": "click_on_first_half", "high": "click_on_second_half"}[half]
    return [f"{click}({casino!r}, 'T')", "sleep(0.05)"] * times


def on_corners(corners, times=1, casino="C"):
    return [call for n in corners for call in [f"click_on_square({casino!r}, 'T', {n})", "sleep(0.1)"] * times]


def plan(corners, amount, casino="C"):
    return f"optimize_bet_placement({casino!r}, 'T', '$', {corners}, {amount!r}, 'v')"


def doubles(times, pause, casino="C"):
    return [f"sleep({pause})", f"click_at_double({casino!r}, 'T', 100, 'v')"] * times


CASES = [
    pytest.param(
        dict(level=1, half="low"),
        {1: {1: 1}},
        [],
        [combo(1), chip(1, 100), *on_half("low", 1)],
        id="level-1-one-chip",
    ),
    pytest.param(
        dict(level=3, base_unit=0.5),
        {1.5: {1: 1, 0.5: 1}},
        [],
        [combo(1.5), chip(1, 98.5), *on_half("high", 1), chip(0.5, 98.5), *on_half("high", 1)],
        id="level-3-two-chip-values-in-split-order",
    ),
    pytest.param(
        dict(level=4),
        {1.0: {1: 1}, 3.0: {1: 3}},
        ["Old way"],
        [plan(2, 2.0), combo(1.0), chip(1, 94), *on_corners([31, 32]), combo(3.0), chip(1, 94), *on_half("high", 3)],
        id="level-4-old-way-high",
    ),
    pytest.param(
        dict(level=5, half="low"),
        {1.0: {1: 1}, 5.0: {5: 1}},
        ["Old way"],
        [plan(4, 4.0), combo(1.0), chip(1, 89), *on_corners([1, 2, 7, 8]), combo(5.0), chip(5, 89), *on_half("low", 1)],
        id="level-5-old-way-low",
    ),
    pytest.param(
        dict(level=6, half="low"),
        {1.0: {0.5: 2}, 7.0: {5: 1, 1: 2}},
        ["Old way"],
        [
            plan(6, 6.0),
            combo(1.0),
            chip(0.5, 80),
            *on_corners([1, 2, 7, 8, 13, 14], times=2),
            combo(7.0),
            chip(5, 80),
            *on_half("low", 1),
            chip(1, 80),
            *on_half("low", 2),
        ],
        id="level-6-old-way-two-chips-per-corner",
    ),
    pytest.param(
        dict(level=7, max_loss=100),
        {2.0: {2: 1}, 14.0: {}},
        ["Old way"],
        [plan(6, 12.0), combo(2.0), chip(2, 67), *on_corners([19, 20, 25, 26, 31, 32]), combo(14.0)],
        id="level-7-as-level-6-and-an-empty-split-clicks-nothing",
    ),
    pytest.param(
        dict(level=6, base_unit=0.333),
        {},
        ["Old way"],
        [plan(6, 2.0), combo(0.33), combo(2.33)],
        id="level-6-amounts-rounded-independently",
    ),
    pytest.param(
        dict(level=4, casino="Stake_us"),
        {3.0: {3: 1}},
        [([1, 0], [0, 3]), ([1, 0], [0, 3])],
        [
            plan(2, 2.0, "Stake_us"),
            plan(2, 2.0, "Stake_us"),
            chip(1, 94, "Stake_us"),
            *on_corners([31, 32], casino="Stake_us"),
            *doubles(3, 0.5, "Stake_us"),
            combo(3.0, "Stake_us"),
            chip(3, 94, "Stake_us"),
            *on_half("high", 1, "Stake_us"),
        ],
        id="double-button-on-Stake_us",
    ),
    pytest.param(
        dict(level=4, casino="stake_us"),
        {},
        [7, ([2], [1])],
        [
            plan(2, 2.0, "stake_us"),
            plan(2, 2.0, "stake_us"),
            chip(2, 94, "stake_us"),
            *on_corners([31, 32], casino="stake_us"),
            *doubles(1, 0.2, "stake_us"),
            combo(3.0, "stake_us"),
        ],
        id="double-button-elsewhere-second-plan-is-played",
    ),
]


@pytest.mark.parametrize("session, chip_splits, plans, expected", CASES)
def test_placement(host, quorvane, session, chip_splits, plans, expected):
    host.respond("find_best_combination", splits(chip_splits))
    host.script("optimize_bet_placement", *plans)
    assert placement(host, quorvane, **session) == expected


@pytest.mark.parametrize(
    "plan_answer, error, message",
    [
        (([1], [0], [0]), ValueError, "too many values to unpack (expected 2)"),
        (([1],), ValueError, "need more than 1 value to unpack"),
        ((), ValueError, "need more than 0 values to unpack"),
        (5, TypeError, "'int' object is not iterable"),
    ],
)
def test_a_plan_that_does_not_fit_ends_the_session(host, quorvane, plan_answer, error, message):
    host.script("optimize_bet_placement", "not the old way", plan_answer)
    with pytest.raises(error, match=f"^{re.escape(message)}$") as caught:
        placement(host, quorvane, level=4)
    assert engine_line(caught.value, "Quorvane.Quorvane_Strategy")
    assert "save_data" not in " ".join(host.calls)


def test_short_doubles_fail_after_the_round_clicks(host, quorvane):
    host.script("optimize_bet_placement", 0, ([1, 2], [0]))
    with pytest.raises(IndexError):
        placement(host, quorvane, level=4)
    assert host.calls[-12:] == [
        plan(2, 2.0),
        plan(2, 2.0),
        chip(1, 94),
        *on_corners([31, 32]),
        chip(2, 94),
        *on_corners([31, 32]),
    ]


@pytest.mark.parametrize(
    "split, error",
    [
        ({1: 1.5}, TypeError),  # a count that is not a whole number
        (type("Items", (), {"items": lambda self: [(1, 1, 1)]})(), ValueError),
    ],
)
def test_chip_split_of_the_wrong_form(host, quorvane, split, error):
    host.respond("find_best_combination", lambda *args: split)
    with pytest.raises(error):
        placement(host, quorvane, level=1)


def test_unknown_half_fails_at_the_first_click_after_the_chip_selection(host, quorvane):
    with pytest.raises(TypeError, match="'NoneType' object is not callable") as caught:
        host.run(quorvane, number=["middle", NEVER, "Normal"])
    assert host.calls[-2:] == [combo(1), chip(1, 100)]
    assert "click_on_range" in engine_line(caught.value, "Quorvane.Quorvane_Strategy")
