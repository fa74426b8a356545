"""The session simulator against the plain transcription: results, draws and the generator's state.

Every comparison seeds the host's shared generator, runs the engine, then reseeds and runs the
transcription (tests/transcription.py), and asserts equal results and an equal generator state
afterwards. Plain ints and floats take the native road; everything else the host road.
"""

import gc
import math
import random
import signal
import sys
import traceback

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import transcription


def run_sessions(simulator, args, seed, sessions):
    random.seed(seed)
    results = [simulator(*args) for _ in range(sessions)]
    return results, random.getstate()


def assert_same_as_transcription(quorvane, args, seeds, sessions):
    for seed in seeds:
        engine = run_sessions(quorvane.Quorvane_Simulator, args, seed, sessions)
        oracle = run_sessions(transcription.Quorvane_Simulator, args, seed, sessions)
        assert engine[0] == oracle[0], f"seed {seed}"
        assert engine[1] == oracle[1], f"generator state after seed {seed}"


# (base unit, initial balance, goal, max loss), sessions per seed. Together they reach levels
# beyond 90, stakes of zero, fractional units that round unevenly, ints and mixed types.
NATURAL = [
    ((1, 100, 50, 100), 200),
    ((0.1, 100, 10, 50), 150),
    ((0.03, 20, 5, 19.99), 100),
    ((0.333, 50, 20, 40), 200),
    ((1, 1000, 500, 1000), 40),  # long sessions, level 29
    ((5, 1000, 300, 900), 200),  # ints throughout
    ((1, 100.5, 50, 100), 200),  # int and float mixed
    ((0.01, 100, 1, 99.99), 150),  # level 92: past the table of stakes
    ((0.006, 10, 1, 5), 100),  # stakes of 0.01, 0.01, 0.02, 0.03: several levels round alike
    ((0.07, 33.33, 7.77, 30), 150),
    ((2.5, 100.75, 30.5, 80.25), 200),
    ((1, 100, -5, 50), 3),  # no spin: "yes"
    ((1, 100, 10, 0.5), 3),  # no spin: "no"
    ((2**36, 2**36, 2**36, 2**36), 50),  # the largest plain amounts
    # Balances whose hundredths tie with a limit's while the host's doubles do not.
    ((0.1, 0.3, 0.6, 0.7), 100),  # balance - stake against initial balance - max loss
    ((0.1, 1.1, 0.2, 0.6), 100),
    ((0.1, 0.3, 1.1, 0.2), 100),  # balance against initial balance + goal
]


@pytest.mark.parametrize("args, sessions", NATURAL, ids=[str(args) for args, _ in NATURAL])
def test_natural_sessions_equal_the_transcription(quorvane, args, sessions):
    assert_same_as_transcription(quorvane, args, seeds=range(4), sessions=sessions)


# Amounts in whole or odd hundredths, small enough that sessions keep meeting their limits.
amounts = st.one_of(
    st.integers(1, 4000).map(lambda cents: cents / 100),
    st.floats(0.005, 40, allow_nan=False, allow_infinity=False),
    st.integers(1, 40),
)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(base_unit=amounts, initial_balance=amounts, goal=amounts, max_loss=amounts, seed=st.integers(0, 2**32))
def test_natural_sessions_near_their_limits_equal_the_transcription(
    quorvane, base_unit, initial_balance, goal, max_loss, seed
):
    args = (base_unit, initial_balance, goal, max_loss)
    engine = run_sessions(quorvane.Quorvane_Simulator, args, seed, 60)
    oracle = run_sessions(transcription.Quorvane_Simulator, args, seed, 60)
    assert engine == oracle


def test_natural_sessions_from_every_position_of_the_generator(quorvane):
    # Sessions that start at each position of a block of 624 words, twisting at different draws.
    random.seed(99)
    for _ in range(30):
        random.getrandbits(32 * random.randint(1, 40))
        state = random.getstate()
        engine = [quorvane.Quorvane_Simulator(0.5, 20, 4, 8) for _ in range(5)], random.getstate()
        random.setstate(state)
        oracle = [transcription.Quorvane_Simulator(0.5, 20, 4, 8) for _ in range(5)], random.getstate()
        assert engine == oracle


