"""Closing a live session: outcome, duration, date, balance series, record and report."""

import datetime

import pytest


@pytest.mark.parametrize(
    "session, corner_max, numbers, outcome, final_balance",
    [
        # The first stake already breaks the loss limit: nothing played, balance unchanged.
        (dict(max_loss=0.5), 1000, [], "Tied", 100),
        (dict(base_unit=10), 1000, [19], "Won", 110),
        (dict(max_loss=10), 1000, [5, 12, 3], "Lost", 94),
        # The table limit (level 4: 5 / 13 rounds to 0.38) below and above the starting balance.
        (dict(), 0.3, [5, 12, 3], "Table Limit", 94),
        (dict(goal=100), 0.3, [19] * 7 + [5, 12, 3], "Table Limit", 101),
        (dict(goal=100), 0.3, [19] * 6 + [5, 12, 3], "Tied", 100),
        # Loss limit and table limit together: the loss test comes first.
        (dict(max_loss=10), 0.3, [5, 12, 3], "Lost", 94),
    ],
)
def test_outcomes(host, quorvane, session, corner_max, numbers, outcome, final_balance):
    host.respond("max_bets", lambda casino, table: [0, 0, 0, corner_max])
    host.script("result_check", *numbers)
    assert host.play(quorvane, **session)
    record = host.named("save_data")[0].args[0]
    assert (record[7], record[6]) == (outcome, final_balance)
    assert host.named("send_email")[0].args[3] == outcome


def test_closing_sequence_record_and_report(host, quorvane):
    # Two winning spins reach the goal; 59.9 seconds in all; the day changes during the session.
    host.script("result_check", 19, 19)
    host.script("time", 86399.0)
    host.respond("time", lambda: 86399.0 + 59.9)
    host.respond("now", lambda: datetime.datetime(2026, 12, 15, 0, 0, 59))
    assert host.run(quorvane, base_unit=5, liveStats=True) is None
    last_result = max(i for i, call in enumerate(host.records) if call.name == "result_check")
    record = ["15/12/2026", "C", "Quorvane", 5, 100, 10, 110, "Won", "59s"]
    assert host.calls[last_result + 1 :] == [
        "update_graph('Quorvane', [0, 1, 2], [100, 105, 110], 0)",
        "keep_alive()",
        "time()",
        "format_time(59)",
        "now()",
        "save_balance([0, 1, 2])",
        "save_balance([100, 105, 110])",
        f"save_data({record!r})",
        "send_email('C', 'T', 'to@example.org', 'Won', '$', 5, 100, 110, 10, '59s', 'Quorvane', "
        "from_addr='reports@casino.example')",
        "run()",
    ]


def test_without_live_stats_the_saves_and_the_report_happen_all_the_same(host, quorvane):
    host.respond("max_bets", lambda casino, table: [0, 0, 0, 0])
    host.run(quorvane)
    assert [c.name for c in host.records] == [
        "time",
        "max_bets",
        "is_light",
        "time",
        "format_time",
        "now",
        "save_balance",
        "save_balance",
        "save_data",
        "send_email",
    ]


@pytest.mark.parametrize("sender", ["absent", None, ""])
def test_missing_report_sender_keeps_the_record_and_skips_only_the_report(host, quorvane, monkeypatch, capsys, sender):
    if sender == "absent":
        monkeypatch.delattr(quorvane, "report_sender_address")
    else:
        monkeypatch.setattr(quorvane, "report_sender_address", sender)
    host.respond("max_bets", lambda casino, table: [0, 0, 0, 0])
    assert host.run(quorvane, liveStats=True) is None
    assert [c.name for c in host.records][-6:] == [
        "format_time",
        "now",
        "save_balance",
        "save_balance",
        "save_data",
        "run",
    ]
    assert capsys.readouterr().out == "Session report not sent: report_sender_address is not set.\n"


def test_the_sender_is_read_when_the_session_closes(host, quorvane, monkeypatch):
    host.respond("result_check", lambda *args: monkeypatch.setattr(quorvane, "report_sender_address", "late@x") or 19)
    host.play(quorvane, base_unit=10)
    assert host.named("send_email")[0].kwargs == {"from_addr": "late@x"}


def test_a_failing_save_stops_the_closing(host, quorvane):
    host.respond("max_bets", lambda casino, table: [0, 0, 0, 0])
    host.script("save_balance", None, OSError("disk full"))
    with pytest.raises(OSError, match="disk full"):
        host.run(quorvane, liveStats=True)
    assert host.calls[-1] == "save_balance([100])"
