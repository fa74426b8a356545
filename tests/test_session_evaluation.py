"""Settling spins: credits, level progression, switch of half, la partage refund, "Conservative"."""

import pytest

from conftest import NEVER, engine_line

HALF_CLICKS = {"click_on_first_half": "low", "click_on_second_half": "high"}


def states(host):
    """(stake, balance, half, corners) at the start of each pass: what the spins before it left.

    Stake and balance as reprs, from the graph point of the pass; the half and the corners from
    its clicks."""
    found = []
    for calls in host.passes():
        graph = [c for c in calls if c.name == "update_graph"]
        if not graph:
            continue
        halves = {HALF_CLICKS[c.name] for c in calls if c.name in HALF_CLICKS}
        corners = sorted({c.args[2] for c in calls if c.name == "click_on_square"})
        _, _, balances, stake = graph[0].args
        found.append((repr(stake), repr(balances[-1]), "/".join(sorted(halves)), len(corners)))
    return found


def play(host, quorvane, numbers, **session):
    host.script("result_check", *numbers)
    assert not host.play(quorvane, liveStats=True, **session)
    return states(host)


SEQUENCES = [
    pytest.param(
        dict(base_unit=1, initial_balance=100),
        [5, 12, 0, 20, 31, 5, 12, 0, 20],
        [
            ("1", "100", "high", 0),
            ("2", "99", "high", 0),
            ("3", "97", "high", 0),
            ("5", "94", "high", 2),
            ("5", "95.0", "high", 2),  # 20 hits no corner of level 4: below last_balance, level 4 again
            ("1", "105.0", "high", 0),  # 31 adds 6.0 and 9.0: back to level 1, last_balance 105.0
            ("2", "104.0", "high", 0),
            ("3", "102.0", "high", 0),
            ("5", "99.0", "high", 2),
            ("5", "100.0", "high", 2),  # 100.0 is below last_balance 105.0
        ],
        id="integer-base-unit-ladder-and-target",
    ),
    pytest.param(
        dict(base_unit=0.5, initial_balance=50, number=["low", 2, "Normal"], table="LP"),
        [20, 0, 19],
        [
            ("0.5", "50", "low", 0),
            ("1.0", "49.5", "low", 0),
            ("1.5", "49.0", "high", 0),  # the second loss switched the half; the zero refunded 0.5
            ("0.5", "50.5", "high", 0),  # 19 wins on "high": level 1, last_balance 50.5
        ],
        id="la-partage-and-switch",
    ),
    pytest.param(
        dict(base_unit=0.2, initial_balance=100, table="LP"),
        [0, 19],
        [
            ("0.2", "100", "high", 0),
            ("0.4", "99.89999999999999", "high", 0),  # 99.8 + 0.1: the refund is not rounded again
            ("0.2", "100.3", "high", 0),
        ],
        id="refund-left-unrounded",
    ),
    pytest.param(
        dict(base_unit=1, initial_balance=200, max_loss=200),
        [5, 12, 0, 0, 0, 0, 0, 0],
        [
            ("1", "200", "high", 0),
            ("2", "199", "high", 0),
            ("3", "197", "high", 0),
            ("5", "194", "high", 2),
            ("9", "189", "high", 4),
            ("13", "180", "high", 6),
            ("26", "167", "high", 6),
            ("39", "141", "high", 6),
            ("52", "102", "high", 6),
        ],
        id="zero-at-a-plain-table-is-a-loss-ladder-to-level-9",
    ),
    pytest.param(
        dict(base_unit=0.333, initial_balance=100, number=["low", 1, "Normal"]),
        [20, 1, 20, 1, 20, 1],
        [
            ("0.33", "100", "low", 0),
            ("0.67", "99.67", "high", 0),
            ("1.0", "99.0", "low", 0),
            ("1.67", "98.0", "high", 2),
            ("3.0", "96.33", "low", 4),
            ("4.33", "93.33", "high", 6),
            ("8.66", "89.0", "low", 6),
        ],
        id="switch-1-flips-after-every-loss",
    ),
]


@pytest.mark.parametrize("session, numbers, expected", SEQUENCES)
def test_worked_sequences(host, quorvane, session, numbers, expected):
    host.respond("la_partage_tables", lambda: ["LP"])
    assert play(host, quorvane, numbers, **session) == expected


