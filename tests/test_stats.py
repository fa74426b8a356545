"""quorvane_stats.sessions: the simulator's sessions in bulk, session for session the same as the
transcription's on the same draws, whatever the number of threads; quorvane_stats.configured: the
live session's rules in bulk, session for session the same as `Quorvane_Strategy` on the simulated
table."""

import itertools
import math
import os
import random
import re
import subprocess
import sys
import tempfile

import pytest

import transcription
from conftest import ROOT, interrupted_call, report_sender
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


def test_a_replaced_array_module_giving_short_buffers_is_an_error_not_a_crash(monkeypatch):
    import array

    class Short:
        """array.array as host code could replace it: every repeat gives two items."""

        def __init__(self, typecode, items):
            self.typecode = typecode

        def __mul__(self, count):
            return array.array(self.typecode, [0, 0])

        def __getitem__(self, index):  # a sequence to the C API, so that its repeat is `*`
            return 0

    monkeypatch.setitem(sys.modules, "array", type(sys)("array"))
    sys.modules["array"].array = Short
    for call in (lambda: quorvane_stats.sessions(1, 100, 10, 50, 1000, 1, threads=1),
                 lambda: quorvane_stats.configured(1, 100, 10, 50, 1000, 1, threads=1)):  # fmt: skip
        with pytest.raises(SystemError, match="array.array gave a buffer of another size than asked"):
            call()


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
        ((1, 100, 10, 50, -1, 1), ValueError, "count must be between 0 and 2**22"),
        # Every result is held until the call returns: a count beyond the limit is refused before
        # anything is allocated (2**32 sessions once took 100 GiB up front).
        ((1, 100, 10, 50, 2**22 + 1, 1), ValueError, "count must be between 0 and 2**22"),
        ((1, 100, 10, 50, 2**32, 1), ValueError, "count must be between 0 and 2**22"),
        ((1, 100, 10, 50, 10, -1), ValueError, "seed must be between 0 and 2**32 - 1"),
        ((1, 100, 10, 50, 10, 2**32), ValueError, "seed must be between 0 and 2**32 - 1"),
        # Each call starts at most 256 threads (2**22 sessions once asked for 65536).
        ((1, 100, 10, 50, 10, 1, -1), ValueError, "threads must be 0 (every core) or 1 to 256"),
        ((1, 100, 10, 50, 2**22, 1, 257), ValueError, "threads must be 0 (every core) or 1 to 256"),
        ((1, 100, 10, 50, 2**22, 1, 10**6), ValueError, "threads must be 0 (every core) or 1 to 256"),
        ((1, 100, 10, 50, 10, 1, 2**70), ValueError, "threads must be 0 (every core) or 1 to 256"),
        ((1, 100, 10, 50, 2**70, 1), ValueError, "count must be between 0 and 2**22"),
        ((1, 100, 10, 50, 10, -(2**70)), ValueError, "seed must be between 0 and 2**32 - 1"),
        # A bool is no amount, count, seed or number of threads.
        ((True, 100, 10, 50, 10, 1), TypeError, "base_unit must be an int or a float, not bool"),
        ((1, 100, 10, True, 10, 1), TypeError, "max_loss must be an int or a float, not bool"),
        ((1, 100, 10, 50, True, 1), TypeError, "count must be an int, not bool"),
        ((1, 100, 10, 50, 10, False), TypeError, "seed must be an int, not bool"),
        ((1, 100, 10, 50, 10, 1, True), TypeError, "threads must be an int, not bool"),
        ((1, 100, 10, 50, 10.0, 1), TypeError, "count must be an int, not float"),
        ((1, 100, 10, 50, 10), TypeError, "required argument 'seed'"),
    ],
)
def test_refused_arguments(arguments, error, text):
    with pytest.raises(error, match=re.escape(text)) as raised:
        quorvane_stats.sessions(*arguments)
    assert raised.traceback[-1].name == "quorvane_stats.sessions"


class FloatSaysHalf(int):
    """An int whose `__float__` lies: the module takes its value, as the host's arithmetic does."""

    def __float__(self):
        return 0.5


class FloatSubclassSaysHalf(float):
    def __float__(self):
        return 0.5


