"""Hostile host values for property tests of the exported functions, and helpers to compare the
module with a Python transcription of what it computes.

The strategies are meant for every exported function: `host_numbers()` for amounts, and
`host_values()` for any argument, which adds the values a host should never pass but might.
"""
import math
import traceback

import numpy as np
from hypothesis import strategies as st


class Boom(Exception):
    """Raised by a hostile value's operation."""


class HostAbort(BaseException):
    """Raised by a hostile value's operation; not an Exception, so nothing should swallow it."""


class HostInt(int):
    def __repr__(self):
        return f"HostInt({int(self)!r})"


class HostFloat(float):
    def __repr__(self):
        return f"HostFloat({float(self)!r})"


def host_numbers():
    """Numbers as a host passes them: ints of any size and sign, every kind of double, bools, and
    subclasses of int and float."""
    integers = st.one_of(
        st.integers(-(10**6), 10**6),
        st.integers(),
        st.sampled_from([2**63 - 1, 2**63, -(2**63), 2**64, 9999999999999999999, -(10**400), 10**400]),
    )
    doubles = st.one_of(
        st.floats(),  # NaN, infinities and -0.0 included
        st.floats(-1e6, 1e6).map(lambda x: round(x, 2)),
        st.sampled_from([0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 1.7976931348623157e308, 0.1, 1.3]),
    )
    return st.one_of(
        integers,
        doubles,
        st.booleans(),
        integers.map(HostInt),
        doubles.map(HostFloat),
    )


# Operations a hostile value can spoil, and how.
OPERATIONS = [
    "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__bool__", "__hash__", "__index__", "__int__",
    "__float__", "__truediv__", "__rtruediv__", "__mul__", "__rmul__", "__add__", "__radd__", "__sub__", "__rsub__",
    "__ceil__", "__round__", "__len__", "__getitem__", "__iter__", "__getattr__",
]
RESULTS = {
    "Boom": lambda self: _raise(Boom(self.spoiled)),
    "HostAbort": lambda self: _raise(HostAbort(self.spoiled)),
    "NotImplemented": lambda self: NotImplemented,
    "None": lambda self: None,
    "text": lambda self: "text",
    "nan": lambda self: math.nan,
    "7": lambda self: 7,
    "self": lambda self: self,
    # A value whose truth test raises, as a comparison of numpy arrays returns.
    "ambiguous": lambda self: np.array([1, 2]),
}


def _raise(error):
    raise error


def hostile(base, operation, result, value=0):
    """An instance of a subclass of `base` (int, float or object) whose `operation` gives
    `result` (a key of RESULTS); other operations are the base's."""
    outcome = RESULTS[result]
    namespace = {
        "spoiled": f"{operation}->{result}",
        "__repr__": lambda self: f"Hostile({base.__name__}, {operation}, {result})",
    }
    if operation == "__getattr__":
        namespace[operation] = lambda self, name: outcome(self)
    else:
        namespace[operation] = lambda self, *args: outcome(self)
    cls = type("Hostile", (base,), namespace)
    return cls() if base is object else cls(value)


def hostile_objects():
    return st.builds(
        hostile,
        st.sampled_from([int, float, object]),
        st.sampled_from(OPERATIONS),
        st.sampled_from(sorted(RESULTS)),
        st.integers(-30, 30),
    )


def host_values():
    """Anything a host could pass: numbers, other host objects, and hostile objects."""
    return st.one_of(
        host_numbers(),
        hostile_objects(),
        st.none(),
        st.text(max_size=5),
        st.binary(max_size=5),
        st.decimals(allow_nan=True, allow_infinity=True, places=3),
        st.fractions(max_denominator=100),
        st.complex_numbers(max_magnitude=1e6),
        st.sampled_from([np.float64(2.5), np.int64(13), np.float32(0.1), np.array([1, 2]), [1, 2], (), {}]),
    )


def outcome(function, *args, **kwargs):
    """What a call gives, in comparable form: ("returned", type, repr) or ("raised", type, text).
    Exceptions that are neither Exception nor HostAbort propagate."""
    try:
        result = function(*args, **kwargs)
    except (Exception, HostAbort) as error:
        return ("raised", type(error), str(error)), error
    return ("returned", type(result), repr(result)), None


def entry_names(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


class PoisonError(Exception):
    pass


class Poison:
    """An argument whose every use fails with PoisonError naming its parameter; it shows which
    parameter a value was bound to, and that nothing was done before its first use."""

    def __init__(self, parameter):
        object.__setattr__(self, "parameter", parameter)

    def __repr__(self):
        return f"Poison({self.parameter})"

    def _fail(self, *args):
        raise PoisonError(self.parameter)

    for _name in OPERATIONS + ["__setattr__", "__round__", "__neg__", "__abs__", "__contains__", "__format__"]:
        if _name != "__getattr__":
            locals()[_name] = _fail
    __getattr__ = _fail
    del _name

