"""The host's shared generator as the simulator, the estimate and the search draw from it.

The untouched generator is stepped where it stands: another thread, a signal handler or a patch
sees the engine's draws and is seen by them exactly as with the host's own `random.randint`.
Which road a call took shows in the Python functions it called: none in place, `randint` on the
host road.
"""

import _thread
import contextlib
import operator
import os
import random
import signal
import sys
import threading
import time

import pytest

import transcription
from conftest import ROOT, run_python

# A long session: stakes of a cent against amounts of 2^36 (about 0.2 s from seed 1).
LONG = (0.01, 2**36, 2**36, 2**36)
ROAD_MARKS = {"randint", "replaced", "getstate", "setstate"}


def python_calls(function, *args):
    """`function(*args)` and the names of the generator's Python methods that it called."""
    names = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_name in ROAD_MARKS:
            names.append(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        result = function(*args)
    finally:
        sys.setprofile(None)
    return result, set(names)


def same_as_transcription(quorvane, args, seeds=range(3), sessions=30):
    for seed in seeds:
        outcomes = []
        for simulator in (quorvane.Quorvane_Simulator, transcription.Quorvane_Simulator):
            random.seed(seed)
            outcomes.append(([simulator(*args) for _ in range(sessions)], random.getstate()))
        assert outcomes[0] == outcomes[1], f"seed {seed}"


def test_the_untouched_generator_is_stepped_in_place(quorvane):
    random.seed(3)
    _, names = python_calls(quorvane.Quorvane_Simulator, 1, 100, 50, 100)
    assert names == set()
    same_as_transcription(quorvane, (1, 100, 50, 100))


# ---- Threads ------------------------------------------------------------------------------------


@contextlib.contextmanager
def switch_interval(seconds):
    previous = sys.getswitchinterval()
    sys.setswitchinterval(seconds)
    try:
        yield
    finally:
        sys.setswitchinterval(previous)


class Replay:
    """The words of the generator from `seed` on, less those another thread drew (`taken`, in
    order), handed out as `randint(0, 36)` draws; it records the stream positions of both."""

    def __init__(self, seed, taken):
        self.stream = random.Random(seed)
        self.taken = taken
        self.taken_at = []
        self.given_at = []
        self.position = 0

    def next_word(self):
        while True:
            word = self.stream.getrandbits(32)
            self.position += 1
            if len(self.taken_at) < len(self.taken) and word == self.taken[len(self.taken_at)]:
                self.taken_at.append(self.position)
            else:
                self.given_at.append(self.position)
                return word

    def randint(self, a, b):
        assert (a, b) == (0, 36)
        while True:
            value = self.next_word() >> 26
            if value < 37:
                return value


class HostCodeKey(str):
    """A dictionary key that runs `hook` whenever a look-up compares it with another key: with
    the hash of `name`, every look-up of `name` in its dictionary does."""

    def __new__(cls, text, name, hook):
        key = super().__new__(cls, text)
        key.name, key.hook = name, hook
        return key

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.hook()
        return str.__eq__(self, other)


@contextlib.contextmanager
def key_in_namespace(quorvane, hook, name="Quorvane_Simulator"):
    """The namespace's `name` under a key that runs `hook` at each look-up: the estimate looks its
    simulator up after each pause, and the natural road `random` at each pause."""
    namespace = vars(quorvane)
    value = namespace.pop(name)
    key = HostCodeKey(name, name, hook)
    namespace[key] = value
    try:
        yield
    finally:
        key.hook = lambda: None
        del namespace[name]
        namespace[name] = value


@contextlib.contextmanager
def key_in_generator(quorvane, hook):
    """A key in the generator's own attributes with the hash of "randint", which the check for a
    shadowing attribute compares after each pause."""
    attributes = vars(random._inst)
    key = HostCodeKey("not randint", "randint", hook)
    attributes[key] = None
    try:
        yield
    finally:
        key.hook = lambda: None
        del attributes[key]


def other_thread_draws(words):
    """A thread that draws 50 words each time the hook it gives is called, while the caller
    waits: when it draws is the caller's choice."""
    wanted, done = threading.Semaphore(0), threading.Semaphore(0)
    stop = []

    def drawing():
        while True:
            wanted.acquire()
            if stop:
                return
            words.extend(random.getrandbits(32) for _ in range(50))
            done.release()

    def hook():
        wanted.release()
        done.acquire()

    def end():
        stop.append(True)
        wanted.release()
        thread.join()

    thread = threading.Thread(target=drawing)
    thread.start()
    return hook, end


def this_thread_draws(words):
    def hook():
        words.extend(random.getrandbits(32) for _ in range(50))

    return hook, lambda: None


@pytest.mark.parametrize(
    "drawer, planted",
    [
        (other_thread_draws, key_in_namespace),
        (this_thread_draws, key_in_namespace),
        (this_thread_draws, key_in_generator),
    ],
    ids=[
        "another thread, at the simulator's look-up",
        "host code at the simulator's look-up",
        "host code at the shadowing check",
    ],
)
def test_host_code_run_during_an_estimate_never_gets_the_same_draws(quorvane, monkeypatch, capsys, drawer, planted):
    args = (1, 20, 5, 10)
    words = []
    hook, end = drawer(words)
    random.seed(5)
    # Pauses within every estimate.
    with switch_interval(1e-6), planted(quorvane, hook):
        try:
            estimates = [quorvane.Quorvane_Percentage(*args) for _ in range(3)]
        finally:
            end()
    state_after = random.getstate()
    assert words

    # Every word went to exactly one of the two: the estimates are those of the words that the
    # host code did not draw, and the host code's words come out of the stream in order.
    replay = Replay(5, words)
    monkeypatch.setattr(transcription, "random", replay)
    spans = []
    for expected in estimates:
        start = len(replay.given_at)
        assert transcription.estimate(*args) == expected
        spans.append((replay.given_at[start], replay.given_at[-1]))
    while len(replay.taken_at) < len(words):
        assert replay.stream.getrandbits(32) == words[len(replay.taken_at)], "a word drawn twice or skipped"
        replay.position += 1
        replay.taken_at.append(replay.position)
    assert replay.stream.getstate() == state_after
    # The host code drew while an estimate was drawing, not only between two.
    assert any(first < at < last for at in replay.taken_at for first, last in spans)


# ---- Signals ------------------------------------------------------------------------------------


class Stop(Exception):
    pass


@contextlib.contextmanager
def alarm(handler, seconds, interval=0.0):
    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, seconds, interval)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