@pytest.mark.parametrize("number", [FloatSaysHalf, FloatSubclassSaysHalf], ids=lambda t: t.__name__)
def test_amounts_are_taken_by_value(number):
    plain = (1, 100, 10, 50)
    for at in range(4):
        amounts = plain[:at] + (number(plain[at]),) + plain[at + 1 :]
        assert quorvane_stats.sessions(*amounts, 50, 2) == quorvane_stats.sessions(*plain, 50, 2), at
        assert quorvane_stats.configured(*amounts, 50, 2) == quorvane_stats.configured(*plain, 50, 2), at
    # The table's limits too: a corner limit of 4, not 0.5.
    limits = [1, 2, 3, 4, 5, 6]
    assert quorvane_stats.configured(*plain, 50, 2, limits=limits[:3] + [number(4)] + limits[4:]) == (
        quorvane_stats.configured(*plain, 50, 2, limits=limits)
    )


# A call under a memory limit that leaves room for a few threads' stacks (8 MiB each) or for none.
UNDER_A_MEMORY_LIMIT = """
import array, resource, sys
import quorvane_stats

def virtual_size():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))

resource.setrlimit(resource.RLIMIT_AS, (virtual_size() + (int(sys.argv[1]) << 20), resource.RLIM_INFINITY))
results = []
for threads in (10**6, 256):
    try:
        results.append(quorvane_stats.sessions(1, 100, 10, 50, 2**14, 1, threads=threads))
    except Exception as error:
        results.append(f"{type(error).__name__}: {error}")
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
expected = quorvane_stats.sessions(1, 100, 10, 50, 2**14, 1, threads=1)
print([result == expected or result for result in results])
"""


def stack_of_8_mib():
    import resource

    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    resource.setrlimit(resource.RLIMIT_STACK, (8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard), hard))