def test_la_partage_is_asked_on_every_losing_spin_and_never_on_a_win(host, quorvane):
    play(host, quorvane, [5, 20, 0, 3])
    settled = [c for c in host.calls if c.startswith(("result_check", "la_partage_tables"))]
    assert settled == [
        "result_check('C', 'T', 1)",
        "la_partage_tables()",
        "result_check('C', 'T', 1)",
        "result_check('C', 'T', 1)",
        "la_partage_tables()",
        "result_check('C', 'T', 1)",
        "la_partage_tables()",
        "result_check('C', 'T', 1)",
    ]


def test_refund_at_corner_levels_covers_the_half_stake_only(host, quorvane):
    # Level 4 stake 5: refund round(0.5 * (3 * 5 / 5), 2) = 1.5; level 5 stake 9: 2.5;
    # level 6 stake 13: 3.5.
    host.respond("la_partage_tables", lambda: ("T",))
    found = play(host, quorvane, [5, 12, 3, 0, 0, 0], max_loss=100)
    assert [balance for _, balance, _, _ in found] == ["100", "99", "97", "94", "90.5", "84.0", "74.5"]


@pytest.mark.parametrize(
    "losses, mode, expected_next",
    [
        # Five losses: level 6, stake 13, balance 80. A win on 20 (two corners) gives 99.0; the
        # projection 109.0 is above 100 and the deficit 1.0 is one base unit.
        ([5, 12, 3, 4, 6, 20], "Conservative", ("2", "99.0", "high", 0)),
        ([5, 12, 3, 4, 6, 20], "Normal", ("13", "99.0", "high", 6)),
        # A win on 19 (one corner) gives 90.0: the projection 100.0 is not above 100.
        ([5, 12, 3, 4, 6, 19], "Conservative", ("13", "90.0", "high", 6)),
        # Zeros at a la partage table refund 0.5 + 1.0 + 1.5 + 1.5 + 2.5: the deficit after 19 is 3.0,
        # the stake of level 3, so the next stake is that of level 4.
        ([0, 0, 0, 0, 0, 19], "Conservative", ("5", "97.0", "high", 2)),
        # Refunds 1.0 + 1.5 + 2.5: deficit 5.0, played at level 5's stake.
        ([5, 0, 5, 0, 0, 19], "Conservative", ("9", "95.0", "high", 4)),
        # Six losses: level 7, stake 26, balance 67; 19 gives 87.0, deficit 13.0 matches no
        # ladder stake: ceil_to_nearest_13(13.0, 13) is the integer 13, level int(13 / 13 + 5) = 6.
        ([5, 12, 3, 4, 6, 7, 19], "Conservative", ("13", "87.0", "high", 6)),
    ],
)
def test_conservative_rule(host, quorvane, losses, mode, expected_next):
    host.respond("la_partage_tables", lambda: ["T"])
    found = play(host, quorvane, losses, max_loss=100, number=["high", NEVER, mode])
    assert found[-1] == expected_next


def test_conservative_step_of_13_base_units_at_a_tenth(host, quorvane):
    # Base unit 0.1, six losses: level 7, stake 2.6, balance 96.7; 19 gives 98.7, deficit 1.3,
    # stake 1.3 at level 6, so the next loss gives the stake of level 7 again.
    found = play(host, quorvane, [5, 12, 3, 4, 6, 7, 19, 5], base_unit=0.1, number=["high", NEVER, "Conservative"])
    assert found[-3:] == [("2.6", "96.7", "high", 6), ("1.3", "98.7", "high", 6), ("2.6", "97.4", "high", 6)]


def test_conservative_level_is_truncated(host, quorvane, monkeypatch):
    # With base unit 0.03 a stake of 8.19 is 20.999999999999996 steps of 0.39: level 25, whose
    # loss gives round(21 * 13 * 0.03, 2) = 8.19 again (level 26 would give 8.58).
    steps = []
    monkeypatch.setattr(quorvane, "ceil_to_nearest_13", lambda value, step: steps.append((value, step)) or 8.19)
    found = play(host, quorvane, [5, 12, 3, 4, 6, 7, 19, 5], base_unit=0.03, number=["high", NEVER, "Conservative"])
    assert [(repr(v), repr(s)) for v, s in steps] == [("0.39", repr(13 * 0.03))]
    assert found[-2:] == [("8.19", "99.61", "high", 6), ("8.19", "91.42", "high", 6)]


def test_a_failing_la_partage_query_ends_the_session(host, quorvane):
    host.script("result_check", 5)
    host.script("la_partage_tables", ConnectionError("table lost"))
    with pytest.raises(ConnectionError) as caught:
        host.run(quorvane)
    assert "la_partage_tables" in engine_line(caught.value, "Quorvane.Quorvane_Strategy")
    assert "save_data" not in " ".join(host.calls)
