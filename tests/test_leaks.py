"""Calling the exported functions many times, on success and on error paths, leaks nothing.

Each row of CASES is one path: a call of the module and the exception it must end with (None for
a return). A row for a new path is one `leak_case(...)` line; a path that needs a fixture (a
scripted host, a settings file) is a test of its own that calls `assert_no_leak` on a function
doing one whole call.
"""

import contextlib
import ctypes
import io
import json
import math
import random
import types

import pytest

from conftest import NEVER, ScriptEnd, run_python
from hostile import Boom, HostFloat, HostInt, hostile
from leakcheck import LeakError, assert_no_leak
from test_arguments import FIVE


def leak_case(case_id, call, raises=None):
    """`call(module)` makes one call; `raises` is the exception type it must end with."""
    return pytest.param(call, raises, id=case_id)


# A hostile base unit whose product with a level fails: a session raises once it loses a spin.
LOSING_RAISES = dict(goal=10**6, max_loss=10**6)


def argument_error_cases():
    for name, params in FIVE.items():
        n = len(params)
        too_few = (0,) * (n - 1)
        yield leak_case(f"{name}-too-few", lambda q, f=name, a=too_few: getattr(q, f)(*a), TypeError)
        yield leak_case(f"{name}-too-many", lambda q, f=name, a=(0,) * (n + 1): getattr(q, f)(*a), TypeError)
        yield leak_case(f"{name}-missing-keyword", lambda q, f=name, kw={params[-1]: 0}: getattr(q, f)(**kw), TypeError)
        yield leak_case(
            f"{name}-unexpected-keyword", lambda q, f=name, a=(0,) * n: getattr(q, f)(*a, bogus=0), TypeError
        )
        yield leak_case(
            f"{name}-multiple-values",
            lambda q, f=name, a=too_few, kw={params[-1]: 0, params[0]: 0}: getattr(q, f)(*a, **kw),
            TypeError,
        )
    for name in ("read_data_from_file", "process_data"):
        yield leak_case(f"{name}-no-argument", lambda q, f=name: getattr(q, f)(), TypeError)
        yield leak_case(f"{name}-two-arguments", lambda q, f=name: getattr(q, f)("a", "b"), TypeError)
        yield leak_case(f"{name}-keyword", lambda q, f=name: getattr(q, f)(file_path="a"), TypeError)


CASES = [
    # Stake rounding: results of every kind.
    leak_case("ceil-int", lambda q: q.ceil_to_nearest_13(27, 13)),
    leak_case("ceil-float", lambda q: q.ceil_to_nearest_13(50.7, 3.9)),
    leak_case("ceil-huge-int", lambda q: q.ceil_to_nearest_13(10**30 + 1, 10**29)),
    leak_case("ceil-negative", lambda q: q.ceil_to_nearest_13(20, -13)),
    leak_case("ceil-keywords", lambda q: q.ceil_to_nearest_13(precision=13, value=27)),
    leak_case("ceil-subclasses", lambda q: q.ceil_to_nearest_13(HostFloat(2.61), HostInt(13))),
    # Stake rounding: every way it fails.
    leak_case("ceil-zero-step", lambda q: q.ceil_to_nearest_13(5, 0), ValueError),
    leak_case("ceil-negative-zero-step", lambda q: q.ceil_to_nearest_13(5, -0.0), ValueError),
    leak_case("ceil-text", lambda q: q.ceil_to_nearest_13("27", 13), TypeError),
    leak_case("ceil-none", lambda q: q.ceil_to_nearest_13(27, None), TypeError),
    leak_case("ceil-infinity", lambda q: q.ceil_to_nearest_13(math.inf, 13), OverflowError),
    leak_case("ceil-nan", lambda q: q.ceil_to_nearest_13(math.nan, 13), ValueError),
    leak_case("ceil-comparison-raises", lambda q: q.ceil_to_nearest_13(27, hostile(int, "__eq__", "Boom", 13)), Boom),
    leak_case(
        "ceil-truth-raises", lambda q: q.ceil_to_nearest_13(27, hostile(int, "__eq__", "ambiguous", 13)), ValueError
    ),
    leak_case(
        "ceil-division-raises", lambda q: q.ceil_to_nearest_13(hostile(float, "__truediv__", "Boom", 27), 13), Boom
    ),
    leak_case("ceil-product-raises", lambda q: q.ceil_to_nearest_13(27, hostile(int, "__rmul__", "Boom", 13)), Boom),
    leak_case(
        "ceil-math-missing", lambda q: q.ceil_to_nearest_13(hostile(float, "__truediv__", "text", 27), 13), TypeError
    ),
    # Functions still being built raise NotImplementedError after parsing their arguments; these
    # rows then hold for them as built (None where a number belongs fails with the host's error).
    leak_case("strategy-none-settings", lambda q: q.Quorvane_Strategy(*(None,) * 11), (NotImplementedError, TypeError)),
    leak_case("simulator-none", lambda q: q.Quorvane_Simulator(*(None,) * 4), (NotImplementedError, TypeError)),
    leak_case("percentage-none", lambda q: q.Quorvane_Percentage(*(None,) * 4), (NotImplementedError, TypeError)),
    leak_case(
        "optimal-none-amounts", lambda q: q.Quorvane_Optimal_Base_Unit(*(None,) * 6), (NotImplementedError, TypeError)
    ),
    leak_case(
        "read-missing-file",
        lambda q: q.read_data_from_file("no such folder/form_data.txt"),
        (NotImplementedError, FileNotFoundError),
    ),
    leak_case("process-none", lambda q: q.process_data(None), (NotImplementedError, AttributeError)),
    # Simulator and estimate: the native road (plain ints and floats), the host road (a
    # subclass) and an error in the middle of a session, which the native road leaves to the host.
    leak_case("simulator-native", lambda q: q.Quorvane_Simulator(1, 100, 5, 50)),
    leak_case("simulator-native-floats", lambda q: q.Quorvane_Simulator(0.1, 100.5, 3, 50.25)),
    leak_case("simulator-host-road", lambda q: q.Quorvane_Simulator(HostInt(1), HostFloat(100.5), 5, 50)),
    leak_case("simulator-huge-int", lambda q: q.Quorvane_Simulator(10**20, 10**21, 10**20, 10**21)),
    leak_case(
        "simulator-raises-mid-session",
        lambda q: q.Quorvane_Simulator(hostile(float, "__rmul__", "Boom", 1.0), 100, **LOSING_RAISES),
        Boom,
    ),
    leak_case("simulator-text", lambda q: q.Quorvane_Simulator(1, "100", 5, 50), TypeError),
    leak_case("percentage-native", lambda q: q.Quorvane_Percentage(1, 100, 1, 1)),
    leak_case(
        "percentage-raises-mid-estimate",
        lambda q: q.Quorvane_Percentage(hostile(float, "__rmul__", "Boom", 1.0), 100, **LOSING_RAISES),
        Boom,
    ),
    *argument_error_cases(),
]


