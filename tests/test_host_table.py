"""The simulated table behind the Spinwright stand-in: chips, plans, slip, payouts, clock, files."""

import csv
import email
import math
import os
from decimal import Decimal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import casino_table
import Spinwright

C = "Casino"  # casino name; the table is named per test


@pytest.fixture
def sw(tmp_path):
    Spinwright.configure(seed=11, warp=True, account=100, data_dir=tmp_path / "data", verbose=False)
    yield Spinwright
    Spinwright.reset()


def cents_of(split):
    return sum(Decimal(repr(chip)) * 100 * count for chip, count in split.items())


# Chip splits.


@pytest.mark.parametrize(
    "currency, amount, items",
    [
        ("USD", 0.3, [(0.25, 1), (0.05, 1)]),
        ("EUR", 0.3, [(0.2, 1), (0.1, 1)]),
        ("USD", 13, [(10, 1), (1, 3)]),
        ("EUR", 7.7, [(5, 1), (2, 1), (0.5, 1), (0.2, 1)]),
        ("USD", 0.1 + 0.2, [(0.25, 1), (0.05, 1)]),  # 0.30000000000000004 is not a whole number of cents
        ("EUR", 2.6, [(2, 1), (0.5, 1), (0.1, 1)]),
        ("USD", 0, []),
    ],
)
def test_find_best_combination_places_largest_chips_first(sw, currency, amount, items):
    if amount == 0.1 + 0.2:
        with pytest.raises(ValueError, match="whole number of cents"):
            sw.find_best_combination(C, "Speed Roulette", currency, amount, 1)
        amount = round(amount, 2)
    split = sw.find_best_combination(C, "Speed Roulette", currency, amount, 1)
    assert list(split.items()) == items
    assert all(type(count) is int for count in split.values())


@settings(max_examples=300, deadline=None)
@given(cents=st.integers(0, 10**7), currency=st.sampled_from(sorted(casino_table.CURRENCY_CHIPS)))
def test_split_makes_the_amount_to_the_cent(cents, currency):
    chips = casino_table.CURRENCY_CHIPS[currency]
    if currency != "USD" and cents % 10:
        assert casino_table.chip_split(cents, chips) is None
        return
    amount = round(cents / 100, 2)
    split = dict(casino_table.chip_split(casino_table.to_cents(amount), chips))
    assert cents_of(split) == cents
    # No fewer chips exist: greedy is optimal for these chip sets, and the split is no longer.
    rest, greedy = cents, 0
    for value in sorted((casino_table.to_cents(c) for c in chips), reverse=True):
        greedy, rest = greedy + rest // value, rest % value
    assert sum(split.values()) == greedy


def test_split_with_a_non_canonical_chip_set_still_finds_the_fewest():
    assert casino_table.chip_split(600, (1, 3, 4)) == [(3, 2)]
    assert casino_table.chip_split(5, (0.02, 0.04)) is None


@pytest.mark.parametrize(
    "currency, amount, error",
    [
        ("EUR", 0.05, "cannot be made"),
        ("USD", 0.005, "whole number of cents"),
        ("USD", "1", "must be a number"),
    ],
)
def test_find_best_combination_refuses_what_no_chips_make(sw, currency, amount, error):
    with pytest.raises((ValueError, TypeError), match=error):
        sw.find_best_combination(C, "Speed Roulette", currency, amount, 1)


# Placement plans with the double button.


def per_corner_of_plan(bets, doubles):
    cents = 0
    for chip, presses in zip(bets, doubles, strict=True):
        cents = (cents + casino_table.to_cents(chip)) * 2**presses
    return cents


