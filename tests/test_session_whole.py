"""One whole live session, from the settings file to the report, with every pause recorded."""

import json


def test_whole_session_from_the_settings_file_to_the_report(host, quorvane, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form_file = tmp_path / "Harbenko_Roulette" / "form_data.txt"
    form_file.parent.mkdir()
    form_file.write_text(
        json.dumps(
            {"option_menu_ER_your_range": "low", "option_menu_ER_your_switch": "2", "option_menu_mode": "Conservative"}
        )
    )
    host.script("is_light", True, False)
    # 20 and 21 lose on "low" and switch to "high"; 1 loses; 31 wins at level 4 with its corner;
    # 19 reaches the goal of 5.
    host.script("result_check", 20, 21, 1, 31, 19)

    assert host.run(quorvane, number=0, goal=5, liveStats=True) is None

    def chip(amount, balance):
        return [
            f"find_best_combination('C', 'T', '$', {amount!r}, 'v')",
            f"click_at_base_unit('C', 'T', '$', {amount!r}, {balance!r}, 100, 'v')",
        ]

    def settle(number):
        return [
            "bet_time_closed('C', 'T')",
            "sleep(0.2)",
            "can_I_bet('C', 'T')",
            "result_check('C', 'T', 1)",
            *(["la_partage_tables()"] if number in (20, 21, 1) else []),
        ]

    low = ["click_on_first_half('C', 'T')", "sleep(0.05)"]
    high = ["click_on_second_half('C', 'T')", "sleep(0.05)"]
    record = ["14/12/2026", "C", "Quorvane", 1, 100, 5, 105.0, "Won", "8s"]
    assert host.calls == [
        "time()",
        "max_bets('C', 'T')",
        "is_light('C', 'T')",
        "mute('C', 'T')",
        "speak_message()",
        "sleep(7)",
        "speak_message()",
        "is_light('C', 'T')",
        "StatScope('Live Stats', 'Quorvane', 'assets/Spinwright_logo.ico', 100)",
        "update_graph('Quorvane', [0], [100], 0)",
        "keep_alive()",
        # level 1 on "low"
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0], [100], 1)",
        "keep_alive()",
        *chip(1, 100),
        *low,
        *settle(20),
        # level 2, still "low"; the second loss switches to "high"
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0, 1], [100, 99], 2)",
        "keep_alive()",
        *chip(2, 99),
        *low,
        *settle(21),
        # level 3 on "high"
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0, 1, 2], [100, 99, 97], 3)",
        "keep_alive()",
        *chip(3, 97),
        *high,
        *settle(1),
        # level 4: two corners, then the half
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0, 1, 2, 3], [100, 99, 97, 94], 5)",
        "keep_alive()",
        "optimize_bet_placement('C', 'T', '$', 2, 2.0, 'v')",
        *chip(1.0, 94),
        "click_on_square('C', 'T', 31)",
        "sleep(0.1)",
        "click_on_square('C', 'T', 32)",
        "sleep(0.1)",
        *chip(3.0, 94),
        *high,
        *settle(31),
        # back at level 1 with 104.0
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0, 1, 2, 3, 4], [100, 99, 97, 94, 104.0], 1)",
        "keep_alive()",
        *chip(1, 104.0),
        *high,
        *settle(19),
        # closing: 7 + 5 * 0.2 + 5 * 0.05 + 2 * 0.1 seconds of pauses
        "update_graph('Quorvane', [0, 1, 2, 3, 4, 5], [100, 99, 97, 94, 104.0, 105.0], 0)",
        "keep_alive()",
        "time()",
        "format_time(8)",
        "now()",
        "save_balance([0, 1, 2, 3, 4, 5])",
        "save_balance([100, 99, 97, 94, 104.0, 105.0])",
        f"save_data({record!r})",
        "send_email('C', 'T', 'to@example.org', 'Won', '$', 1, 100, 105.0, 5, '8s', 'Quorvane', "
        "from_addr='reports@casino.example')",
        "run()",
    ]
    assert form_file.stat().st_size == 0


def test_mode_from_the_form_reaches_the_conservative_rule(host, quorvane, tmp_path, monkeypatch):
    # Five losses, then a win on 20 leaves a deficit of one base unit: played at level 2's stake.
    monkeypatch.setenv("APPDATA", str(tmp_path))
    (tmp_path / "Harbenko_Roulette").mkdir()
    (tmp_path / "Harbenko_Roulette" / "form_data.txt").write_text(
        json.dumps({"option_menu_ER_your_range": "high", "option_menu_mode": "Conservative"})
    )
    host.script("result_check", 5, 12, 3, 4, 6, 20)
    assert not host.play(quorvane, number=0, liveStats=True)
    assert host.named("update_graph")[-1].args[3] == 2


def test_sessions_keep_no_reference_to_what_crosses_the_boundary(host, quorvane, tmp_path, monkeypatch):
    # A session through every part (settings file, corners, both plans, refund, "Conservative",
    # graph, closing), repeated: the arguments and the host's answers end with the reference
    # counts they had. (Small integers and literals are immortal, so the values are made at run time.)
    import sys

    monkeypatch.setenv("APPDATA", str(tmp_path))
    form_file = tmp_path / "Harbenko_Roulette" / "form_data.txt"
    form_file.parent.mkdir()
    arguments = dict(
        casino="".join(["Cas", "ino"]),
        table="".join(["Ta", "ble"]),
        currency=object(),
        version=object(),
        to_addr="".join(["to@", "x"]),
        initial_balance=float("100.5"),
        goal=float("10.5"),
        max_loss=float("100.5"),
        base_unit=float("1.0"),
        number=0,
        liveStats=True,
    )
    chip = float("1.0")
    split = {chip: 1}
    limits = [0, 0, 0, float("1000.0")]
    partage = [arguments["table"]]
    plan = ([chip, 0], [0, 2])
    duration = "".join(["4", "s"])
    window = host._window()
    answers = [split, limits, partage, plan, duration, window, chip]
    host.respond("find_best_combination", lambda *args: split)
    host.respond("max_bets", lambda *args: limits)
    host.respond("la_partage_tables", lambda: partage)
    host.respond("format_time", lambda seconds: duration)
    host.respond("StatScope", lambda *args: window)

    def one_session():
        host.records.clear()
        host.script("optimize_bet_placement", "Old way", "Old way", plan, plan)
        host.script("result_check", 0, 12, 3, 4, 6, 20, 19, 31)
        form_file.write_text('{"option_menu_ER_your_range": "high", "option_menu_mode": "Conservative"}')
        host.run(quorvane, **arguments)
        assert host.named("send_email") and host.named("click_at_double") and not host.queues["result_check"]

    one_session()
    host.records.clear()
    tracked = list(arguments.values()) + answers
    before = [sys.getrefcount(value) for value in tracked]
    for _ in range(20):
        one_session()
    host.records.clear()
    assert [sys.getrefcount(value) for value in tracked] == before
