"""A host operation that fails at any point of a call ends the call with that error and its
traceback entry, and leaks nothing."""

import json
import math
import os

import pytest

from conftest import ScriptedHost
from faults import Faults, InjectedFault, each_fault
from hostile import entry_names
from leakcheck import assert_no_leak


def test_each_host_call_of_stake_rounding_fails_in_turn(quorvane, monkeypatch):
    def run():
        quorvane.ceil_to_nearest_13(50.7, 3.9)

    def install(faults):
        monkeypatch.setattr(quorvane, "math", faults.wrap(math))

    seen = []
    for k, name, error in each_fault(run, install):
        seen.append(name)
        assert error is not None and error.args == (k, name)
        assert "Quorvane.ceil_to_nearest_13" in entry_names(error)

        faults = Faults(fail_at=k)
        install(faults)

        def failing_run(faults=faults):
            faults.rewind()
            with pytest.raises(InjectedFault):
                run()

        assert_no_leak(failing_run, calls=100)
    assert seen == ["math.ceil"]


# ---- A live session ------------------------------------------------------------------------------

PLAN = ([1.0, 0], [0, 2])


def whole_session(host):
    # Settings from the file; "low" switches to "high" after two losses; level 4 with its corners;
    # the light-table wait and the live graph; closes "Won".
    host.script("is_light", True, False)
    host.script("result_check", 20, 21, 1, 31, 19)
    return dict(number=0, goal=5, liveStats=True)


def double_button_session(host):
    # The host's placement plan with the double button, la partage refunds, "Conservative".
    host.script("optimize_bet_placement", "Old way", "Old way", PLAN, PLAN)
    host.script("result_check", 0, 12, 3, 4, 6, 20, 19, 31)
    host.respond("la_partage_tables", lambda: ["T"])
    return dict(number=0, base_unit=1.0, initial_balance=100.5, goal=10.5, max_loss=100.5, liveStats=True)


SESSIONS = {
    "whole-session": (
        whole_session,
        {"option_menu_ER_your_range": "low", "option_menu_ER_your_switch": "2", "option_menu_mode": "Conservative"},
    ),
    "double-button": (double_button_session, {"option_menu_ER_your_range": "high", "option_menu_mode": "Conservative"}),
}
HOST_NAMES = {"Spinwright": "spinwright", "Stat_Scope": "stat_scope", "time": "time", "datetime": "datetime"}


@pytest.mark.parametrize("scenario, form", SESSIONS.values(), ids=SESSIONS.keys())
def test_each_host_call_of_a_live_session_fails_in_turn(quorvane, monkeypatch, tmp_path, scenario, form):
    """From the settings load to the window's run: the session ends with the failing call's error
    and its entry, the host was given exactly what it got in a clean run up to that call and
    nothing after it, and the settings file is emptied only once the read took the settings."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form_file = tmp_path / "Harbenko_Roulette" / "form_data.txt"
    form_file.parent.mkdir()
    for name in [*HOST_NAMES, "os", "json"]:
        monkeypatch.setattr(quorvane, name, getattr(quorvane, name))  # restored after the test
    monkeypatch.setattr(quorvane, "report_sender_address", "reports@casino.example", raising=False)
    current = {}

    def install(faults):
        host = ScriptedHost()
        current.update(host=host, faults=faults, arguments=scenario(host))
        if faults.fail_at is None:
            current["clean"] = (faults, host)
        form_file.write_text(json.dumps(form))
        # Set directly, not through monkeypatch, whose undo list would grow with each run.
        for name, double in HOST_NAMES.items():
            setattr(quorvane, name, faults.wrap(getattr(host, double), name))
        quorvane.os = faults.wrap(os)
        quorvane.json = faults.wrap(json)

    def run():
        current["host"].run(quorvane, **current["arguments"])

    first_of_each = {}
    for k, name, error in each_fault(run, install):
        clean_calls, clean_host = current["clean"][0].calls, current["clean"][1].calls
        assert "send_email" in clean_host[-2] and clean_host[-1] == "run()"  # the clean run closed
        settings_read = clean_calls.index("json.load")
        host, faults = current["host"], current["faults"]
        assert error is not None and error.args == (k, name)
        assert "Quorvane.Quorvane_Strategy" in entry_names(error)
        assert faults.calls == clean_calls[: k + 1]  # nothing after the failing call
        assert host.calls == clean_host[: len(host.calls)]
        if name.endswith(("save_balance", "save_data")):
            assert not host.named("send_email") and not host.named("run")
        assert form_file.stat().st_size == (0 if k > settings_read else len(json.dumps(form)))
        first_of_each.setdefault(name, k)

    def each_kind_of_failure():
        for k in first_of_each.values():
            install(Faults(fail_at=k))
            with pytest.raises(InjectedFault):
                run()

    assert_no_leak(each_kind_of_failure, calls=10, warmup=3)
