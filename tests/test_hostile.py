"""Hostile inputs: the exported functions give what their Python transcriptions give, value and
type or exception type and text, for any host value, and never crash."""
import ctypes
import json
import math
import os
import tempfile
import warnings

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from hostile import (HostAbort, Poison, PoisonError, entry_names, host_numbers, host_values, outcome,
                     settings_file_contents, settings_forms)
from test_arguments import FIVE

# Modest counts: the suite runs twice, once under the sanitizers.
EXAMPLES = settings(max_examples=250, deadline=None)


def ceil_transcription(value, precision):
    if precision == 0:
        raise ValueError("Precision must be non-zero.")
    return round(math.ceil(value / precision) * precision, 2)


def assert_same_outcome(module_call, transcription, qualname, *args):
    got, error = outcome(module_call, *args)
    expected, _ = outcome(transcription, *args)
    assert got == expected
    if error is not None:
        assert qualname in entry_names(error)


@EXAMPLES
@given(value=host_numbers(), precision=host_numbers())
def test_ceil_of_any_numbers_is_the_hosts_own_arithmetic(quorvane, value, precision):
    assert_same_outcome(quorvane.ceil_to_nearest_13, ceil_transcription, "Quorvane.ceil_to_nearest_13",
                        value, precision)


@pytest.mark.filterwarnings("ignore")  # numpy's warnings for its scalars, the same on both sides
@EXAMPLES
@given(value=host_values(), precision=host_values())
def test_ceil_of_any_values_fails_as_the_host_fails(quorvane, value, precision):
    assert_same_outcome(quorvane.ceil_to_nearest_13, ceil_transcription, "Quorvane.ceil_to_nearest_13",
                        value, precision)


# ---- Argument rules ----------------------------------------------------------------------------


class KeyName(str):
    """A keyword name of a str subclass."""


def argument_error(name, params, nargs, keys):
    """The TypeError text of a call with `nargs` positional arguments and keyword names `keys`
    (in order), or None when the arguments bind."""
    n = len(params)

    def count(given_):
        return f"{name}() takes exactly {n} positional argument{'s' if n != 1 else ''} ({given_} given)"

    if nargs > n or (not keys and nargs != n):
        return count(nargs)
    for i in range(nargs, n):
        if params[i] not in keys:
            return count(i)
    for key in keys:
        if not isinstance(key, str):
            return f"{name}() keywords must be strings"
        if key not in params:
            return f"{name}() got an unexpected keyword argument '{key}'"
        if params.index(key) < nargs:
            return f"{name}() got multiple values for keyword argument '{key}'"
    return None


_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object]


def vectorcall(function, args, kwnames, kwvalues):
    """A call as C code makes it, which can pass keyword names that are not strings."""
    values = (ctypes.py_object * (len(args) + len(kwvalues) + 1))(*args, *kwvalues)
    return _vectorcall(function, ctypes.addressof(values), len(args), tuple(kwnames) if kwnames else None)


def keyword_names(params):
    names = st.sampled_from([*params, "bogus", "Value", "", " value", "précision", "liveStats"])
    return st.lists(st.one_of(names, names.map(KeyName)), unique=True, max_size=len(params) + 2)


