"""Timing shared by the benchmarks."""

import time


def best_time(call, repeat):
    """The result of `call()` and the best of `repeat` timings of it, in seconds."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return result, best