def one_call(function, module, raises):
    if raises is None:
        function(module)
        return
    try:
        function(module)
    except raises:
        return
    raise AssertionError(f"no {raises}")


@pytest.mark.parametrize("function, raises", CASES)
def test_repeated_calls_leak_nothing(quorvane, function, raises):
    one_call(function, quorvane, raises)  # the row takes the path it names
    assert_no_leak(lambda: one_call(function, quorvane, raises))


# ---- Paths that need files or a replaced host name ----------------------------------------------

FORM = {"option_menu_ER_your_range": "low", "option_menu_ER_your_switch": "2", "option_menu_mode": "Conservative"}


class Getter:
    def get(self, key):
        if key == "option_menu_mode":
            raise Boom(key)
        return key


# (file content or None for no file, call of the module with the file's path, exception)
SETTINGS_READS = {
    "read-form": (json.dumps(FORM), lambda q, path: q.read_data_from_file(path), None),
    "read-empty-file": ("", lambda q, path: q.read_data_from_file(path), None),
    "read-invalid-json": ('{"option_menu_mode": ', lambda q, path: q.read_data_from_file(path), json.JSONDecodeError),
    "read-undecodable": (b"\x81\xfe{\x80}", lambda q, path: q.read_data_from_file(path), UnicodeDecodeError),
    "read-missing-file": (None, lambda q, path: q.read_data_from_file(path), FileNotFoundError),
    "process-form": (None, lambda q, path: q.process_data(FORM), None),
    "process-no-get": (None, lambda q, path: q.process_data([1, 2]), AttributeError),
    "process-get-raises": (None, lambda q, path: q.process_data(Getter()), Boom),
}


@pytest.mark.parametrize("content, function, raises", SETTINGS_READS.values(), ids=SETTINGS_READS.keys())
def test_settings_reader_leaks_nothing(quorvane, tmp_path, content, function, raises):
    path = tmp_path / "form_data.txt"
    if content is not None:
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
    call = lambda q: function(q, str(path))  # noqa: E731
    one_call(call, quorvane, raises)
    assert_no_leak(lambda: one_call(call, quorvane, raises))


class CountingRandom:
    """A generator in place of the `random` module, which fails after `fail_after` draws."""

    def __init__(self, fail_after=None):
        self.generator = random.Random(7)
        self.fail_after = fail_after
        self.draws = 0

    def randint(self, a, b):
        self.draws += 1
        if self.fail_after is not None and self.draws > self.fail_after:
            self.draws = 0
            raise Boom("randint")
        return self.generator.randint(a, b)