@EXAMPLES
@given(data=st.data())
def test_argument_rules_of_the_keyword_functions(quorvane, data):
    name = data.draw(st.sampled_from(sorted(FIVE)), label="function")
    params = FIVE[name]
    nargs = data.draw(st.integers(0, len(params) + 2), label="positional count")
    keys = data.draw(keyword_names(params), label="keywords")
    # A C caller may also pass names that are not strings.
    foreign = data.draw(st.lists(st.sampled_from([1, b"value", None]), max_size=1), label="non-string names")
    if foreign:
        keys.insert(data.draw(st.integers(0, len(keys)), label="at"), foreign[0])

    args = [Poison(params[i] if i < len(params) else "extra") for i in range(nargs)]
    kwvalues = [Poison(key) for key in keys]
    function = getattr(quorvane, name)
    with pytest.raises(Exception) as caught:
        if foreign:
            vectorcall(function, args, keys, kwvalues)
        else:
            function(*args, **dict(zip(keys, kwvalues)))

    error = caught.value
    expected = argument_error(name, params, nargs, keys)
    if expected is not None:
        assert (type(error), str(error)) == (TypeError, expected)
    elif name == "ceil_to_nearest_13":
        # Bound: the first thing the function does is compare the step with 0.
        assert (type(error), str(error)) == (PoisonError, "precision")
    else:
        assert not (type(error) is TypeError and str(error).startswith(f"{name}()")), error
    assert f"Quorvane.{name}" in entry_names(error)


def test_an_exception_that_is_no_exception_passes_through(quorvane):
    """A BaseException of a host value's operation leaves the function like any other."""
    from hostile import hostile

    with pytest.raises(HostAbort) as caught:
        quorvane.ceil_to_nearest_13(27, hostile(float, "__eq__", "HostAbort", 13))
    assert "Quorvane.ceil_to_nearest_13" in entry_names(caught.value)


# ---- Settings reader -----------------------------------------------------------------------------
# These run once the reader is built; until then they are skipped.


def skip_until_built(function, *args):
    try:
        function(*args)
    except NotImplementedError:
        pytest.skip(f"{function.__name__} is not built yet")
    except Exception:
        pass


def read_transcription(file_path):
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path, "r") as file:
        return json.load(file)


def process_transcription(data):
    return (data.get("option_menu_ER_your_range"), data.get("option_menu_ER_your_switch"),
            data.get("option_menu_mode"))


@EXAMPLES
@given(content=settings_file_contents())
def test_a_settings_file_of_any_bytes_reads_as_the_host_reads_it(quorvane, content):
    skip_until_built(quorvane.read_data_from_file, os.devnull)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "form_data.txt")
        with open(path, "wb") as file:
            file.write(content)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", ResourceWarning)
            assert_same_outcome(quorvane.read_data_from_file, read_transcription, "Quorvane.read_data_from_file",
                                path)
        # The file is closed also when parsing fails: an open file would warn when it is dropped.
        assert not [w for w in caught if issubclass(w.category, ResourceWarning)]


class Getter:
    """An object with its own `get`, which may fail."""

    def __init__(self, fail_on=None):
        self.fail_on = fail_on

    def get(self, key):
        if key == self.fail_on:
            raise KeyError(key)
        return f"got {key}"


@EXAMPLES
@given(data=st.one_of(settings_forms(), host_values(),
                      st.sampled_from([None, Getter(), Getter("option_menu_mode"), Getter("option_menu_ER_your_range")])))
def test_process_data_of_any_value_is_three_gets(quorvane, data):
    skip_until_built(quorvane.process_data, {})
    assert_same_outcome(quorvane.process_data, process_transcription, "Quorvane.process_data", data)


@pytest.mark.parametrize("limit", [None, 100_000])
@pytest.mark.parametrize("operation", ["__eq__", "__rtruediv__", "__rmul__"])
def test_a_value_that_calls_the_function_again_ends_in_recursion_error(quorvane, operation, limit):
    """Re-entering the module from a host value's operation, without end, gives the host's
    RecursionError and not a stack overflow, also with a raised recursion limit."""
    import sys

    def again(self, *args):
        return quorvane.ceil_to_nearest_13(27, self)

    reentrant = type("Reentrant", (float,), {operation: again, "__hash__": float.__hash__})(13.0)
    previous = sys.getrecursionlimit()
    sys.setrecursionlimit(limit or previous)
    try:
        with pytest.raises(RecursionError) as caught:
            quorvane.ceil_to_nearest_13(27, reentrant)
    finally:
        sys.setrecursionlimit(previous)
    assert "Quorvane.ceil_to_nearest_13" in entry_names(caught.value)