@pytest.mark.linux_only("a memory limit set with resource.setrlimit")
@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="AddressSanitizer reserves more than any memory limit")
@pytest.mark.parametrize(
    "room_mib, played",
    [
        (64, True),  # a few threads start, and play every session
        (4, "RuntimeError: can't start a thread"),
    ],
)
def test_threads_under_a_memory_limit(room_mib, played):
    """No call starts thousands of threads, and a thread the system refuses is no fault of the
    module's (it once ended in SystemError): the threads that started play the sessions."""
    completed = subprocess.run(
        [sys.executable, "-c", UNDER_A_MEMORY_LIMIT, str(room_mib)],
        capture_output=True,
        text=True,
        timeout=120,
        preexec_fn=stack_of_8_mib,
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == repr(["ValueError: threads must be 0 (every core) or 1 to 256", played]) + "\n"


@pytest.mark.parametrize(
    "function, columns, bytes_a_session",
    [("sessions", 4, 25), ("configured", 7, 42)],
)
def test_memory_a_session(function, columns, bytes_a_session):
    """What a call holds for each session, as docs/figures.md and count_limit's comment say."""
    import tracemalloc

    count = 2**16
    tracemalloc.start()
    try:
        results = getattr(quorvane_stats, function)(1, 100, 10, 50, count, 3)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert len(results) == columns
    assert sum(len(column) * column.itemsize for column in results) == bytes_a_session * count
    assert bytes_a_session * count <= peak < bytes_a_session * count + 64 * 1024
    assert f"{bytes_a_session} bytes a session" in (ROOT / "docs" / "figures.md").read_text()


@pytest.mark.parametrize(
    "function, arguments, raises",
    [
        ("sessions", (0.5, 100, 10, 50, 40, 3), None),
        ("sessions", (0, 100, 10, 50, 40, 3), ValueError),
        ("sessions", ("1", 1, 1, 1, 1, 1), TypeError),
        ("configured", (0.5, 100, 10, 50, 40, 3), None),
        ("configured", (0.5, 100, 10, 50, 0, 3), None),  # empty arrays
        ("configured", (0.5, 100, 10, 50, 40, 2**32), ValueError),
        ("draws", (__import__("array").array("q", [3, 0, 5]), 3), None),
        ("draws", (__import__("array").array("d", [3.0]), 3), TypeError),  # refused with the buffer held
    ],
)
def test_calls_leak_nothing(function, arguments, raises):
    call = getattr(quorvane_stats, function)

    def one_call():
        if raises is None:
            call(*arguments)
        else:
            with pytest.raises(raises):
                call(*arguments)

    assert_no_leak(one_call, calls=50)


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT, as Ctrl+C does on a POSIX terminal")
def test_ctrl_c_stops_even_endless_sessions():
    # Stakes of a cent against a loss limit of 10^9: a million spins a session, for hours.
    call = "quorvane_stats.sessions(0.01, 10**9, 10**9, 10**9, 100000, 1, threads=2)"
    assert interrupted_call(call) == (0, "interrupted at quorvane_stats.sessions\n")


# ---- The configured rules against the live session on the simulated table -------------------------

NEVER = 9999999999999999999
OUTCOME_CODES = {"Won": 1, "Lost": 0, "Tied": -1, "Table Limit": -2}


def live_sessions(table, amounts, settings, count, seed):
    """`Quorvane_Strategy` on the simulated table, session k on a table seeded with (seed << 32) + k,
    its pauses skipped: per session the outcome, the record's final balance, the spins played, the
    total the table took, the table's account and whether the table refused a chip."""
    import Quorvane
    import Spinwright

    sys.path.insert(0, str(ROOT / "demo"))
    try:
        import report
    finally:
        sys.path.remove(str(ROOT / "demo"))

    results = []
    saved_time, saved_options = Quorvane.time, Spinwright.configure()
    Quorvane.time = report.figures.SkippedWaits()
    try:
        with report_sender(Quorvane, "stats@test.invalid"), tempfile.TemporaryDirectory() as data_dir:
            for k in range(count):
                Spinwright.configure(
                    seed=(seed << 32) + k, warp=True, data_dir=data_dir, account=amounts[1], verbose=False
                )
                Quorvane.Quorvane_Strategy("Test", table, "USD", *amounts, list(settings), "", 1, False)
                record = Spinwright.records[-1]
                state = Spinwright.table_state("Test", table)
                played = [r for r in state.history if r.stakes]
                staked = sum(sum(r.stakes.values()) for r in played) / 100
                account = Spinwright.account("Test", table)
                results.append(
                    (OUTCOME_CODES[record[7]], record[6], len(played), staked, account, int(bool(state.rejected)))
                )
    finally:
        Quorvane.time = saved_time
        Spinwright.configure(**saved_options)
    return results


def native_sessions(table, amounts, settings, count, seed, threads=0):
    import casino_table

    table_setup = casino_table.TABLES[table]
    columns = quorvane_stats.configured(
        *amounts,
        count,
        seed,
        half=settings[0],
        switch=None if settings[1] == NEVER else settings[1],
        conservative=settings[2] == "Conservative",
        la_partage=table_setup.la_partage,
        limits=list(table_setup.limits),
        threads=threads,
    )
    return list(zip(*(list(column) for column in columns[:6])))


def configured_cases():
    """Every half, switch (1, 2, 5, never), mode and table: French (la partage), Speed (none) and
    Micro (a corner limit of 1 that the loss limit lets the ladder reach); the base units of each
    table taken in turn. A few cases run in every mode of the suite, the others with the slow ones."""
    import casino_table

    cases = []
    for n, (table, half, switch, mode) in enumerate(
        itertools.product(
            ("French Roulette", "Speed Roulette", "Micro Roulette"),
            ("low", "high"),
            (1, 2, 5, NEVER),
            ("Conservative", "Normal"),
        )
    ):
        units = casino_table.TABLES[table].base_units
        unit = units[n % len(units)]
        amounts = (
            (unit, 100, 10, 90) if table == "Micro Roulette" else (unit, 100, 10 if n % 3 else 25, 50 + 10 * (n % 4))
        )
        marks = () if n % 8 == 0 else (pytest.mark.slow,)
        cases.append(
            pytest.param(table, amounts, [half, switch, mode], id=f"{table}-{half}-{switch}-{mode}-{unit}", marks=marks)
        )
    return cases


@pytest.mark.parametrize("table, amounts, settings", configured_cases())
def test_configured_sessions_are_the_live_sessions_on_the_table(table, amounts, settings):
    count, seed = 200, 11
    live = live_sessions(table, amounts, settings, count, seed)
    native = native_sessions(table, amounts, settings, count, seed)
    differing = [(k, a, b) for k, (a, b) in enumerate(zip(live, native)) if a != b]
    assert differing == []
    assert {outcome for outcome, *_ in live} >= ({1, -2} if table == "Micro Roulette" else {0, 1})


def test_configured_rules_fixture_reaches_every_rule():
    """The fixture above plays every rule: a Conservative stake reduction, a switch of half, a la
    partage refund and the table limit show as sessions that differ once the rule is left out."""
    amounts, count, seed = (1, 100, 10, 90), 300, 11
    base = native_sessions("French Roulette", amounts, ["low", 2, "Conservative"], count, seed)
    for changed in (
        native_sessions("French Roulette", amounts, ["low", 2, "Normal"], count, seed),
        native_sessions("French Roulette", amounts, ["low", NEVER, "Conservative"], count, seed),
        native_sessions("Speed Roulette", amounts, ["low", 2, "Conservative"], count, seed),
    ):
        assert changed != base
    micro = native_sessions("Micro Roulette", amounts, ["low", 2, "Conservative"], count, seed)
    assert -2 in {outcome for outcome, *_ in micro}


def test_configured_results_do_not_depend_on_the_threads():
    settings = ["high", 2, "Conservative"]
    runs = [native_sessions("French Roulette", (0.5, 100, 10, 50), settings, 2000, 3, threads) for threads in (1, 2, 5)]
    assert runs[0] == runs[1] == runs[2]


# The rules' arguments, refused alike by `configured` and `exact`: (keywords, error, message).
RULE_REFUSALS = [
    ({"half": "middle"}, ValueError, "half must be 'low' or 'high'"),
    ({"switch": "2"}, TypeError, "switch must be an int or None"),
    ({"switch": True}, TypeError, r"switch must be an int or None \(never\), not bool"),
    ({"switch": 0}, ValueError, r"switch must be a positive int or None \(never\), not 0"),
    ({"switch": -2}, ValueError, "not -2"),
    ({"switch": -(2**70)}, ValueError, "switch must be a positive int"),
    # The modes are bools, not any object's truth.
    ({"conservative": "no"}, TypeError, "conservative must be a bool, not str"),
    ({"conservative": 1}, TypeError, "conservative must be a bool, not int"),
    ({"la_partage": None}, TypeError, "la_partage must be a bool, not NoneType"),
    ({"limits": [1, 2, 3, True, 5, 6]}, TypeError, "limits must be six real numbers.*limit 3 is bool"),
    ({"limits": [1, 2, 3, "4", 5, 6]}, TypeError, "limits must be six real numbers.*limit 3 is str"),
    ({"limits": [1, 2, 3]}, ValueError, "limits must hold six numbers, as the table reports them, not 3"),
    ({"limits": list(range(7))}, ValueError, "limits must hold six numbers, as the table reports them, not 7"),
    ({"limits": [1, 2, 3, -4, 5, 6]}, ValueError, "limits must not be negative; limit 3 is -4"),
    ({"limits": [1, 2, 3, 4, 5, math.nan]}, ValueError, "limits must not be NaN; limit 5 is nan"),
    ({"limits": [1, 2, 3, 4, 5, -math.nan]}, ValueError, "limits must not be NaN"),
    # Text and bytes are sequences of six, but of characters or of small ints.
    ({"limits": b"abcdef"}, TypeError, "limits must be a sequence of six real numbers or None, not bytes"),
    ({"limits": bytearray(6)}, TypeError, "not bytearray"),
    ({"limits": "123456"}, TypeError, "not str"),
    ({"limits": memoryview(bytes(6))}, TypeError, "not memoryview"),
    ({"limits": 6}, TypeError, "not int"),
    ({"colour": 1}, TypeError, "colour"),
]


@pytest.mark.parametrize("function", ["configured", "exact"])
@pytest.mark.parametrize("keywords, error, text", RULE_REFUSALS)
def test_refused_rule_arguments(function, keywords, error, text):
    arguments = (1, 100, 10, 50, 10, 1) if function == "configured" else (1, 100, 10, 50)
    with pytest.raises(error, match=text) as raised:
        getattr(quorvane_stats, function)(*arguments, **keywords)
    assert raised.traceback[-1].name == f"quorvane_stats.{function}"


@pytest.mark.parametrize(
    "keywords, error, text",
    [
        ({"threads": True}, TypeError, "threads must be an int, not bool"),
        ({"threads": 300}, ValueError, r"threads must be 0 \(every core\) or 1 to 256"),
    ],
)
def test_configured_refused_arguments(keywords, error, text):
    with pytest.raises(error, match=text) as raised:
        quorvane_stats.configured(1, 100, 10, 50, 10, 1, **keywords)
    assert raised.traceback[-1].name == "quorvane_stats.configured"