def candidates(*units):
    return lambda monkeypatch, q: monkeypatch.setattr(
        q, "Spinwright", types.SimpleNamespace(get_base_units=lambda *args: units[0])
    )


def replace(name, value):
    return lambda monkeypatch, q: monkeypatch.setattr(q, name, value)


def get_base_units_raises(*args):
    raise Boom("get_base_units")


# (setup(monkeypatch, module), call(module), exception, calls per batch): the host road of the
# simulator and the estimate, and the base-unit search with a scripted candidate list. Calls that
# run 10000 sessions on the host road are fewer per batch.
PLANNING = {
    "simulator-replaced-random": (
        replace("random", CountingRandom()),
        lambda q: q.Quorvane_Simulator(1, 100, 5, 50),
        None,
        200,
    ),
    "simulator-draw-raises": (
        replace("random", CountingRandom(fail_after=3)),
        lambda q: q.Quorvane_Simulator(1, 100, 50, 100),
        Boom,
        200,
    ),
    "percentage-host-road": (None, lambda q: q.Quorvane_Percentage(HostInt(1), 100, 0, 50), None, 20),
    "percentage-replaced-simulator": (
        replace("Quorvane_Simulator", lambda *args: "yes"),
        lambda q: q.Quorvane_Percentage(1, 100, 5, 50),
        None,
        20,
    ),
    "percentage-replaced-simulator-raises": (
        replace("Quorvane_Simulator", lambda *args: 1 / 0),
        lambda q: q.Quorvane_Percentage(1, 100, 5, 50),
        ZeroDivisionError,
        200,
    ),
    "optimal": (candidates([1, 2.5, 500]), lambda q: q.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 1, 1), None, 50),
    "optimal-empty-list": (
        candidates([]),
        lambda q: q.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 1, 1),
        ValueError,
        200,
    ),
    "optimal-text-candidate": (
        candidates([1, "2"]),
        lambda q: q.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 1, 1),
        TypeError,
        50,
    ),
    "optimal-not-indexable": (
        candidates({1000}),
        lambda q: q.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 1, 1),
        TypeError,
        200,
    ),
    "optimal-get-base-units-raises": (
        replace("Spinwright", types.SimpleNamespace(get_base_units=get_base_units_raises)),
        lambda q: q.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 1, 1),
        Boom,
        200,
    ),
    "optimal-estimate-raises": (
        candidates([hostile(float, "__rmul__", "Boom", 1.0)]),
        lambda q: q.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 10**6, 10**6),
        Boom,
        200,
    ),
}


@pytest.mark.parametrize("setup, function, raises, calls", PLANNING.values(), ids=PLANNING.keys())
def test_planning_with_replaced_host_names_leaks_nothing(quorvane, monkeypatch, setup, function, raises, calls):
    if setup is not None:
        setup(monkeypatch, quorvane)
    one_call(function, quorvane, raises)
    assert_no_leak(lambda: one_call(function, quorvane, raises), calls=calls, warmup=min(calls, 20))


# Live sessions through the scripted host: (prepare(host, form file), arguments, exception).
# ScriptEnd is the end of the scripted winning numbers before the session closed.
PLAN = ([1, 0], [0, 2])


def scripted(**answers):
    def prepare(host, form_file):
        for name, queued in answers.items():
            # A fresh exception each time: a raised one keeps its traceback and would grow.
            host.script(name, *(type(a)(*a.args) if isinstance(a, BaseException) else a for a in queued))

    return prepare


def form(content):
    def prepare(host, form_file):
        form_file.parent.mkdir(exist_ok=True)
        form_file.write_text(content)
        host.script("result_check", 20, 21, 1, 31, 19)

    return prepare


SESSIONS = {
    "won": (scripted(result_check=[19, 19]), dict(goal=2), None),
    "lost": (scripted(result_check=[1, 2]), dict(max_loss=3), None),
    "conservative": (
        scripted(result_check=[5, 12, 3, 4, 6, 20]),
        dict(number=["high", NEVER, "Conservative"], liveStats=True),
        ScriptEnd,
    ),
    "double-button-plan": (
        scripted(optimize_bet_placement=["Old way", "Old way", PLAN, PLAN], result_check=[0, 12, 3, 4, 6, 20, 19, 31]),
        dict(casino="Stake_us", number=["high", NEVER, "Conservative"], liveStats=True),
        ScriptEnd,
    ),
    "settings-file": (form(json.dumps(FORM)), dict(number=0, goal=5, liveStats=True), None),
    "host-raises-mid-session": (scripted(result_check=[5, 6], click_at_base_unit=[None, Boom("click")]), {}, Boom),
    "window-run-raises": (scripted(result_check=[19, 19], run=[Boom("run")]), dict(goal=2, liveStats=True), Boom),
    "bad-settings-file": (form("{"), dict(number=0), json.JSONDecodeError),
    "unconvertible-switch": (form('{"option_menu_ER_your_switch": "2.5"}'), dict(number=0), ValueError),
    "missing-settings-file": (
        lambda host, form_file: form_file.unlink(missing_ok=True),
        dict(number=0),
        FileNotFoundError,
    ),
}


