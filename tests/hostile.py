"""Hostile host values for property tests of the exported functions, and helpers to compare the
module with a Python transcription of what it computes.

The strategies are meant for every exported function: `host_numbers()` for amounts, and
`host_values()` for any argument, which adds the values a host should never pass but might.
"""

import json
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
    "__eq__",
    "__ne__",
    "__lt__",
    "__le__",
    "__gt__",
    "__ge__",
    "__bool__",
    "__hash__",
    "__index__",
    "__int__",
    "__float__",
    "__truediv__",
    "__rtruediv__",
    "__mul__",
    "__rmul__",
    "__add__",
    "__radd__",
    "__sub__",
    "__rsub__",
    "__ceil__",
    "__round__",
    "__len__",
    "__getitem__",
    "__iter__",
    "__getattr__",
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


def json_values():
    """Values that JSON text can hold, nested a little."""
    scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(allow_nan=False), st.text(max_size=8))
    return st.recursive(
        scalars,
        lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=5), inner, max_size=3),
        max_leaves=6,
    )


ENCODINGS = ["utf-8", "utf-8-sig", "utf-16", "latin-1", "cp1252"]


def encoded_texts(texts=None):
    """Text files as other programs write them: any text (or the given strategy's), in one of
    several encodings, with Unix or Windows line ends; encodings that cannot hold a text are
    left out."""
    texts = texts if texts is not None else st.text(max_size=40)

    def encode(text, encoding, windows):
        if windows:
            text = text.replace("\n", "\r\n")
        try:
            return text.encode(encoding)
        except UnicodeEncodeError:
            return text.encode("utf-8")

    return st.builds(encode, texts, st.sampled_from(ENCODINGS), st.booleans())


SETTINGS_KEYS = ["option_menu_ER_your_range", "option_menu_ER_your_switch", "option_menu_mode"]


def settings_forms():
    """The settings file's object as the host form writes it, or with any JSON values and keys
    missing."""
    texts = st.one_of(
        st.sampled_from(["low", "high", "3", " 3 ", "0", "", " ", "2.5", "Conservative"]), st.text(max_size=6)
    )
    value = st.one_of(texts, json_values())
    return st.fixed_dictionaries({}, optional={**{key: value for key in SETTINGS_KEYS}, "other": json_values()})


def settings_file_contents():
    """Bytes of a settings file: forms as JSON, other JSON values, broken JSON, arbitrary bytes."""
    documents = st.one_of(
        settings_forms().map(json.dumps),
        json_values().map(json.dumps),
        st.sampled_from(["", "null", " ", "\n", "{", "{}", "[]", '"text"', '{"option_menu_mode": NaN}']),
    )
    return st.one_of(encoded_texts(documents), st.binary(max_size=40))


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