@settings(max_examples=200, deadline=None)
@given(per_corner=st.integers(1, 100_000), corners=st.sampled_from([2, 4, 6]), currency=st.sampled_from(["USD", "EUR"]))
def test_a_plan_makes_the_amount_and_is_quicker(per_corner, corners, currency):
    if currency == "EUR":
        per_corner *= 10
    amount = round(per_corner * corners / 100, 2)
    plan = Spinwright.optimize_bet_placement(C, "Speed Roulette", currency, corners, amount, 1)
    if plan == "Old way":
        return
    bets, doubles = plan
    assert per_corner_of_plan(bets, doubles) == per_corner
    single = casino_table.chip_count(casino_table.chip_split(per_corner, casino_table.CURRENCY_CHIPS[currency]))
    assert len(bets) * corners * 0.1 + sum(doubles) * 0.2 < single * corners * 0.1


@pytest.mark.parametrize(
    "corners, amount, expected",
    [
        (2, 2, "Old way"),  # one chip per corner: nothing to gain
        (6, 18, ([1, 0.5], [0, 1])),  # 3 per corner: (1 + 0.5) doubled
        (4, 0.1, "Old way"),  # 2.5 cents per corner: no plan
    ],
)
def test_optimize_bet_placement_cases(sw, corners, amount, expected):
    assert sw.optimize_bet_placement(C, "Speed Roulette", "USD", corners, amount, 1) == expected


def test_a_plan_clicked_on_the_table_puts_the_amount_on_every_corner(sw):
    bets, doubles = sw.optimize_bet_placement(C, "Speed Roulette", "USD", 6, 18, 1)
    for chip, presses in zip(bets, doubles):
        sw.click_at_base_unit(C, "Speed Roulette", "USD", chip, 100, 100, 1)
        for corner in (1, 2, 7, 8, 13, 14):
            sw.click_on_square(C, "Speed Roulette", corner)
        for _ in range(presses):
            sw.click_at_double(C, "Speed Roulette", 100, 1)
    table = sw.table_state(C, "Speed Roulette")
    assert table.slip == {corner: 300 for corner in (1, 2, 7, 8, 13, 14)}
    assert sw.account(C, "Speed Roulette") == 82.0


# The slip and the payouts.


def bet(sw, table, chips, currency="USD"):
    for spot, chip in chips:
        sw.click_at_base_unit(C, table, currency, chip, 0, 0, 1)
        if spot == "low":
            sw.click_on_first_half(C, table)
        elif spot == "high":
            sw.click_on_second_half(C, table)
        else:
            sw.click_on_square(C, table, spot)


@pytest.mark.parametrize(
    "table, chips, number, account",
    [
        ("Speed Roulette", [("low", 10)], 18, 110),
        ("Speed Roulette", [("low", 10)], 19, 90),
        ("Speed Roulette", [("high", 10)], 0, 90),
        ("French Roulette", [("high", 10)], 0, 95),  # la partage: half the even-money stake back
        ("French Roulette", [("high", 0.1), ("high", 0.05)], 0, 99.93),  # half of 15 cents: the even cent
        ("French Roulette", [("high", 5), (31, 1), (32, 1)], 0, 95.5),  # corners get nothing back
        ("Speed Roulette", [("high", 1)] * 3 + [(31, 1), (32, 1)], 31, 100 - 5 + 6 + 9),
        ("Speed Roulette", [("high", 1)] * 3 + [(31, 1), (32, 1)], 35, 100 - 5 + 6 + 18),  # 35 is on both corners
        ("Speed Roulette", [("high", 1)] * 3 + [(31, 1), (32, 1)], 20, 100 - 5 + 6),
        ("Speed Roulette", [("low", 1)] * 3 + [(1, 1), (2, 1)], 20, 95),
    ],
)
def test_the_table_pays_by_roulette_rules(sw, table, chips, number, account):
    bet(sw, table, chips)
    state = sw.table_state(C, table)
    state.settle(number)
    assert sw.account(C, table) == account
    assert state.slip == {} and state.history[-1].number == number