@pytest.mark.parametrize("prepare, arguments, raises", SESSIONS.values(), ids=SESSIONS.keys())
def test_live_sessions_leak_nothing(host, quorvane, tmp_path, monkeypatch, prepare, arguments, raises):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form_file = tmp_path / "Harbenko_Roulette" / "form_data.txt"

    def session(q):
        host.records.clear()
        host.queues.clear()
        host.windows.clear()
        prepare(host, form_file)
        host.run(q, **arguments)

    one_call(session, quorvane, raises)
    if arguments.get("casino") == "Stake_us":
        assert host.named("click_at_double")  # the plan was played
    assert_no_leak(lambda: one_call(session, quorvane, raises), calls=50, warmup=10)


def test_insertions_that_fail_leak_nothing(tmp_path, monkeypatch):
    """The insertion paths that the installer's own leak test leaves out: an undecodable file, a
    page that cannot be opened for writing, and a write that fails and puts the old bytes back."""
    import os

    with contextlib.redirect_stdout(io.StringIO()):
        import Add_strategy_Quorvane as installer
    undecodable = tmp_path / "undecodable.txt"
    undecodable.write_bytes(b"ANCHOR\n\xff\xfe\x80\n")
    page = tmp_path / "page.txt"
    page.write_text("a\nANCHOR\nb\nc\nd\n")
    full = tmp_path / "full.txt"
    full.write_text("a\nANCHOR\nb\nc\nd\n")
    real_open = open

    class DiskFull:
        def __init__(self, file):
            self.file, self.failed = file, False

        def write(self, data):
            if not self.failed:
                self.failed = True
                raise OSError(28, "No space left on device")
            return self.file.write(data)

        def __getattr__(self, name):
            return getattr(self.file, name)

    def host_open(file, mode="r", *args):
        if mode == "r+b" and file == str(page):
            raise PermissionError(13, "Permission denied", file)
        opened = real_open(file, mode, *args)
        return DiskFull(opened) if mode == "r+b" else opened

    monkeypatch.setattr(installer, "open", host_open, raising=False)

    def failing_insertions():
        installer.add_code_after_line(str(undecodable), "\nX\n", "ANCHOR")
        installer.add_code_after_three_lines(str(page), "\nX\n", "ANCHOR")
        installer.add_code_after_two_lines(str(full), "\nX\n", "ANCHOR")

    with contextlib.redirect_stdout(io.StringIO()):
        failing_insertions()
    assert page.read_text() == full.read_text() == "a\nANCHOR\nb\nc\nd\n"
    assert sorted(os.listdir(tmp_path)) == ["full.txt", "page.txt", "undecodable.txt"]
    assert_no_leak(failing_insertions, calls=100)


@pytest.mark.parametrize(
    "failure",
    [
        'sys.modules["Stat_Scope"] = None  # the 15th of the 22 imports fails',
        "import Spinwright, decimal; del decimal.Decimal  # the host's error of a from-import",
    ],
)
def test_failed_loads_leak_nothing(failure):
    """A load that fails at an import releases the module and everything bound so far."""
    from pathlib import Path

    run_python(
        f"""
        import sys
        sys.path.insert(0, {str(Path(__file__).parent)!r})
        from leakcheck import assert_no_leak
        {failure}

        def failed_load():
            try:
                import Quorvane
            except ImportError as error:
                assert error.__traceback__.tb_next.tb_frame.f_code.co_name == "init Quorvane"
            else:
                raise AssertionError("loaded")

        # The interpreter's lookup caches take some hundred loads to settle.
        assert_no_leak(failed_load, calls=100, warmup=700)
        """
    )


class TestTheCheckItself:
    """The check finds a leak of one object per call, also one that only C code can make."""

    def test_a_kept_object_is_a_leak(self):
        kept = []
        with pytest.raises(LeakError):
            assert_no_leak(lambda: kept.append(object()))

    def test_a_missing_decref_is_a_leak(self):
        incref = ctypes.pythonapi.Py_IncRef
        incref.argtypes = [ctypes.py_object]
        with pytest.raises(LeakError):
            assert_no_leak(lambda: incref([1.5]))

    def test_temporaries_are_no_leak(self):
        assert_no_leak(lambda: [object() for _ in range(10)])

    def test_printed_lines_are_no_leak(self, capsys):
        """Output captured in memory is not the printing call's leak."""
        assert_no_leak(lambda: print("Please wait while calculating the probability ..."))
