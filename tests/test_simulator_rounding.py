"""The native `round(x, 2)` of the simulator against the host's own `round`, on millions of doubles.

The probe module (built from tests/probe) runs both side by side in native code and reports the
doubles on which they differ, bit for bit.
"""

import numpy as np
import pytest

rng = np.random.default_rng(20261215)


def random_doubles(count, low_exponent, high_exponent):
    """Doubles with random significands and exponents spread over [low, high), both signs
    (exponent 1024 gives infinities and NaNs)."""
    significands = rng.integers(0, 1 << 52, count, dtype=np.uint64)
    exponents = rng.integers(low_exponent + 1023, high_exponent + 1023, count, dtype=np.uint64)
    signs = rng.integers(0, 2, count, dtype=np.uint64)
    return ((signs << np.uint64(63)) | (exponents << np.uint64(52)) | significands).view(np.float64)


def decimal_ties(first, count, scale=1):
    """The doubles nearest to d.dd5 (every one of `count` from `first` hundredths on), and their
    neighbours one double below and above."""
    thousandths = (np.arange(first, first + count, dtype=np.float64) * 10 + 5) * scale
    nearest = thousandths / 1000.0
    return np.concatenate([nearest, np.nextafter(nearest, -np.inf), np.nextafter(nearest, np.inf)])


def binary_ties(count, scale=1.0):
    """Odd multiples of 1/8: the doubles whose hundredfold is exactly half-way."""
    return (np.arange(count, dtype=np.float64) * 2 + 1) / 8 * scale


SPECIAL = np.array(
    [
        0.0,
        -0.0,
        5e-324,
        -5e-324,
        2.2250738585072014e-308,
        0.005,
        -0.005,
        0.015,
        0.025,
        2.675,
        1.005,
        2.0**46,
        2.0**46 + 0.125,
        2.0**52 - 0.5,
        2.0**52,
        2.0**53,
        9007199254740993.0,
        1e300,
        -1e300,
        1.7976931348623157e308,
        np.inf,
        -np.inf,
        np.nan,
        0.125,
        0.375,
        0.625,
        0.875,
        -0.125,
    ],
    dtype=np.float64,
)

SETS = {
    "special values": SPECIAL,
    "x.xx5 from 0 to 10000, with neighbours": decimal_ties(0, 1_000_000),
    "negative x.xx5 with neighbours": -decimal_ties(0, 200_000),
    "x.xx5 around 10^9 and 10^12": np.concatenate([decimal_ties(10**11, 100_000), decimal_ties(10**14, 100_000)]),
    "exact ties: odd eighths up to 2^50": np.concatenate(
        [binary_ties(500_000), binary_ties(100_000, 2.0**30), -binary_ties(100_000, 2.0**20)]
    ),
    "random magnitudes 2^-30 to 2^60": random_doubles(1_500_000, -30, 60),
    "random magnitudes 2^44 to 2^54": random_doubles(300_000, 44, 54),
    "random tiny, subnormal and huge": np.concatenate(
        [
            random_doubles(50_000, -1022, -30),
            rng.integers(1, 1 << 52, 10_000, dtype=np.uint64).view(np.float64),
            random_doubles(50_000, 60, 1024),
        ]
    ),
}


@pytest.mark.parametrize("name", list(SETS))
def test_native_rounding_equals_the_hosts(probe, name):
    count, first = probe.round2_mismatches(round, np.ascontiguousarray(SETS[name]))
    assert (count, first) == (0, [])


def amounts_and_credits(count, hundredths_limit):
    hundredths = rng.integers(-hundredths_limit, hundredths_limit, count).astype(np.float64)
    stakes = rng.integers(0, 10**6, count) / 100.0
    credits = np.concatenate(
        [
            2 * (3 * stakes / 5),
            9 * (stakes / 13),
            18 * (stakes / 9),
            2 * (7 * stakes / 13),
            (rng.integers(0, 10**6, count) + 0.5) / 100,  # hundredfold close to half-way
            (rng.integers(0, 10**6, count) * 2 + 1) / 8,  # hundredfold exactly half-way
            rng.random(count) * 1000,
            np.zeros(count),
        ]
    )
    return np.tile(hundredths, 8), credits


@pytest.mark.parametrize("hundredths_limit", [10**4, 10**8, 2 * 10**14])
def test_rounding_an_amount_plus_a_credit_in_hundredths_equals_the_hosts(probe, hundredths_limit):
    hundredths, credits = amounts_and_credits(100_000, hundredths_limit)
    count, first = probe.sum_mismatches(round, hundredths, credits)
    assert (count, first) == (0, [])
