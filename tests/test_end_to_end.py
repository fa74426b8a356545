"""Whole live sessions of the engine on the simulated table, settings form to report."""

import csv
import email
import glob
import json

import pytest

import Spinwright
import Stat_Scope

CASINO, CURRENCY = "Demo Casino", "USD"
SENDER, PLAYER = "quorvane-reports@example.com", "player@example.com"


@pytest.fixture
def live(quorvane, tmp_path, monkeypatch):
    """Plays one session from a settings form on a seeded table; returns what it left behind."""
    appdata = tmp_path / "appdata"
    monkeypatch.setenv("APPDATA", str(appdata))
    monkeypatch.setattr(quorvane, "report_sender_address", SENDER, raising=False)
    data = tmp_path / "data"

    def play(seed, table, mode, *, base_unit=1, balance=100, goal=10, max_loss=50, live_stats=False):
        form = appdata / "Harbenko_Roulette" / "form_data.txt"
        form.parent.mkdir(parents=True, exist_ok=True)
        form.write_text(
            json.dumps(
                {"option_menu_ER_your_range": "low", "option_menu_ER_your_switch": "2", "option_menu_mode": mode}
            )
        )
        Spinwright.configure(
            seed=seed, warp=True, bet_seconds=5, spin_seconds=0.5, account=balance, data_dir=data, verbose=False
        )
        try:
            returned = quorvane.Quorvane_Strategy(
                CASINO, table, CURRENCY, base_unit, balance, goal, max_loss, 0, PLAYER, 1, live_stats
            )
        except NotImplementedError:
            pytest.skip("the live session is not built on this branch")
        assert returned is None
        assert form.stat().st_size == 0  # the form was taken
        return Spinwright.table_state(CASINO, table), data

    yield play
    Spinwright.reset()
    Stat_Scope.reset()


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.reader(file))


def check_session(table, data, *, balance, goal):
    """The strategy's balance equals the table's account, spin by spin and at the end; files are in place."""
    assert table.rejected == []
    (record,) = Spinwright.records
    date, casino, strategy, base_unit, initial, record_goal, final, outcome, duration = record
    assert (casino, strategy, initial, record_goal) == (CASINO, "Quorvane", balance, goal)
    assert final == table.account / 100
    assert (outcome == "Won") == (final >= balance + goal)

    # The balance series: one point per spin, each the table's account before that spin's chips.
    (series,) = glob.glob(str(data / "balances" / "*.csv"))
    rows = read_csv(series)
    assert rows[0] == ["spin", "balance"]
    account = balance * 100
    for spin, (round_, row) in enumerate(zip(table.history, rows[1:])):
        assert row[0] == str(spin) and float(row[1]) * 100 == pytest.approx(account, abs=1e-6)
        account += round_.payout - sum(round_.stakes.values())
        assert round_.stakes  # every spin the table played carried the session's bets
    assert len(rows) == len(table.history) + 2 and rows[-1] == [str(len(table.history)), str(final)]

    assert read_csv(data / "sessions.csv")[-1] == [str(value) for value in record]
    (report,) = glob.glob(str(data / "outbox" / "*.eml"))
    with open(report, "rb") as file:
        message = email.message_from_binary_file(file)
    assert (message["From"], message["To"]) == (SENDER, PLAYER)
    assert f"Outcome: {outcome}" in message.get_payload() and f"Final balance: {final}" in message.get_payload()
    return outcome


@pytest.mark.parametrize(
    "seed, table, mode",
    [
        (1, "French Roulette", "Conservative"),  # a zero refunded; the reduction applies twice
        (6, "Speed Roulette", "Conservative"),  # a session that is lost
        (26, "French Roulette", "Normal"),
        (12, "Speed Roulette", "Normal"),
    ],
)
def test_sessions_end_with_the_strategy_balance_equal_to_the_table_account(live, seed, table, mode):
    table_state, data = live(seed, table, mode)
    check_session(table_state, data, balance=100, goal=10)


def test_a_session_stopped_by_the_table_limit(live):
    table_state, data = live(0, "Micro Roulette", "Normal", max_loss=60)
    assert check_session(table_state, data, balance=100, goal=10) == "Table Limit"


def test_a_session_with_the_live_graph(live, tmp_path):
    png = tmp_path / "graph.png"
    Stat_Scope.configure(goal=10, max_loss=50, close_after=0.3, png_path=str(png))
    table_state, data = live(8, "Speed Roulette", "Conservative", live_stats=True)
    check_session(table_state, data, balance=100, goal=10)
    scope = Stat_Scope.windows[-1]
    spins = len(table_state.history)
    assert scope.updates == spins + 2  # the start, one before each spin, the end
    assert scope.spins == list(range(spins + 1)) and scope.balances[-1] == Spinwright.account(CASINO, "Speed Roulette")
    assert not scope.is_open and png.stat().st_size > 0