def test_double_doubles_the_whole_slip_and_charges_it(sw):
    bet(sw, "Speed Roulette", [("high", 1), (19, 0.5)])
    sw.click_at_double(C, "Speed Roulette", 100, 1)
    assert sw.table_state(C, "Speed Roulette").slip == {"high": 200, 19: 100}
    assert sw.account(C, "Speed Roulette") == 97.0


@pytest.mark.parametrize(
    "table, account, chips, reason",
    [
        ("Speed Roulette", 0.5, [("low", 1)], "insufficient funds"),
        ("Micro Roulette", 100, [(1, 1), (1, 0.5)], "over the table limit"),  # corner maximum 1
    ],
)
def test_chips_the_table_refuses_are_recorded_and_not_charged(tmp_path, table, account, chips, reason):
    Spinwright.configure(warp=True, account=account, data_dir=tmp_path)
    try:
        bet(Spinwright, table, chips)
        state = Spinwright.table_state(C, table)
        assert [r[2] for r in state.rejected] == [reason]
        assert state.account == casino_table.to_cents(account) - sum(state.slip.values())
    finally:
        Spinwright.reset()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda sw: sw.click_on_first_half(C, "Speed Roulette"), "no chip is selected"),
        (lambda sw: sw.click_at_base_unit(C, "Speed Roulette", "EUR", 0.25, 0, 0, 1), "no 0.25 chip in EUR"),
        (lambda sw: sw.click_on_square(C, "Speed Roulette", 3), "no corner bet at 3"),
        (lambda sw: sw.click_on_square(C, "Speed Roulette", 33), "no corner bet at 33"),
        (lambda sw: sw.optimize_bet_placement(C, "Speed Roulette", "USD", 3, 3, 1), "corners must be"),
    ],
)
def test_clicks_that_no_table_allows_raise(sw, call, error):
    with pytest.raises((ValueError, RuntimeError), match=error):
        call(sw)


def test_table_limits_and_la_partage_tables(sw):
    assert sw.max_bets(C, "Speed Roulette")[3] == sw.max_bets(C, "Any Other Table")[3] == 400
    assert sw.max_bets(C, "Micro Roulette")[3] == 1
    assert "French Roulette" in sw.la_partage_tables() and "Speed Roulette" not in sw.la_partage_tables()
    assert sw.get_base_units(C, "Speed Roulette", "USD") == [0.1, 0.2, 0.5, 1, 2, 5]
    assert sw.find_best_combination(C, "Any Other Table", "XYZ", 0.3, 1) == {0.25: 1, 0.05: 1}  # USD chips


# The clock.


def test_a_round_seen_through_the_calls_the_engine_makes(sw):
    table = sw.table_state(C, "Speed Roulette")
    assert sw.can_I_bet(C, "Speed Roulette") is True
    bet(sw, "Speed Roulette", [("low", 1)])
    assert sw.bet_time_closed(C, "Speed Roulette") is True
    bet(sw, "Speed Roulette", [("low", 1)])  # too late: "no more bets"
    assert table.rejected[-1][2] == "betting closed"
    assert sw.can_I_bet(C, "Speed Roulette") is True  # the next window, after the spin
    number = sw.result_check(C, "Speed Roulette", 1)
    assert table.history[-1].number == number and table.history[-1].stakes == {"low": 100}
    assert sw.account(C, "Speed Roulette") == (101 if 1 <= number <= 18 else 99)
    assert table.betting_open()


def test_the_wheel_is_seeded_and_spins_every_number():
    def numbers(seed):
        Spinwright.configure(seed=seed, warp=True)
        out = []
        for _ in range(300):
            Spinwright.bet_time_closed(C, "Speed Roulette")
            Spinwright.can_I_bet(C, "Speed Roulette")
            out.append(Spinwright.result_check(C, "Speed Roulette", 1))
        return out

    try:
        assert numbers(5) == numbers(5) != numbers(6)
        assert set(numbers(5)) == set(range(37))
    finally:
        Spinwright.reset()


