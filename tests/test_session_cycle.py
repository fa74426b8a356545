"""The betting cycle: the loop condition and the steps of one pass."""

import pytest

from conftest import engine_line


@pytest.mark.parametrize(
    "session, corner_max, plays",
    [
        # Loss floor 95: a first stake that would bring the balance exactly to the floor is played.
        (dict(max_loss=5, base_unit=5), 1000, True),
        (dict(max_loss=4.99, base_unit=5), 1000, False),
        # Goal: a balance that has reached the goal ends the loop.
        (dict(goal=0), 1000, False),
        (dict(goal=0.01), 1000, True),
        # Corner maximum 5: 65.06 / 13 rounds to 5.0, 65.07 / 13 to 5.01.
        (dict(base_unit=65.06, max_loss=100), 5, True),
        (dict(base_unit=65.07, max_loss=100), 5, False),
        # The divisor is 13 at level 1 as well: round(1 / 13, 2) is 0.08.
        (dict(), 0.08, True),
        (dict(), 0.07, False),
    ],
)
def test_loop_condition_before_the_first_pass(host, quorvane, session, corner_max, plays):
    host.respond("max_bets", lambda casino, table: [0, 0, 0, corner_max])
    closed = host.play(quorvane, **session)
    assert closed is not plays
    assert ("can_I_bet('C', 'T')" in host.calls) is plays


@pytest.mark.parametrize(
    "base_unit, closes_after_the_win",
    [
        (10, True),  # 100 - 10 + 20 = 110: the goal of 110 is reached
        (9.99, False),  # 109.99
    ],
)
def test_goal_reached_during_play_ends_the_loop(host, quorvane, base_unit, closes_after_the_win):
    host.script("result_check", 19)
    assert host.play(quorvane, base_unit=base_unit) is closes_after_the_win
    assert len(host.named("result_check")) == (1 if closes_after_the_win else 2)


def test_pass_steps_and_the_passes_that_end_early(host, quorvane):
    # A pass refused at once; a pass whose window does not close; a pass whose result is not
    # ready; a settled pass; then a pass that meets the end of the script.
    host.script("can_I_bet", False, True, True, False, True, True)
    host.script("bet_time_closed", False, True, True)
    host.script("result_check", 19)
    host.respond("find_best_combination", lambda casino, table, currency, amount, version: {1: amount})
    assert not host.play(quorvane, liveStats=True)

    def placed(balance):
        return [
            "find_best_combination('C', 'T', '$', 1, 'v')",
            f"click_at_base_unit('C', 'T', '$', 1, {balance}, 100, 'v')",
            "click_on_second_half('C', 'T')",
            "sleep(0.05)",
        ]

    cycle = host.calls[host.calls.index("keep_alive()") + 1 :]
    assert cycle == [
        "can_I_bet('C', 'T')",
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0], [100], 1)",
        "keep_alive()",
        *placed(100),
        "bet_time_closed('C', 'T')",
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0, 0], [100, 99], 1)",
        "keep_alive()",
        *placed(99),
        "bet_time_closed('C', 'T')",
        "sleep(0.2)",
        "can_I_bet('C', 'T')",
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0, 0, 0], [100, 99, 98], 1)",
        "keep_alive()",
        *placed(98),
        "bet_time_closed('C', 'T')",
        "sleep(0.2)",
        "can_I_bet('C', 'T')",
        "result_check('C', 'T', 1)",
        "can_I_bet('C', 'T')",
        "update_graph('Quorvane', [0, 0, 0, 1], [100, 99, 98, 99], 1)",
        "keep_alive()",
        *placed(99),
        "bet_time_closed('C', 'T')",
        "sleep(0.2)",
        "can_I_bet('C', 'T')",
        "result_check('C', 'T', 1)",
    ]
    # The graph is fed the session's own two lists, not copies.
    graph = host.named("update_graph")
    assert len({id(call.raw_args[1]) for call in graph[1:]}) == 1
    assert len({id(call.raw_args[2]) for call in graph[1:]}) == 1


def test_a_host_operation_that_raises_mid_session_ends_it_without_closing(host, quorvane):
    host.script("result_check", 5)
    host.script("bet_time_closed", True, RuntimeError("browser closed"))
    with pytest.raises(RuntimeError, match="browser closed"):
        host.run(quorvane, liveStats=True)
    assert host.calls[-1] == "bet_time_closed('C', 'T')"
    assert not {"format_time", "save_balance", "save_data", "send_email", "run"} & {c.name for c in host.records}


def test_corner_maximum_that_does_not_compare_fails_at_the_loop_test(host, quorvane):
    host.respond("max_bets", lambda casino, table: [0, 0, 0, "1000"])
    with pytest.raises(TypeError) as caught:
        host.run(quorvane)
    assert "max_corners" in engine_line(caught.value, "Quorvane.Quorvane_Strategy")
