"""The tests that raise signals set the dispositions they rely on: a run whose parent ignores
SIGINT (a background job of a non-interactive shell starts so, and Python then leaves it ignored)
passes them instead of hanging."""

import os
import signal
import subprocess
import sys

import pytest

from conftest import ROOT

SIGNAL_TESTS = [
    "tests/test_shared_generator.py::test_an_interruption_check_keeps_working_on_the_main_thread",
    "tests/test_stats.py::test_ctrl_c_stops_even_endless_sessions",
]


def ignoring_ctrl_c():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def run_ignoring_ctrl_c(*args, timeout):
    """`python args...` started with SIGINT ignored, in a process group of its own that is ended
    with everything it started should it not finish in time."""
    child = subprocess.Popen(
        [sys.executable, *args],
        cwd=ROOT,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        preexec_fn=ignoring_ctrl_c,
        start_new_session=True,
    )
    try:
        out, _ = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        out = f"no end after {timeout} s"
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:  # the group ended with the child
            pass
        child.wait()
    return child.returncode, out


@pytest.mark.linux_only("a signal left ignored across exec, as POSIX shells start background jobs")
def test_the_signal_tests_pass_when_the_run_starts_with_ctrl_c_ignored():
    code = "import signal; print(signal.getsignal(signal.SIGINT) == signal.SIG_IGN)"
    assert run_ignoring_ctrl_c("-c", code, timeout=60) == (0, "True\n")
    status, out = run_ignoring_ctrl_c(
        "-m", "pytest", "-q", "-p", "no:cacheprovider", "-o", "timeout=120", *SIGNAL_TESTS, timeout=300
    )
    assert status == 0 and "2 passed" in out.splitlines()[-1], out[-3000:]