def test_the_real_clock_waits_for_the_table(tmp_path):
    Spinwright.configure(warp=False, bet_seconds=0.5, spin_seconds=0.5, data_dir=tmp_path)
    try:
        table = Spinwright.table_state(C, "Speed Roulette")
        assert Spinwright.bet_time_closed(C, "Speed Roulette") and not table.betting_open()
        assert Spinwright.can_I_bet(C, "Speed Roulette") and table.betting_open() and len(table.history) == 1
    finally:
        Spinwright.reset()


def test_is_light_answers_true_as_often_as_configured(tmp_path):
    Spinwright.configure(light_polls=2, data_dir=tmp_path, verbose=False)
    try:
        assert [Spinwright.is_light(C, "Speed Roulette") for _ in range(4)] == [True, True, False, False]
        Spinwright.mute(C, "Speed Roulette")
        Spinwright.speak_message()
        assert Spinwright.table_state(C, "Speed Roulette").muted and len(Spinwright.spoken) == 1
    finally:
        Spinwright.reset()


# Records and reports.


@pytest.mark.parametrize(
    "seconds, text", [(0, "00:00:00"), (59, "00:00:59"), (3661, "01:01:01"), (360000, "100:00:00")]
)
def test_format_time(seconds, text):
    assert Spinwright.format_time(seconds) == text


@pytest.mark.parametrize("seconds", [59.9, -1, "5", True])
def test_format_time_takes_whole_seconds_only(seconds):
    with pytest.raises(ValueError):
        Spinwright.format_time(seconds)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.reader(file))


def test_saves_write_csv_files_a_user_can_open(sw, tmp_path):
    sw.save_balance([0, 1, 2])
    sw.save_balance([100, 99, 101.0])
    record = ["14/12/2026", "Stake_us", "Quorvane", 1, 100, 10, 101.0, "Won", "00:01:02"]
    sw.save_data(record)
    sw.save_data(record)
    assert read_csv(sw.outputs["balances"]) == [["spin", "balance"], ["0", "100"], ["1", "99"], ["2", "101.0"]]
    rows = read_csv(sw.outputs["record"])
    assert rows[0] == list(Spinwright.RECORD_FIELDS) and rows[1] == rows[2] == [str(v) for v in record]
    assert sw.outputs["record"] == str(tmp_path / "data" / "sessions.csv")
    assert sw.records == [record, record]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda sw: sw.save_data([1, 2, 3]), "9 fields, not 3"),
        (lambda sw: (sw.save_balance([0, 1]), sw.save_balance([100])), "1 balances for 2 spins"),
    ],
)
def test_saves_refuse_malformed_series(sw, call, error):
    with pytest.raises(ValueError, match=error):
        call(sw)


def report(sw, **keywords):
    sw.send_email(
        "Stake_us",
        "French Roulette",
        "player@example.com",
        "Won",
        "USD",
        1,
        100,
        110.0,
        10,
        "00:02:05",
        "Quorvane",
        **keywords,
    )


def test_send_email_writes_the_report_to_the_outbox(sw, tmp_path):
    report(sw, from_addr="quorvane@example.com")
    path = sw.outputs["report"]
    assert path.startswith(str(tmp_path / "data" / "outbox")) and path.endswith(".eml")
    with open(path, "rb") as file:
        message = email.message_from_binary_file(file)
    assert (message["From"], message["To"]) == ("quorvane@example.com", "player@example.com")
    assert message["Subject"] == "Quorvane session at Stake_us: Won"
    body = message.get_payload()
    for line in ("Table: French Roulette", "Final balance: 110.0", "Goal: 10", "Duration: 00:02:05"):
        assert line in body


@pytest.mark.parametrize("keywords", [{}, {"from_addr": None}, {"from_addr": ""}])
def test_send_email_needs_a_sender(sw, keywords):
    with pytest.raises((TypeError, ValueError)):
        report(sw, **keywords)
    assert "report" not in sw.outputs