class CountingFloat(float):
    rounds = 0

    def __round__(self, ndigits=None):
        CountingFloat.rounds += 1
        return float.__round__(self, ndigits)


class Big(int):
    pass


# Arguments that the native road cannot prove identical: they go through host objects.
HOST_ROAD = [
    (True, 100, 10, 20),
    (1, 2**60, 30, 40),  # integers beyond 2**53: exact host arithmetic
    (1, 2**40, 30, 40),  # beyond the native bound
    (Big(1), 100, Big(10), 20),
    (CountingFloat(0.5), 20, 4, 8),
    (1, 100, 10, math.inf),
    (1, math.inf, 10, 50),
    (1, 100, math.inf, 30),
    (1, 100, math.nan, 50),  # neither test holds after the loop: None
    (0.5, 20, 4, 8.0),  # plain, for contrast
]


@pytest.mark.parametrize("args", HOST_ROAD, ids=[repr(args) for args in HOST_ROAD])
def test_other_arguments_equal_the_transcription(quorvane, args):
    assert_same_as_transcription(quorvane, args, seeds=range(2), sessions=20)


def test_subclass_methods_are_honoured_like_the_transcriptions(quorvane):
    args = (CountingFloat(0.25), CountingFloat(20), 4, 8)
    counts = []
    for simulator in (quorvane.Quorvane_Simulator, transcription.Quorvane_Simulator):
        CountingFloat.rounds = 0
        run_sessions(simulator, args, 5, 10)
        counts.append(CountingFloat.rounds)
    assert counts[0] == counts[1] > 0


class ScriptedRandom:
    """Stands in for the `random` module: answers randint from a script and records the calls."""

    def __init__(self, draws):
        self.draws = list(draws)
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        return self.draws.pop(0)


# The worked sessions: (arguments, draws, result, draws taken).
WORKED = [
    ((1, 100, 5, 50), [5, 12, 0, 20, 31], "yes", 5),  # 99, 97, 94, 95.0, 105.0
    ((1, 100, 10, 20), [1] * 10, "no", 5),  # 80 - 13 is below 80
    ((0.5, 20, 10, 5), [1, 2, 3], "no", 3),  # 17.0 - 2.5 is below 15
    ((1, 100, 0, 50), [], "yes", 0),
    ((1, 100, -3, 50), [], "yes", 0),
    ((1, 100, 10, 0.5), [], "no", 0),
    ((1, 100, 0, 0.5), [], "yes", 0),
    ((1, 100, 7, 50), [0, 0, 0, 20, 20, 19, 31], "yes", 7),  # zero loses; level 4 held until 100 is back
]


@pytest.mark.parametrize("args, draws, result, taken", WORKED)
def test_worked_sessions_with_scripted_draws(quorvane, monkeypatch, args, draws, result, taken):
    for module in (quorvane, transcription):
        scripted = ScriptedRandom(draws)
        monkeypatch.setattr(module, "random", scripted)
        assert module.Quorvane_Simulator(*args) == result
        assert scripted.calls == [(0, 36)] * taken


