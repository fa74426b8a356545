"""Live session setup: settings, rounded amounts, the table's limits, the light-table wait, the graph."""

import pytest

from conftest import engine_line


def setup_calls(host):
    """The calls before the first pass of the betting cycle."""
    calls = host.calls
    return calls[: calls.index("can_I_bet('C', 'T')")] if "can_I_bet('C', 'T')" in calls else calls


@pytest.mark.parametrize(
    "light, waiting",
    [
        ([False], ["is_light('C', 'T')"]),
        (
            [True, True, True, False],
            [
                "is_light('C', 'T')",
                "mute('C', 'T')",
                "speak_message()",
                "sleep(7)",
                "speak_message()",
                "is_light('C', 'T')",
                "is_light('C', 'T')",
                "is_light('C', 'T')",
            ],
        ),
    ],
)
def test_setup_sequence_with_the_light_table_wait_and_the_graph(host, quorvane, light, waiting):
    host.script("is_light", *light)
    host.play(quorvane, liveStats=True)
    assert setup_calls(host) == [
        "time()",
        "max_bets('C', 'T')",
        *waiting,
        "StatScope('Live Stats', 'Quorvane', 'assets/Spinwright_logo.ico', 100)",
        "update_graph('Quorvane', [0], [100], 0)",
        "keep_alive()",
    ]


def test_without_live_stats_no_graph_operation_is_made(host, quorvane):
    host.script("result_check", 5, 19, 12)
    host.script("is_light", True, False)
    assert not host.play(quorvane, liveStats=0)
    assert host.lookups["Stat_Scope.StatScope"] == 0 and not host.windows
    assert setup_calls(host) == [
        "time()",
        "max_bets('C', 'T')",
        "is_light('C', 'T')",
        "mute('C', 'T')",
        "speak_message()",
        "sleep(7)",
        "speak_message()",
        "is_light('C', 'T')",
    ]


def test_operations_are_looked_up_at_each_call_and_the_half_clicks_once(host, quorvane):
    host.script("result_check", 5, 12, 3, 19)
    host.respond("find_best_combination", lambda casino, table, currency, amount, version: {1: 2})
    host.play(quorvane)
    assert host.lookups["Spinwright.click_on_first_half"] == 1
    assert host.lookups["Spinwright.click_on_second_half"] == 1
    assert len(host.named("click_on_second_half")) > 1
    for name in ("can_I_bet", "click_at_base_unit", "click_on_square", "result_check", "max_bets"):
        assert host.lookups[f"Spinwright.{name}"] == len(host.named(name)), name
    assert host.lookups["time.sleep"] == len(host.named("sleep"))
    assert len(host.named("max_bets")) == 1


@pytest.mark.parametrize(
    "amounts, first_point, record",
    [
        # initial_balance, base_unit, goal, max_loss -> rounded starting balance, record fields 3 to 5
        ((100, 1, 10, 50), 100, (1, 100, 10)),
        ((100.005, 0.5, 10.005, 50), 100.0, (0.5, 100.0, 10.01)),  # the doubles lie below, resp. above
        ((0.125, 0.125, 0.125, 50), 0.12, (0.125, 0.12, 0.12)),
    ],
)
def test_amounts_are_rounded_at_setup_and_the_base_unit_is_kept(host, quorvane, amounts, first_point, record):
    initial_balance, base_unit, goal, max_loss = amounts
    host.respond("max_bets", lambda casino, table: [0, 0, 0, 0])  # close at once, after setup
    assert (
        host.run(
            quorvane, initial_balance=initial_balance, base_unit=base_unit, goal=goal, max_loss=max_loss, liveStats=True
        )
        is None
    )
    assert repr(host.named("StatScope")[0].args[3]) == repr(first_point)
    assert repr(host.named("update_graph")[0].args[2][0]) == repr(first_point)
    saved = host.named("save_data")[0].args[0]
    assert [repr(v) for v in saved[3:6]] == [repr(v) for v in record]


def test_settings_list_passed_in_is_used_unchanged(host, quorvane):
    # A text switch is never equal to the integer loss count: the half is never switched.
    host.script("result_check", 20, 21, 22, 23)
    host.play(quorvane, number=("low", "1", "Normal"))
    assert {c.name for c in host.records if c.name.startswith("click_on_") and c.name.endswith("half")} == {
        "click_on_first_half"
    }


@pytest.mark.parametrize(
    "arguments, answers, error, line",
    [
        (dict(number=5), {}, TypeError, "number"),
        (dict(number=["low", 1]), {}, IndexError, "number"),
        (dict(initial_balance="100"), {}, TypeError, "initial_balance"),
        (dict(), {"max_bets": [0, 0, 0]}, IndexError, "max_bets"),
        (dict(), {"is_light": OSError("screen")}, OSError, "is_light"),
    ],
)
def test_setup_failures(host, quorvane, arguments, answers, error, line):
    for name, answer in answers.items():
        host.script(name, answer)
    with pytest.raises(error) as caught:
        host.run(quorvane, **arguments)
    assert line in engine_line(caught.value, "Quorvane.Quorvane_Strategy")
    assert "can_I_bet" not in " ".join(host.calls)


def test_number_equal_to_zero_in_any_form_reads_the_settings_file(host, quorvane, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    for zero in (0, 0.0, False):
        with pytest.raises(FileNotFoundError):
            host.run(quorvane, number=zero)
    assert (tmp_path / "Harbenko_Roulette").is_dir()