# (options, the error, its text): what the table cannot play with, refused before anything changes.
BAD_OPTIONS = {
    "unknown": ({"speed": 3}, TypeError, "unknown option(s): speed"),
    "zero seconds": ({"bet_seconds": 0}, ValueError, "bet_seconds must be positive, not 0"),
    "negative seconds": ({"spin_seconds": -0.5}, ValueError, "spin_seconds must be positive, not -0.5"),
    "NaN seconds": ({"bet_seconds": math.nan}, ValueError, "bet_seconds must be finite, not nan"),
    "endless seconds": ({"spin_seconds": math.inf}, ValueError, "spin_seconds must be finite, not inf"),
    "seconds as text": ({"bet_seconds": "1.5"}, TypeError, "bet_seconds must be a number, not str"),
    "seconds as a truth value": ({"spin_seconds": True}, TypeError, "spin_seconds must be a number, not bool"),
    "NaN account": ({"account": math.nan}, ValueError, "nan is not an amount"),
    "negative account": ({"account": -5}, ValueError, "account must not be negative, not -5"),
    "fraction of a cent": ({"account": 0.001}, ValueError, "0.001 is not a whole number of cents"),
    "light polls as a fraction": ({"light_polls": 1.5}, TypeError, "light_polls must be a whole number, not float"),
    "negative light polls": ({"light_polls": -1}, ValueError, "light_polls must not be negative, not -1"),
    "a seed the wheel refuses": ({"seed": [1]}, TypeError, "The only supported seed types are"),
    "a call-back that is not callable": ({"on_wait": 5}, TypeError, "on_wait must be callable or None, not int"),
    "a data folder that is a number": ({"data_dir": 7}, TypeError, "data_dir must be a path, not int"),
}


@pytest.mark.parametrize("options, error, message", BAD_OPTIONS.values(), ids=BAD_OPTIONS.keys())
def test_configure_refuses_what_the_table_cannot_play_with(options, error, message):
    before = Spinwright.configure()
    with pytest.raises(error) as caught:
        Spinwright.configure(warp=False, **options)
    assert str(caught.value).startswith(message)
    assert Spinwright.configure() == before


def test_configure_refuses_a_file_as_the_data_folder(tmp_path):
    (tmp_path / "data").write_text("")
    with pytest.raises(ValueError, match="data_dir names a file, not a folder"):
        Spinwright.configure(data_dir=tmp_path / "data")


# Whole sessions, driven in the order the live session calls the table.

RESULT_MAP = {
    "low": [1, 4, 3, 6, 2, 5, 7, 10, 9, 12, 8, 11, 13, 16, 15, 18, 14, 17],
    "high": [31, 34, 33, 36, 32, 35, 25, 28, 27, 30, 26, 29, 19, 22, 21, 24, 20, 23],
}
# level: corners, divisor, half share, corner positions, single-corner positions
SPLITS = {
    4: (2, 5, 3, (0, 4), (0, 1, 2, 3)),
    5: (4, 9, 5, (0, 4, 6, 10), (0, 1, 2, 3, 6, 7, 8, 9)),
    6: (6, 13, 7, (0, 4, 6, 10, 12, 16), (0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15)),
}


