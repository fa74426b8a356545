"""quorvane_stats.sessions: the simulator's sessions in bulk, session for session the same as the
transcription's on the same draws, whatever the number of threads."""

import math
import random
import signal
import subprocess
import sys
import time

import pytest

import transcription
from leakcheck import assert_no_leak

quorvane_stats = pytest.importorskip("quorvane_stats")

OUTCOMES = {1: "yes", 0: "no", -1: None}


def transcribed(amounts, count, seed):
    """The transcription's sessions, session i drawing from `random.seed((seed << 32) + i)`: the
    result, final balance, spins and the total staked, summed in cents."""
    results = []
    for i in range(count):
        transcription.random = random.Random((seed << 32) + i)
        result, balance, stakes = transcription.session(*amounts)
        results.append((result, balance, len(stakes), sum(round(stake * 100) for stake in stakes) / 100))
    return results


@pytest.fixture(autouse=True)
def restore_random():
    yield
    transcription.random = random


@pytest.mark.parametrize(
    "amounts, seed",
    [
        ((1, 100, 10, 50), 1),
        ((0.1, 100, 10, 50), 0),  # seed 0: a key of one word for the first session
        ((0.03, 20, 5, 19.99), 4294967295),
        ((5, 100, 10, 50), 12345),
        ((0.25, 100.5, 7.77, 33.33), 99),  # credits with divisions that round
        ((2, 10, 1000, 9), 3),  # loss limit near the balance: short sessions that lose
    ],
)
def test_sessions_are_the_transcriptions_sessions(amounts, seed):
    count = 150
    outcomes, balances, spins, staked = quorvane_stats.sessions(*amounts, count, seed)
    expected = transcribed(amounts, count, seed)
    got = [(OUTCOMES[o], b, s, t) for o, b, s, t in zip(outcomes, balances, spins, staked)]
    assert got == expected
    # Both results occur in these sets, and a final balance is a double like the host's.
    assert {e[0] for e in expected} <= {"yes", "no"}
    assert all(type(b) is float for b in balances)


def test_results_do_not_depend_on_the_threads():
    amounts = (0.1, 100, 10, 50)
    runs = [quorvane_stats.sessions(*amounts, 3001, 5, threads=threads) for threads in (1, 2, 3, 8, 0)]
    assert all(run == runs[0] for run in runs[1:])
    # A shorter run is the start of a longer one: session i depends on the seed and i only.
    shorter = quorvane_stats.sessions(*amounts, 100, 5, threads=2)
    assert [list(column) for column in shorter] == [list(column[:100]) for column in runs[0]]
    # Another seed, other sessions.
    assert quorvane_stats.sessions(*amounts, 100, 6)[1] != shorter[1]


def test_results_are_arrays_one_entry_a_session():
    outcomes, balances, spins, staked = quorvane_stats.sessions(1, 100, 10, 50, 10, 1)
    assert [a.typecode for a in (outcomes, balances, spins, staked)] == ["b", "d", "q", "d"]
    assert len(outcomes) == len(balances) == len(spins) == len(staked) == 10
    assert all(s > 0 for s in spins) and all(t >= s for s, t in zip(spins, staked))
    assert [len(a) for a in quorvane_stats.sessions(1, 100, 10, 50, 0, 1)] == [0, 0, 0, 0]


@pytest.mark.parametrize(
    "arguments, error, text",
    [
        ((0, 100, 10, 50, 10, 1), ValueError, "base_unit must be finite, at least 0.005"),
        ((0.004, 100, 10, 50, 10, 1), ValueError, "base_unit must be finite"),  # rounds to a stake of 0
        ((1, -100, 10, 50, 10, 1), ValueError, "initial_balance must be finite"),
        ((1, 100, math.inf, 50, 10, 1), ValueError, "goal must be finite"),
        ((1, 100, 10, math.nan, 10, 1), ValueError, "max_loss must be finite"),
        ((1, 2.0**40, 10, 50, 10, 1), ValueError, "initial_balance must be finite"),
        ((1, 10**400, 10, 50, 10, 1), OverflowError, "int too large"),
        (("1", 100, 10, 50, 10, 1), TypeError, "base_unit must be an int or a float, not str"),
        ((1, 100, 10, 50, -1, 1), ValueError, "count must be between 0 and 2**32"),
        ((1, 100, 10, 50, 10, -1), ValueError, "seed must be between 0 and 2**32 - 1"),
        ((1, 100, 10, 50, 10, 2**32), ValueError, "seed must be between 0 and 2**32 - 1"),
        ((1, 100, 10, 50, 10, 1, -1), ValueError, "threads must be 0"),
        ((1, 100, 10, 50, 10), TypeError, "required argument 'seed'"),
    ],
)
def test_refused_arguments(arguments, error, text):
    with pytest.raises(error, match=text.replace("*", r"\*").replace(".", r"\.")) as raised:
        quorvane_stats.sessions(*arguments)
    assert raised.traceback[-1].name == "quorvane_stats.sessions"


@pytest.mark.parametrize(
    "arguments, raises",
    [((0.5, 100, 10, 50, 40, 3), None), ((0, 100, 10, 50, 40, 3), ValueError), (("1", 1, 1, 1, 1, 1), TypeError)],
)
def test_calls_leak_nothing(arguments, raises):
    def one_call():
        if raises is None:
            quorvane_stats.sessions(*arguments)
        else:
            with pytest.raises(raises):
                quorvane_stats.sessions(*arguments)

    assert_no_leak(one_call, calls=50)


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT, as Ctrl+C does on a POSIX terminal")
def test_ctrl_c_stops_even_endless_sessions():
    # Stakes of a cent against a loss limit of 10^9: a million spins a session, for hours.
    code = (
        "import sys, quorvane_stats\n"
        "print('playing', flush=True)\n"
        "try:\n"
        "    quorvane_stats.sessions(0.01, 10**9, 10**9, 10**9, 100000, 1, threads=2)\n"
        "except KeyboardInterrupt as error:\n"
        "    print('interrupted at', error.__traceback__.tb_next.tb_frame.f_code.co_name)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "playing\n"
        time.sleep(1)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)
    finally:
        child.kill()
    assert (child.returncode, out) == (0, "interrupted at quorvane_stats.sessions\n")