def untemper(y):
    """The generator word whose tempered output is y."""

    def undo_right(y, shift):
        x = y
        for _ in range(32 // shift + 1):
            x = y ^ (x >> shift)
        return x

    def undo_left(y, shift, mask):
        x = y
        for _ in range(32 // shift + 1):
            x = y ^ ((x << shift) & mask & 0xFFFFFFFF)
        return x

    return undo_right(undo_left(undo_left(undo_right(y, 18), 15, 0xEFC60000), 7, 0x9D2C5680), 11)


def state_drawing(draws):
    """A generator state whose `randint(0, 36)` gives `draws`, each after one refused word
    (its six bits are 37 or more), then anything."""
    words = []
    for number in draws:
        words += [untemper((50 << 26) | 12345), untemper((number << 26) | 67890)]
    filler = random.Random(len(draws))
    words += [filler.getrandbits(32) for _ in range(624 - len(words))]
    return (3, tuple(words) + (0,), None)


@pytest.mark.parametrize("args, draws, result, taken", WORKED)
def test_worked_sessions_on_the_native_road(quorvane, args, draws, result, taken):
    random.setstate(state_drawing(draws))
    assert [random.randint(0, 36) for _ in draws] == draws  # the crafted state draws the script
    random.setstate(state_drawing(draws))
    assert quorvane.Quorvane_Simulator(*args) == result
    assert random.getstate()[1][-1] == 2 * taken  # the position after the last accepted word


def test_deep_levels_with_scripted_draws(quorvane, monkeypatch):
    # Runs of losses up to level 14, each ended by a win on a single-corner, a double-corner and
    # a plain number of the half, at every level class.
    draws = []
    for losses in range(16):
        for win in (31, 35, 19, 20, 25):
            draws += [7] * losses + [win]
    draws *= 3
    for args in [(0.07, 400, 50, 390), (3, 10000, 900, 9000), (0.333, 2000, 100, 1999.99)]:
        results = []
        for module in (quorvane, transcription):
            scripted = ScriptedRandom(draws)
            monkeypatch.setattr(module, "random", scripted)
            results.append((module.Quorvane_Simulator(*args), len(scripted.calls)))
        assert results[0] == results[1]


def test_a_replaced_randint_of_the_random_module_is_called_for_each_spin(quorvane, monkeypatch):
    calls = []
    real_randint = random.randint

    def randint(a, b):
        calls.append((a, b))
        return real_randint(a, b)

    monkeypatch.setattr(random, "randint", randint)
    engine = run_sessions(quorvane.Quorvane_Simulator, (0.5, 20, 4, 8), 3, 10)
    spins = len(calls)
    oracle = run_sessions(transcription.Quorvane_Simulator, (0.5, 20, 4, 8), 3, 10)
    assert engine == oracle and spins > 0 and len(calls) == 2 * spins


@pytest.mark.parametrize("args", [("1", 100, 10, 20), (1, None, 10, 20), (1, 100, 10, "20"), (1, 100, [], 20)])
def test_arguments_the_host_cannot_compute_with_raise_its_error(quorvane, args):
    with pytest.raises(TypeError) as engine:
        quorvane.Quorvane_Simulator(*args)
    with pytest.raises(TypeError) as oracle:
        transcription.Quorvane_Simulator(*args)
    assert str(engine.value) == str(oracle.value)
    entry = traceback.extract_tb(engine.value.__traceback__)[-1]
    assert entry.name == "Quorvane.Quorvane_Simulator" and entry.filename.startswith(("engine/", "common/"))


@pytest.mark.linux_only("a timer signal (SIGALRM) interrupts the native loop; Windows has none")
def test_an_endless_session_can_be_interrupted_and_keeps_its_draws(quorvane):
    # Sessions of cents over the largest plain amounts (about 0.2 s each from seed 1), interrupted
    # every 20 ms until an interruption lands inside one: where the first lands is the scheduler's.
    class Interrupted(Exception):
        pass

    def interrupt(signum, frame):
        raise Interrupted

    def entries(error):
        return [entry.name for entry in traceback.extract_tb(error.__traceback__)]

    random.seed(1)
    before = random.getstate()
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
        while True:
            try:
                quorvane.Quorvane_Simulator(0.01, 2**36, 2**36, 2**36)
            except Interrupted as error:
                if "Quorvane.Quorvane_Simulator" in entries(error):
                    caught = error
                    break
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert entries(caught)[-2:] == ["Quorvane.Quorvane_Simulator", "interrupt"]
    assert random.getstate() != before


@pytest.mark.parametrize("args", [(0.5, 20, 4, 8), (True, 20, 4, 8)], ids=["native road", "host road"])
def test_repeated_sessions_do_not_leak(quorvane, args):
    random.seed(2)

    def blocks_after(calls):
        for _ in range(calls):
            quorvane.Quorvane_Simulator(*args)
        gc.collect()
        return sys.getallocatedblocks()

    blocks_after(50)
    first = blocks_after(200)
    assert blocks_after(1000) - first < 20