def play(sw, table, base_unit, initial_balance, goal, max_loss, option, switch, currency="USD"):
    """The live session's calls and arithmetic (without the "Conservative" rule); returns its balance."""
    level, counter, balance = 1, 0, initial_balance
    last_balance, bet_amount = balance, round(base_unit, 2)
    clicks = {"low": sw.click_on_first_half, "high": sw.click_on_second_half}

    def place(amount, spots):
        for chip, count in sw.find_best_combination(C, table, currency, amount, 1).items():
            sw.click_at_base_unit(C, table, currency, chip, balance, initial_balance, 1)
            for spot in spots:
                for _ in range(count):
                    clicks[spot](C, table) if spot in clicks else sw.click_on_square(C, table, spot)

    while (
        balance - bet_amount >= initial_balance - max_loss
        and balance < initial_balance + goal
        and round(bet_amount / 13, 2) <= sw.max_bets(C, table)[3]
    ):
        assert sw.can_I_bet(C, table)
        corners_nb, k, h, positions, singles = SPLITS.get(min(level, 6), (0, 1, 1, (), ()))
        if corners_nb:
            corners = sorted(RESULT_MAP[option][p] for p in positions)
            plan = sw.optimize_bet_placement(C, table, currency, corners_nb, round(corners_nb * bet_amount / k, 2), 1)
            if plan == "Old way":
                place(round(bet_amount / k, 2), corners)
            else:
                for chip, presses in zip(*plan):
                    sw.click_at_base_unit(C, table, currency, chip, balance, initial_balance, 1)
                    for corner in corners:
                        sw.click_on_square(C, table, corner)
                    for _ in range(presses):
                        sw.click_at_double(C, table, initial_balance, 1)
        place(round(h * bet_amount / k, 2), [option])
        balance = round(balance - round(bet_amount, 2), 2)
        assert sw.bet_time_closed(C, table) and sw.can_I_bet(C, table)
        result, half = sw.result_check(C, table, 1), RESULT_MAP[option]
        if result in half:
            balance = round(balance + 2 * (h * bet_amount / k), 2)
            counter = 0
            if corners_nb and result in [half[p] for p in singles]:
                balance = round(balance + 9 * (bet_amount / k), 2)
            elif corners_nb and result in half[: 3 * corners_nb]:  # the rest of the covered blocks: two corners
                balance = round(balance + 18 * (bet_amount / k), 2)
            if level <= 3 or balance >= round(last_balance, 2):
                last_balance, level, bet_amount = round(balance, 2), 1, round(base_unit, 2)
            continue
        counter += 1
        if counter == switch:
            option, counter = {"low": "high", "high": "low"}[option], 0
        if table in sw.la_partage_tables() and result == 0:
            balance = balance + round(0.5 * (h * bet_amount / k), 2)
        level += 1
        bet_amount = round(
            (1, 2, 3, 5, 9, 13)[level - 1] * base_unit if level <= 6 else (level - 5) * 13 * base_unit, 2
        )
    return balance


@pytest.mark.parametrize("table", ["Speed Roulette", "French Roulette", "Micro Roulette"])
@pytest.mark.parametrize("seed", [1, 3, 6, 12, 27])
def test_whole_sessions_keep_the_table_account_equal_to_the_strategy_balance(tmp_path, table, seed):
    Spinwright.configure(seed=seed, warp=True, account=100, data_dir=tmp_path)
    try:
        balance = play(Spinwright, table, 1, 100, 20, 60, "low", 2)
        state = Spinwright.table_state(C, table)
        assert state.rejected == []
        assert Spinwright.account(C, table) == balance
        assert len(state.history) == sum(1 for r in state.history if r.stakes)  # every round had bets
    finally:
        Spinwright.reset()


def test_sessions_in_euro_chips_with_a_tenth_base_unit(tmp_path):
    Spinwright.configure(seed=4, warp=True, account=50, data_dir=tmp_path)
    try:
        balance = play(Spinwright, "French Roulette", 0.1, 50, 2, 30, "high", 3, currency="EUR")
        assert Spinwright.table_state(C, "French Roulette").rejected == []
        assert Spinwright.account(C, "French Roulette") == balance
    finally:
        Spinwright.reset()


RECORD = ["14/12/2026", "Stake_us", "Quorvane", 1, 100, 10, 101.0, "Won", "00:01:02"]


def plant_link(path, victim):
    """A link to `victim` in the place of `path` (a folder there moved aside, a file removed)."""
    if path.is_dir() and not path.is_symlink():
        path.rename(path.with_name(path.name + "-moved"))
    elif path.exists() or path.is_symlink():
        path.unlink()
    path.symlink_to(victim, target_is_directory=victim.is_dir())


