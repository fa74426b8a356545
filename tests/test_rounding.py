"""Stake rounding to the next multiple of a step, then to two decimals."""

import math
import traceback

import pytest

WORKED = [
    # value, precision, result (value and type)
    (27, 13, 39),
    (26, 13, 26),
    (0, 13, 0),
    (13.01, 13, 26),
    (2.61, 1.3, 3.9),
    (1.3, 1.3, 1.3),
    (6.51, 6.5, 13.0),
    (100, 2.6, 101.4),
    (50.7, 3.9, 54.6),
    (-20, 13, -13),
    (20, -13, 13),
    (8.0, 13 * 0.03, 8.19),
    (10**30 + 1, 10**29, 10**30),  # the double quotient is 10.0: the hair above is lost
]


@pytest.mark.parametrize("value, precision, expected", WORKED)
def test_worked_values(quorvane, value, precision, expected):
    result = quorvane.ceil_to_nearest_13(value, precision)
    assert result == expected and type(result) is type(expected)
    # The host's own evaluation of the same expression, bit for bit.
    reference = round(math.ceil(value / precision) * precision, 2)
    assert repr(result) == repr(reference)


@pytest.mark.parametrize("zero", [0, 0.0, -0.0, False])
def test_zero_step_is_refused_before_anything_is_evaluated(quorvane, zero):
    class Untouchable:
        def __truediv__(self, other):
            raise AssertionError("evaluated")

    with pytest.raises(ValueError) as caught:
        quorvane.ceil_to_nearest_13(Untouchable(), zero)
    assert str(caught.value) == "Precision must be non-zero."
    assert traceback.extract_tb(caught.value.__traceback__)[-1].name == "Quorvane.ceil_to_nearest_13"


@pytest.mark.parametrize(
    "value, precision, error",
    [
        ("27", 13, TypeError),
        (None, 13, TypeError),
        (27, "13", TypeError),
        (math.inf, 13, OverflowError),
        (math.nan, 13, ValueError),
        (27, math.nan, ValueError),
    ],
)
def test_host_errors_propagate(quorvane, value, precision, error):
    with pytest.raises(error) as caught:
        quorvane.ceil_to_nearest_13(value, precision)
    with pytest.raises(error) as host:
        round(math.ceil(value / precision) * precision, 2)
    assert str(caught.value) == str(host.value)
    assert traceback.extract_tb(caught.value.__traceback__)[-1].name == "Quorvane.ceil_to_nearest_13"


def test_math_is_looked_up_in_the_namespace_at_each_call(quorvane, monkeypatch):
    calls = []

    class ScriptedMath:
        @staticmethod
        def ceil(q):
            calls.append(q)
            return 7

    monkeypatch.setattr(quorvane, "math", ScriptedMath)
    assert quorvane.ceil_to_nearest_13(1, 2) == 14
    assert calls == [0.5]
    # Without the module's own binding the name falls back to the built-ins, which have none.
    monkeypatch.delattr(quorvane, "math")
    with pytest.raises(NameError, match="name 'math' is not defined"):
        quorvane.ceil_to_nearest_13(1, 2)
