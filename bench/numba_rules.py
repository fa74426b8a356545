"""The simulator's rules and the success estimate as a typed Numba version: the benchmark's peer.

What a skilled Python developer would write for speed: the same rules as tests/transcription.py
in float64, `round(x, 2)` as Numba compiles it, and its own MT19937 stepped exactly as the host's
`random.randint(0, 36)` steps it (6-bit values `genrand_uint32() >> 26`, redrawn while >= 37),
starting from the host generator's state and handing the state after the draws back.
"""

import numpy as np
from numba import njit

N, M = 624, 397
MATRIX_A, UPPER, LOWER = np.uint32(0x9908B0DF), np.uint32(0x80000000), np.uint32(0x7FFFFFFF)


@njit(cache=True)
def twist(mt):
    for k in range(N):
        y = (mt[k] & UPPER) | (mt[(k + 1) % N] & LOWER)
        mt[k] = mt[(k + M) % N] ^ (y >> np.uint32(1)) ^ (MATRIX_A if y & np.uint32(1) else np.uint32(0))


@njit(cache=True)
def randint_0_36(mt, position):
    while True:
        if position[0] >= N:
            twist(mt)
            position[0] = 0
        y = mt[position[0]]
        position[0] += 1
        y ^= y >> np.uint32(11)
        y ^= (y << np.uint32(7)) & np.uint32(0x9D2C5680)
        y ^= (y << np.uint32(15)) & np.uint32(0xEFC60000)
        y ^= y >> np.uint32(18)
        value = y >> np.uint32(26)
        if value < 37:
            return value


@njit(cache=True)
def in_list(result, numbers):
    for n in numbers:
        if n == result:
            return True
    return False


SINGLE = (
    np.array([31, 34, 33, 36]),
    np.array([25, 28, 27, 30, 31, 34, 33, 36]),
    np.array([19, 22, 21, 24, 25, 28, 27, 30, 31, 34, 33, 36]),
)
TWICE = (np.array([32, 35]), np.array([26, 29, 32, 35]), np.array([20, 23, 26, 29, 32, 35]))


@njit(cache=True)
def simulate(mt, position, base_unit, initial_balance, goal, max_loss, single, twice):
    level = 1
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    last_balance = initial_balance
    bet_amount = round(base_unit, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)

    while balance - bet_amount >= initial_balance - max_loss and balance < initial_balance + goal:
        balance = round(balance - round(bet_amount, 2), 2)
        result = randint_0_36(mt, position)
        if level <= 3:
            if result >= 19:
                balance = round(balance + 2 * bet_amount, 2)
                last_balance = round(balance, 2)
                level = 1
                bet_amount = round(base_unit, 2)
            else:
                level += 1
                bet_amount = round((level if level <= 3 else 5) * base_unit, 2)
        else:
            row = min(level, 6) - 4
            k, h = (5.0, 3.0) if row == 0 else (9.0, 5.0) if row == 1 else (13.0, 7.0)
            if result >= 19:
                balance = round(balance + 2 * (h * bet_amount / k), 2)
                if in_list(result, single[row]):
                    balance = round(balance + 9 * (bet_amount / k), 2)
                elif in_list(result, twice[row]):
                    balance = round(balance + 18 * (bet_amount / k), 2)
                if balance >= round(last_balance, 2):
                    last_balance = round(balance, 2)
                    level = 1
                    bet_amount = round(base_unit, 2)
            else:
                level += 1
                units = 9 if level == 5 else 13 if level == 6 else 26 if level == 7 else (level - 5) * 13
                bet_amount = round(units * base_unit, 2)
    return balance >= initial_balance + goal


@njit(cache=True)
def estimate(mt, position, base_unit, initial_balance, goal, max_loss, single, twice):
    result = 0
    for _ in range(10000):
        if simulate(mt, position, base_unit, initial_balance, goal, max_loss, single, twice):
            result += 1
    return result * 100 / 10000


def percentage(state, base_unit, initial_balance, goal, max_loss):
    """The estimate from the host generator's `getstate()`; returns it and the state after."""
    version, internal, gauss_next = state
    mt = np.array(internal[:N], dtype=np.uint32)
    position = np.array([internal[N]], dtype=np.int64)
    result = estimate(
        mt, position, float(base_unit), float(initial_balance), float(goal), float(max_loss), SINGLE, TWICE
    )
    return result, (version, tuple(int(w) for w in mt) + (int(position[0]),), gauss_next)
