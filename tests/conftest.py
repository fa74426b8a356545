import collections
import contextlib
import datetime as _datetime
import importlib
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

ROOT = Path(__file__).resolve().parent.parent
BUILD_LIB = Path(os.environ.get("QUORVANE_BUILD_LIB", ROOT / "build" / "lib"))
HOST = ROOT / "host"
DEMO = ROOT / "demo"

# The demo's folder for its report module; the host's stand-ins and the built modules as run.sh
# gives them to the demo.
for path in (str(DEMO), str(HOST), str(BUILD_LIB)):
    if path not in sys.path:
        sys.path.insert(0, path)
# Fresh interpreters started by the tests find the modules the same way.
os.environ["PYTHONPATH"] = os.pathsep.join([str(BUILD_LIB), str(HOST), os.environ.get("PYTHONPATH", "")])


# Property tests never fail for the machine's pace: no deadline, no health check on slow data.
settings.register_profile("quorvane", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("quorvane")

LINUX_ONLY = "Linux only: "


def pytest_collection_modifyitems(config, items):
    # On Windows a test marked linux_only(reason) is skipped with its reason.
    if sys.platform != "win32":
        return
    for item in items:
        marker = item.get_closest_marker("linux_only")
        if marker:
            item.add_marker(pytest.mark.skip(reason=LINUX_ONLY + marker.args[0]))


def pytest_terminal_summary(terminalreporter):
    if sys.platform != "win32":
        return
    passed = len(terminalreporter.stats.get("passed", []))
    linux_only = sum(1 for report in terminalreporter.stats.get("skipped", []) if LINUX_ONLY in str(report.longrepr))
    terminalreporter.write_line(f"Windows run: {passed} tests passed, {linux_only} Linux-only tests skipped")


def run_python(code, *, cwd=None, check=True, timeout=120):
    """Runs `code` in a fresh interpreter (a module loads once per process)."""
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    if check and completed.returncode != 0:
        raise AssertionError(f"exit {completed.returncode}\nstdout:\n{completed.stdout}\nstderr:\n{completed.stderr}")
    return completed


def interrupted_call(call, *, retried=()):
    """Runs `call` (an expression) in a fresh interpreter, again and again, sending SIGINT 0.2 s
    after each start, until an interrupt lands inside it; the exit status and what the child said:
    the function of the traceback's entry under the loop. The child says when it is about to call;
    an interrupt that lands outside the call (no entry of the call's in its traceback), or an
    error named in `retried`, is followed by another try, whatever the scheduler does."""
    retry = "".join(f"    except {error}:\n        pass\n" for error in retried)
    code = (
        "import signal\n"
        "import quorvane_stats\n"
        "signal.signal(signal.SIGINT, signal.default_int_handler)  # not left ignored by the parent\n"
        "while True:\n"
        "    try:\n"
        "        print('calling', flush=True)\n"
        f"        {call}\n"
        f"{retry}"
        "    except KeyboardInterrupt as error:\n"
        "        if error.__traceback__.tb_next:\n"
        "            print('interrupted at', error.__traceback__.tb_next.tb_frame.f_code.co_name, flush=True)\n"
        "            break\n"
    )
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        while (line := child.stdout.readline()) == "calling\n":
            time.sleep(0.2)  # a pace, not a condition: an early interrupt only means another try
            child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    return child.returncode, line + out


@contextlib.contextmanager
def report_sender(quorvane, address):
    """The engine's report sender set for a while, then put back as it was: absent stays absent,
    since the module's own names are what a test of its namespace sees."""
    missing = object()
    saved = getattr(quorvane, "report_sender_address", missing)
    quorvane.report_sender_address = address
    try:
        yield
    finally:
        if saved is missing:
            del quorvane.report_sender_address
        else:
            quorvane.report_sender_address = saved


@pytest.fixture(scope="module")
def probe():
    """The test-only native probe (tests/probe), built beside the modules."""
    sys.path.insert(0, str(BUILD_LIB.parent / "probe"))
    try:
        return importlib.import_module("quorvane_probe")
    finally:
        sys.path.remove(str(BUILD_LIB.parent / "probe"))


@pytest.fixture(scope="session")
def advisor_page(tmp_path_factory):
    """The advisor page, built from this tree's sources with advisor/build.py (the solver compiled
    again only when they changed); skipped where emscripten or Chart.js is missing."""
    spec = importlib.util.spec_from_file_location("advisor_build", ROOT / "advisor" / "build.py")
    builder = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(builder)
    if shutil.which("em++") is None or not builder.CHART.exists():
        pytest.skip("emscripten or Chart.js is not installed (./run.sh test installs them)")
    build = os.environ.get("QUORVANE_ADVISOR_BUILD", ROOT / "build-advisor")
    return builder.write_page(tmp_path_factory.mktemp("advisor") / "advisor.html", build)


@pytest.fixture(scope="session")
def quorvane():
    import Quorvane

    return Quorvane


def engine_line(error, entry_name):
    """The engine source line of the traceback entry `entry_name` that `error` carries."""
    import traceback

    entries = [e for e in traceback.extract_tb(error.__traceback__) if e.name == entry_name]
    assert len(entries) == 1, traceback.format_exception(error)
    path = ROOT / entries[0].filename
    return path.read_text().splitlines()[entries[0].lineno - 1].strip()


# ---- The scripted host ----------------------------------------------------------------------

NEVER = 9999999999999999999


class ScriptEnd(Exception):
    """The script holds no answer for a call: it ends the session under test."""


def _snapshot(value):
    # Lists are recorded as they were at the call; the session goes on changing its own.
    return list(value) if isinstance(value, list) else value


class Call:
    def __init__(self, name, args, kwargs, raw_args):
        self.name, self.args, self.kwargs, self.raw_args = name, args, kwargs, raw_args
        shown = [repr(a) for a in args] + [f"{k}={v!r}" for k, v in kwargs.items()]
        self.text = f"{name}({', '.join(shown)})"

    def __repr__(self):
        return self.text


class _Double:
    """A module or window double: every attribute is an operation that answers from the script."""

    def __init__(self, host, prefix, operations):
        object.__setattr__(self, "_host", host)
        object.__setattr__(self, "_prefix", prefix)
        object.__setattr__(self, "_operations", operations)

    def __getattr__(self, name):
        if name not in self._operations:
            raise AttributeError(f"{self._prefix} double has no attribute {name!r}")
        self._host.lookups[f"{self._prefix}.{name}"] += 1
        return lambda *args, **kwargs: self._host.answer(name, args, kwargs)


SPINWRIGHT_OPERATIONS = {
    "max_bets",
    "is_light",
    "mute",
    "speak_message",
    "can_I_bet",
    "bet_time_closed",
    "result_check",
    "find_best_combination",
    "click_at_base_unit",
    "click_on_first_half",
    "click_on_second_half",
    "click_on_square",
    "optimize_bet_placement",
    "click_at_double",
    "la_partage_tables",
    "format_time",
    "save_balance",
    "save_data",
    "send_email",
    "get_base_units",
}


class ScriptedHost:
    """Stands in for Spinwright, Stat_Scope, time and datetime in Quorvane's namespace.

    Every call lands in one ordered log (`calls`, texts with the reprs of the arguments as they were
    at the call). An operation answers from its queue (`script`), then from its default
    (`respond`); `result_check` has no default, so a session ends with ScriptEnd once the scripted
    winning numbers run out. An answer that is an exception is raised. `time.sleep` only advances
    the clock that `time.time` reads.
    """

    SESSION = dict(
        casino="C",
        table="T",
        currency="$",
        base_unit=1,
        initial_balance=100,
        goal=10,
        max_loss=50,
        number=["high", NEVER, "Normal"],
        to_addr="to@example.org",
        version="v",
        liveStats=False,
    )

    def __init__(self):
        self.records = []
        self.lookups = collections.Counter()
        self.queues = collections.defaultdict(collections.deque)
        self.clock = 1000.0
        self.windows = []
        self.defaults = {
            "max_bets": lambda casino, table: [0, 0, 0, 1000],
            "is_light": lambda casino, table: False,
            "can_I_bet": lambda casino, table: True,
            "bet_time_closed": lambda casino, table: True,
            "find_best_combination": lambda casino, table, currency, amount, version: {amount: 1},
            "optimize_bet_placement": lambda *args: "Old way",
            "la_partage_tables": lambda: [],
            "format_time": lambda seconds: f"{seconds}s",
            "time": lambda: self.clock,
            "sleep": self._advance,
            "now": lambda: _datetime.datetime(2026, 12, 14, 12, 30),
            "StatScope": self._window,
        }
        self.spinwright = _Double(self, "Spinwright", SPINWRIGHT_OPERATIONS)
        self.stat_scope = _Double(self, "Stat_Scope", {"StatScope"})
        self.time = _Double(self, "time", {"time", "sleep"})
        self.datetime = _Double(self, "datetime", {"now"})

    def _advance(self, seconds):
        self.clock += seconds

    def _window(self, *args):
        window = _Double(self, "stat_scope", {"update_graph", "keep_alive", "run"})
        self.windows.append(window)
        return window

    # -- scripting --
    def script(self, name, *answers):
        """Queues answers for `name`, one per call, before its default."""
        self.queues[name].extend(answers)

    def respond(self, name, function):
        """Answers every unqueued call of `name` with `function(*args)`."""
        self.defaults[name] = function

    def answer(self, name, args, kwargs):
        self.records.append(Call(name, tuple(map(_snapshot, args)), kwargs, args))
        if self.queues[name]:
            outcome = self.queues[name].popleft()
        elif name in self.defaults:
            outcome = self.defaults[name](*args, **kwargs)
        elif name == "result_check":
            raise ScriptEnd(name)
        else:
            outcome = None
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome

    # -- reading the log --
    @property
    def calls(self):
        return [record.text for record in self.records]

    def of(self, *names):
        return [record.text for record in self.records if record.name in names]

    def named(self, name):
        return [record for record in self.records if record.name == name]

    def passes(self):
        """The calls of each pass of the betting cycle, from its first `can_I_bet` on."""
        passes = []
        previous = None
        for record in self.records:
            if record.name == "can_I_bet" and previous != "sleep":
                passes.append([])
            if passes:
                passes[-1].append(record)
            previous = record.name
        return passes

    # -- running a session --
    def run(self, quorvane, **arguments):
        """Quorvane_Strategy with SESSION's arguments, overridden by `arguments`."""
        return quorvane.Quorvane_Strategy(**{**self.SESSION, **arguments})

    def play(self, quorvane, **arguments):
        """Runs a session until it closes or its script ends; True when it closed."""
        try:
            self.run(quorvane, **arguments)
        except ScriptEnd:
            return False
        return True


@pytest.fixture
def host(quorvane, monkeypatch):
    scripted = ScriptedHost()
    monkeypatch.setattr(quorvane, "Spinwright", scripted.spinwright)
    monkeypatch.setattr(quorvane, "Stat_Scope", scripted.stat_scope)
    monkeypatch.setattr(quorvane, "time", scripted.time)
    monkeypatch.setattr(quorvane, "datetime", scripted.datetime)
    monkeypatch.setattr(quorvane, "report_sender_address", "reports@casino.example", raising=False)
    return scripted
