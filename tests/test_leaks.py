"""Calling the exported functions many times, on success and on error paths, leaks nothing.

Each row of CASES is one path: a call of the module and the exception it must end with (None for
a return). A row for a new path is one `leak_case(...)` line; a path that needs a fixture (a
scripted host, a settings file) is a test of its own that calls `assert_no_leak` on a function
doing one whole call.
"""
import ctypes
import math

import pytest

from conftest import run_python
from hostile import Boom, HostFloat, HostInt, hostile
from leakcheck import LeakError, assert_no_leak
from test_arguments import FIVE


def leak_case(case_id, call, raises=None):
    """`call(module)` makes one call; `raises` is the exception type it must end with."""
    return pytest.param(call, raises, id=case_id)


def argument_error_cases():
    for name, params in FIVE.items():
        n = len(params)
        too_few = (0,) * (n - 1)
        yield leak_case(f"{name}-too-few", lambda q, f=name, a=too_few: getattr(q, f)(*a), TypeError)
        yield leak_case(f"{name}-too-many", lambda q, f=name, a=(0,) * (n + 1): getattr(q, f)(*a), TypeError)
        yield leak_case(f"{name}-missing-keyword",
                        lambda q, f=name, kw={params[-1]: 0}: getattr(q, f)(**kw), TypeError)
        yield leak_case(f"{name}-unexpected-keyword",
                        lambda q, f=name, a=(0,) * n: getattr(q, f)(*a, bogus=0), TypeError)
        yield leak_case(f"{name}-multiple-values",
                        lambda q, f=name, a=too_few, kw={params[-1]: 0, params[0]: 0}: getattr(q, f)(*a, **kw),
                        TypeError)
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
    leak_case("ceil-truth-raises", lambda q: q.ceil_to_nearest_13(27, hostile(int, "__eq__", "ambiguous", 13)),
              ValueError),
    leak_case("ceil-division-raises", lambda q: q.ceil_to_nearest_13(hostile(float, "__truediv__", "Boom", 27), 13),
              Boom),
    leak_case("ceil-product-raises", lambda q: q.ceil_to_nearest_13(27, hostile(int, "__rmul__", "Boom", 13)), Boom),
    leak_case("ceil-math-missing", lambda q: q.ceil_to_nearest_13(hostile(float, "__truediv__", "text", 27), 13),
              TypeError),
    # Functions still being built raise NotImplementedError after parsing their arguments; these
    # rows then hold for them as built (None where a number belongs fails with the host's error).
    leak_case("strategy-none-settings", lambda q: q.Quorvane_Strategy(*(None,) * 11), (NotImplementedError, TypeError)),
    leak_case("simulator-none", lambda q: q.Quorvane_Simulator(*(None,) * 4), (NotImplementedError, TypeError)),
    leak_case("percentage-none", lambda q: q.Quorvane_Percentage(*(None,) * 4), (NotImplementedError, TypeError)),
    leak_case("optimal-none-amounts", lambda q: q.Quorvane_Optimal_Base_Unit(*(None,) * 6),
              (NotImplementedError, TypeError)),
    leak_case("read-missing-file", lambda q: q.read_data_from_file("no such folder/form_data.txt"),
              (NotImplementedError, FileNotFoundError)),
    leak_case("process-none", lambda q: q.process_data(None), (NotImplementedError, AttributeError)),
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


def test_failed_loads_leak_nothing():
    """A load that fails at an import releases the module and everything bound so far."""
    from pathlib import Path

    run_python(
        f"""
        import sys
        sys.path.insert(0, {str(Path(__file__).parent)!r})
        from leakcheck import assert_no_leak
        sys.modules["Stat_Scope"] = None  # the 15th of the 22 imports fails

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