@pytest.mark.linux_only("plants links, which Wine does not resolve")
@pytest.mark.parametrize(
    "point, planted",
    [
        ("between the series' saves", "data/balances/{series}"),
        ("after the record", "data"),
        ("after the record", "data/outbox"),
        ("after the record", "data/sessions.csv"),
    ],
)
def test_a_link_planted_mid_session_is_never_followed(tmp_path, point, planted):
    """Another user's link in place of the data folder, a folder in it or a file, planted while the
    session writes: the writes after it refuse it (naming the file) or stay in the folder held, and
    whatever the link leads to is untouched."""
    victim = tmp_path / "victim"
    victim.mkdir()
    (victim / "keep.csv").write_text("keep")
    data = tmp_path / "data"
    errors = []

    def plant(series=""):
        path = tmp_path / planted.format(series=os.path.basename(series))
        plant_link(path, victim if planted.count("/") < 1 or planted.endswith("outbox") else victim / "keep.csv")

    on_record = (lambda record: plant()) if point == "after the record" else None
    Spinwright.configure(seed=11, data_dir=data, verbose=False, on_record=on_record)
    try:
        for step in (
            lambda: Spinwright.save_balance([0, 1]),
            lambda: plant(Spinwright.outputs["balances"]) if point != "after the record" else None,
            lambda: Spinwright.save_balance([100, 101]),
            lambda: Spinwright.save_data(RECORD),  # plants after the record is saved
            lambda: report(Spinwright, from_addr="quorvane@example.com"),
            lambda: Spinwright.save_data(RECORD),
        ):
            try:
                step()
            except OSError as error:
                errors.append(error.filename)
    finally:
        Spinwright.reset()
    assert sorted(p.name for p in victim.iterdir()) == ["keep.csv"] and (victim / "keep.csv").read_text() == "keep"
    if planted == "data":  # the folder held: written on, moved aside
        assert errors == [] and len(read_csv(tmp_path / "data-moved" / "sessions.csv")) == 3
        assert len(list((tmp_path / "data-moved" / "outbox").iterdir())) == 1
    else:
        assert errors and all(name.startswith(str(tmp_path / planted.split("{")[0])) for name in errors), errors


def test_a_full_disk_leaves_the_old_record_whole_and_names_it(sw, tmp_path, monkeypatch):
    """A write that fails half-way (a full disk) leaves sessions.csv as it was, no temporary file
    beside it, and the error names the file."""
    import errno

    import confined

    sw.save_data(RECORD)
    path = tmp_path / "data" / "sessions.csv"
    before = path.read_bytes()

    def full(descriptor, data):
        os.write(descriptor, data[: len(data) // 2])
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(confined, "_fill", full)
    with pytest.raises(OSError) as raised:
        sw.save_data(RECORD)
    assert (raised.value.errno, raised.value.filename) == (errno.ENOSPC, str(path))
    assert path.read_bytes() == before and sorted(p.name for p in path.parent.iterdir()) == ["sessions.csv"]


@pytest.mark.skipif(
    not hasattr(os, "geteuid") or os.geteuid() != 0, reason="only root can give a file to another owner"
)
def test_a_rewritten_record_keeps_its_mode_and_owner(sw, tmp_path):
    """The record is rewritten to a temporary name and renamed into place: the new file takes the
    old one's mode, owner and group."""
    sw.save_data(RECORD)
    path = tmp_path / "data" / "sessions.csv"
    os.chown(path, 4321, 8765)
    os.chmod(path, 0o640)
    sw.save_data(RECORD)
    status = os.stat(path)
    assert (status.st_uid, status.st_gid, status.st_mode & 0o7777) == (4321, 8765, 0o640)
    assert path.read_text().count("\n") > 1
