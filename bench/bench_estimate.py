"""Measures Quorvane_Percentage against the plain Python transcription in one run.

    ./run.sh build && .venv/bin/python bench/bench_estimate.py [--repeat N]

For each argument set: both estimates from the same seed, checked equal (result and the
generator's state afterwards), the better of N timings each, and their ratio. Then the time of
one Quorvane_Optimal_Base_Unit over the host stand-in's candidate list. Needs an X display for
the engine's imports (run under xvfb-run without one).
"""

import argparse
import contextlib
import io
import os
import random
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [
    os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib")),
    str(ROOT / "host"),
    str(ROOT / "tests"),
]

import Quorvane  # noqa: E402
import transcription  # noqa: E402

ARGUMENT_SETS = [(1, 100, 50, 100), (0.1, 100, 10, 50), (0.03, 20, 5, 19.99)]
SEED = 2026


def timed(function, args, repeat):
    """The result and generator state of the first run, and the best time of `repeat` runs."""
    best = float("inf")
    outcome = None
    for _ in range(repeat):
        random.seed(SEED)
        with contextlib.redirect_stdout(io.StringIO()):
            start = time.perf_counter()
            result = function(*args)
            elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        if outcome is None:
            outcome = (result, random.getstate())
    return outcome, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="timings per function and set (default 3)")
    options = parser.parse_args()

    print(f"{'arguments':<24} {'percentage':>10} {'engine':>10} {'transcription':>14} {'ratio':>8}")
    ratios = []
    for args in ARGUMENT_SETS:
        engine, engine_time = timed(Quorvane.Quorvane_Percentage, args, max(options.repeat, 5))
        oracle, oracle_time = timed(transcription.Quorvane_Percentage, args, options.repeat)
        if engine != oracle:
            sys.exit(
                f"{args}: the engine gives {engine[0]!r}, the transcription {oracle[0]!r}"
                f"{'' if engine[1] == oracle[1] else ' (generator states differ)'}"
            )
        ratio = oracle_time / engine_time
        ratios.append(ratio)
        print(
            f"{str(args):<24} {engine[0]:>10} {engine_time * 1e3:>8.1f}ms {oracle_time * 1e3:>12.0f}ms {ratio:>7.0f}x"
        )
    print(f"lowest ratio {min(ratios):.0f}x (target 100x)")

    base_units = Quorvane.Spinwright.get_base_units("casino", "table", "EUR")
    random.seed(SEED)
    with contextlib.redirect_stdout(io.StringIO()):
        start = time.perf_counter()
        best = Quorvane.Quorvane_Optimal_Base_Unit("casino", "table", "EUR", 100, 50, 100)
        elapsed = time.perf_counter() - start
    print(f"Quorvane_Optimal_Base_Unit over {base_units} with (100, 50, 100): {best} in {elapsed * 1e3:.0f}ms")


if __name__ == "__main__":
    main()