posix_timer = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="a timer signal (SIGALRM) is POSIX-only")


@posix_timer
def test_a_reseed_by_a_signal_handler_that_ends_an_estimate_is_kept(quorvane, capsys):
    def reseed_and_stop(signum, frame):
        random.seed(7)
        raise Stop

    random.seed(1)
    with alarm(reseed_and_stop, 0.05), pytest.raises(Stop):
        quorvane.Quorvane_Percentage(*LONG)
    assert random.getstate() == random.Random(7).getstate()


@posix_timer
@pytest.mark.parametrize("function", ["Quorvane_Simulator", "Quorvane_Percentage"])
def test_draws_after_a_reseed_by_a_signal_handler_go_on_from_it(quorvane, capsys, function):
    signals = []

    def reseed_then_stop(signum, frame):
        signals.append(signum)
        if len(signals) == 1:
            random.seed(7)
        else:
            raise Stop

    random.seed(1)
    # Called again should a call end before the second signal.
    with alarm(reseed_then_stop, 0.02, 0.02), pytest.raises(Stop):
        while True:
            getattr(quorvane, function)(*LONG)
    # The words are those of the generator seeded with 7, a whole number of blocks on.
    words = random.getstate()[1][:624]
    follower = random.Random(7)
    for _ in range(10**6):
        if follower.getstate()[1][:624] == words:
            break
        follower.getrandbits(32 * 624)
    else:
        pytest.fail("the state does not follow the reseed")


@contextlib.contextmanager
def ctrl_c_raises():
    """SIGINT raising KeyboardInterrupt, as the interpreter sets it up unless it started with the
    signal ignored (a background job of a non-interactive shell): set here, not inherited."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


@posix_timer
def test_an_interruption_check_keeps_working_on_the_main_thread(quorvane):
    random.seed(2)
    with ctrl_c_raises(), pytest.raises(KeyboardInterrupt):
        with alarm(lambda signum, frame: signal.raise_signal(signal.SIGINT), 0.05):
            while True:
                quorvane.Quorvane_Simulator(*LONG)


# An interrupt that lands before the call (no entry of the engine's in its traceback) is followed by
# another try, so the outcome does not depend on when the process gets the processor.
PROMPT_INTERRUPTION = """
    import contextlib, io, random, signal, sys, traceback
    import Quorvane

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    sys.setswitchinterval({interval})
    signal.signal(signal.SIGALRM, interrupt)
    while True:
        random.seed(1)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.05)
            with contextlib.redirect_stdout(io.StringIO()):
                {call}
        except KeyboardInterrupt as error:
            if any(entry.name.startswith("Quorvane.") for entry in traceback.extract_tb(error.__traceback__)):
                print("interrupted")
                break
