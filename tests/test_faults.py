"""A host operation that fails at any point of a call ends the call with that error and its
traceback entry, and leaks nothing."""
import math

import pytest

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

        def failing_run():
            faults.rewind()
            with pytest.raises(InjectedFault):
                run()

        assert_no_leak(failing_run, calls=100)
    assert seen == ["math.ceil"]