"""


@posix_timer
@pytest.mark.parametrize("interval", [30, 1000])
def test_ctrl_c_is_seen_during_an_estimate_whatever_the_switch_interval(interval):
    # An estimate of sessions this long would take hours. It pauses for other threads once in two
    # switch intervals; the interruption check keeps a clock of its own.
    code = PROMPT_INTERRUPTION.format(interval=interval, call=f"Quorvane.Quorvane_Percentage(*{LONG})")
    assert run_python(code, timeout=300).stdout == "interrupted\n"


# ---- Patches ------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["randint", "randrange", "_randbelow", "getrandbits", "random"])
def test_a_method_replaced_on_the_class_sends_the_simulator_to_the_host_road(quorvane, monkeypatch, name):
    original = getattr(random.Random, name)
    drawn = []

    def replaced(self, *args):
        drawn.append(args)
        return original(self, *args)

    monkeypatch.setattr(random.Random, name, replaced)
    random.seed(4)
    _, names = python_calls(quorvane.Quorvane_Simulator, 1, 100, 50, 100)
    assert names & {"randint", "replaced"}
    # `random.randint` stays bound to the function of the import; the draws go through the rest.
    assert bool(drawn) == (name not in ("randint", "random"))
    same_as_transcription(quorvane, (1, 100, 50, 100))


def test_a_draw_that_the_class_changes_is_honoured(quorvane, monkeypatch):
    original = random.Random.getrandbits
    monkeypatch.setattr(random.Random, "getrandbits", lambda self, k: original(self, k) & 0b11111)
    same_as_transcription(quorvane, (0.1, 100, 10, 50))


def mirrored_randint(self, a, b):
    return a + b - self.randrange(a, b + 1)


def test_a_hot_reload_of_a_drawing_function_is_honoured(quorvane, monkeypatch):
    # The class keeps its function; the function's code is swapped, as a hot reload does.
    monkeypatch.setattr(random.Random.randint, "__code__", mirrored_randint.__code__)
    same_as_transcription(quorvane, (1, 100, 50, 100))


def test_a_module_level_name_that_a_drawing_function_reads_is_honoured(quorvane, monkeypatch):
    indexed = []

    def index(value):
        indexed.append(value)
        return operator.index(value)

    monkeypatch.setattr(random, "_index", index)
    random.seed(4)
    quorvane.Quorvane_Simulator(1, 100, 50, 100)
    assert indexed
    monkeypatch.setattr(random, "_index", lambda value: operator.index(value) + 1)  # draws 1 to 37
    same_as_transcription(quorvane, (1, 100, 50, 100))


def losing_randint(self, a, b):
    _patched_draws.append((a, b))  # noqa: F821 (a name of the random module, where this code runs)
    return self.randrange(a, b + 1) % 19


def replace_module_randint(monkeypatch, draws):
    original = random.randint

    def randint(a, b):
        draws.append((a, b))
        return original(a, b) % 19

    monkeypatch.setattr(random, "randint", randint)


def replace_randrange(monkeypatch, draws):
    original = random.Random.randrange

    def randrange(self, start, stop=None, step=1):
        draws.append((start, stop))
        return original(self, start, stop, step) % 19

    monkeypatch.setattr(random.Random, "randrange", randrange)


def swap_randint_code(monkeypatch, draws):
    monkeypatch.setattr(random, "_patched_draws", draws, raising=False)
    monkeypatch.setattr(random.Random.randint, "__code__", losing_randint.__code__)


def replace_randint_on_the_class(monkeypatch, draws):
    # `random.randint` stays bound to the function of the import: the host never calls this one.
    def randint(self, a, b):
        draws.append((a, b))
        return 0

    monkeypatch.setattr(random.Random, "randint", randint)


class Candidates:
    @staticmethod
    def get_base_units(casino, table, currency):
        return [1, 2]


@pytest.mark.parametrize(
    "patch", [replace_module_randint, replace_randrange, swap_randint_code, replace_randint_on_the_class]
)
@pytest.mark.parametrize(
    "function, args",
    [
        ("Quorvane_Simulator", (0.01, 10000, 1000, 10000)),
        ("Quorvane_Percentage", (1, 20, 5, 10)),
        ("Quorvane_Optimal_Base_Unit", ("casino", "table", "EUR", 20, 5, 10)),
    ],
)
def test_a_patch_made_at_a_pause_is_seen_from_the_next_draw(quorvane, monkeypatch, capsys, function, args, patch):
    # The natural road looks `random` up when it starts and after each pause: the host code under
    # that key patches the generator at the first pause, wherever the session then stands. The
    # patched draws all lose, so the session in progress ends soon after.
    monkeypatch.setattr(quorvane, "Spinwright", Candidates)
    monkeypatch.setattr(transcription, "Spinwright", Candidates)
    lookups, at_patch, draws = [], [], []

    def at_pause():
        lookups.append(None)
        if len(lookups) == 2:
            at_patch.append(random.getstate())
            patch(patching, draws)

    random.seed(6)
    with pytest.MonkeyPatch.context() as patching:
        with switch_interval(1e-6), key_in_namespace(quorvane, at_pause, "random"):
            result = getattr(quorvane, function)(*args)
        engine = (result, list(draws), random.getstate())
    assert at_patch, "no pause"

    # The transcription, patched in the same way when the generator stands where it stood then.
    draws.clear()

    class PatchedBeforeTheDraw:
        @staticmethod
        def randint(a, b):
            if not patched and random.getstate() == at_patch[0]:
                patch(patching, draws)
                patched.append(True)
            return random.randint(a, b)

    patched = []
    monkeypatch.setattr(transcription, "random", PatchedBeforeTheDraw)
    random.seed(6)
    with pytest.MonkeyPatch.context() as patching:
        expected = (getattr(transcription, function)(*args), list(draws), random.getstate())
    assert patched
    assert engine == expected
    assert bool(draws) == (patch is not replace_randint_on_the_class)


def words_before(seed, state):
    """How many words the generator seeded with `seed` gives before it stands at `state`."""
    follower = random.Random(seed)
    index = state[1][-1]
    follower.getrandbits(32 * index)
    words = index
    for _ in range(10**5):
        if follower.getstate() == state:
            return words
        follower.getrandbits(32 * 624)
        words += 624
    pytest.fail("the state is not on the stream of the seed")


class DrawsUntilPatched:
    """`random.randint(0, 36)` for the transcription: the untouched method's own draws (6-bit
    words, redrawn from 37 on), counted, until `patch` is made before the draw at word `at`."""

    def __init__(self, at, patch):
        self.at, self.patch, self.words, self.patched = at, patch, 0, False

    def randint(self, a, b):
        if not self.patched and self.words == self.at:
            self.patch()
            self.patched = True
        if self.patched:
            return random.randint(a, b)
        assert (a, b) == (0, 36)
        while True:
            value = random.getrandbits(6)
            self.words += 1
            if value < 37:
                return value


def test_a_signal_handler_that_patches_during_an_estimate_is_seen_from_the_next_draw(quorvane, monkeypatch, capsys):
    # Sessions of cent stakes that natively last millions of spins: the estimate is in the middle
    # of one whenever the handler runs. Under the patch every draw loses, and a session ends at its
    # loss limit within a few hundred spins; the third session after the patch stops the estimate.
    args = (0.01, 2**36, 2**36, 10**4)
    draws, sessions, at_patch = [], [], []

    def patch(patching, namespace):
        original_randint, simulator = random.randint, namespace.Quorvane_Simulator

        def randint(a, b):
            draws.append((a, b))
            return original_randint(a, b) % 19

        def counted(*args):
            if len(sessions) == 6:
                raise Stop
            sessions.append(len(draws))
            sessions.append(simulator(*args))

        patching.setattr(random, "randint", randint)
        patching.setattr(namespace, "Quorvane_Simulator", counted)

    # A thread started when the natural road looks `random` up; it can run only when the engine
    # hands the interpreter over at a pause (or while the main thread is in the look-up, when it
    # waits), and it has the signal handler run on the main thread at the engine's next check.
    main, caller, done = threading.get_ident(), sys._getframe(), []

    def interrupt_at_a_pause():
        while not done and sys._current_frames()[main] is not caller:
            time.sleep(1e-4)
        if not done:
            _thread.interrupt_main(signal.SIGINT)

    helper = threading.Thread(target=interrupt_at_a_pause)

    def at_start():
        if not helper.is_alive() and helper.ident is None:
            helper.start()

    def handler(signum, frame):
        at_patch.append(random.getstate())
        patch(patching, quorvane)

    random.seed(6)
    previous = signal.signal(signal.SIGINT, handler)
    try:
        with pytest.MonkeyPatch.context() as patching, key_in_namespace(quorvane, at_start, "random"):
            with switch_interval(1e-3), pytest.raises(Stop):
                quorvane.Quorvane_Percentage(*args)
            engine = (list(draws), list(sessions), random.getstate())
    finally:
        done.append(True)
        helper.join()
        signal.signal(signal.SIGINT, previous)
    assert len(at_patch) == 1

    draws.clear()
    sessions.clear()
    with pytest.MonkeyPatch.context() as patching:
        monkeypatch.setattr(
            transcription,
            "random",
            DrawsUntilPatched(words_before(6, at_patch[0]), lambda: patch(patching, transcription)),
        )
        random.seed(6)
        with pytest.raises(Stop):
            transcription.Quorvane_Percentage(*args)
        expected = (list(draws), list(sessions), random.getstate())
    assert engine == expected
    assert sessions[0] > 0


# ---- The layout check at load -------------------------------------------------------------------

FALLBACK = """
    import random, sys
    sys.path.insert(0, {tests!r})
    original = random.Random.getstate

    def misreported(self):
        version, internal, gauss_next = original(self)
        return version, (internal[0] ^ 1,) + internal[1:], gauss_next

    def failing(self):
        raise OSError("no state")

    random.Random.getstate = {replacement}
    import Quorvane
    random.Random.getstate = original

    import transcription

    roads = set()
    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_name in ("getstate", "setstate", "randint"):
            roads.add(frame.f_code.co_name)

    for args in [(1, 100, 50, 100), (0.1, 100, 10, 50), (0.03, 20, 5, 19.99)]:
        for seed in range(3):
            outcomes = []
            for simulator in (Quorvane.Quorvane_Simulator, transcription.Quorvane_Simulator):
                random.seed(seed)
                sys.setprofile(profile if simulator is Quorvane.Quorvane_Simulator else None)
                played = [simulator(*args) for _ in range(20)]
                sys.setprofile(None)
                outcomes.append((played, random.getstate()))
            assert outcomes[0] == outcomes[1], (args, seed)
    print(sorted(roads))

    # Host code that draws during an estimate, as with the layout checked.
    import contextlib, io, pytest, test_shared_generator as checks
    for drawer, planted in [
        (checks.other_thread_draws, checks.key_in_namespace),
        (checks.this_thread_draws, checks.key_in_generator),
    ]:
        with pytest.MonkeyPatch.context() as monkeypatch, contextlib.redirect_stdout(io.StringIO()):
            checks.test_host_code_run_during_an_estimate_never_gets_the_same_draws(
                Quorvane, monkeypatch, None, drawer, planted
            )
"""


@pytest.mark.parametrize("replacement", ["misreported", "failing"])
def test_a_failed_layout_check_leaves_the_host_road(replacement):
    completed = run_python(FALLBACK.format(tests=str(ROOT / "tests"), replacement=replacement))
    assert completed.stdout.splitlines()[-1] == "['randint']"


# ---- Re-entry on a small stack ------------------------------------------------------------------

REENTRY = """
    import contextlib, io, threading
    import Quorvane

    class Reentering:
        def __round__(self, ndigits=None):
            return {call}

    class Candidates:
        @staticmethod
        def get_base_units(casino, table, currency):
            return Quorvane.Quorvane_Optimal_Base_Unit(casino, table, currency, 100, 50, 100)

    class Draws:
        @staticmethod
        def randint(low, high):
            return {call}

    Quorvane.Spinwright = Candidates
    # The host road draws with this `random.randint`.
    Quorvane.random = Draws
    x = Reentering()
    outcome = []

    def run():
        with contextlib.redirect_stdout(io.StringIO()):
            try:
                {call}
            except BaseException as error:
                outcome.append(type(error).__name__)

    threading.stack_size({stack_bytes})
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    print(outcome)
"""


@pytest.mark.parametrize(
    "call",
    [
        "Quorvane.Quorvane_Simulator(x, 100, 50, 100)",
        "Quorvane.Quorvane_Simulator(1, 100, 50, 100)",
        "Quorvane.Quorvane_Percentage(x, 100, 50, 100)",
        "Quorvane.Quorvane_Optimal_Base_Unit('casino', 'table', 'EUR', 100, 50, 100)",
    ],
)
def test_endless_reentry_on_a_small_thread_stack_ends_in_recursion_error(call):
    # 1 MiB, the stack of a thread on the host's platform; the sanitizer build's instrumented
    # frames are several times larger than the shipped ones.
    stack_bytes = (4 if "ASAN_OPTIONS" in os.environ else 1) << 20
    completed = run_python(REENTRY.format(call=call, stack_bytes=stack_bytes), check=False)
    assert completed.returncode == 0, completed.stderr[-2000:]
    assert completed.stdout.splitlines()[-1] == "['RecursionError']"
