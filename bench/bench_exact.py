"""Measures quorvane_stats.exact: every distinct setting for a user's amounts (each table's base
units x mode, with the table's la partage and limits), one line each with its states and its time
(without and with the distribution of the spins, and without them with every run expanded anew
instead of from the shapes the runs share), or how long it took to reach the state bound;
per base unit and in all; beside 100000 Monte Carlo sessions of one setting
(quorvane_stats.configured) measured in the same run; and the peak memory. By default at 100/10/50
and at 1000/100/500.

    ./run.sh build && .venv/bin/python bench/bench_exact.py [--amounts 100 10 50] [--repeat N]
"""

import argparse
import os
import resource
import sys
import time
from functools import partial
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib")), str(ROOT / "host")]

import quorvane_stats  # noqa: E402

import casino_table  # noqa: E402
from timing import best_time  # noqa: E402

MODES = (False, True)  # "Conservative" or not
SAMPLED_SESSIONS = 100000
AMOUNTS = ((100, 10, 50), (1000, 100, 500))
SHAPES = "QUORVANE_TEST_SHAPES"  # "0": every run expanded anew


def settings(unit):
    """The distinct settings of a base unit: each table that offers it, in each mode."""
    seen = {}
    for name, table in casino_table.TABLES.items():
        if unit not in table.base_units:
            continue
        for conservative in MODES:
            keywords = {"conservative": conservative, "la_partage": table.la_partage, "limits": list(table.limits)}
            seen.setdefault(repr(keywords), (name, keywords))
    return list(seen.values())


def peak_mib():
    # ru_maxrss: kibibytes on Linux, bytes on macOS.
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak / (1024 * 1024 if sys.platform == "darwin" else 1024)


def timed(call, repeat):
    """(result, best seconds), or (the StateBoundError, seconds of one call to reach it)."""
    start = time.perf_counter()
    try:
        first = call()
    except quorvane_stats.StateBoundError as error:
        return error, time.perf_counter() - start
    seconds = time.perf_counter() - start
    if repeat > 1:
        first, again = best_time(call, repeat - 1)
        seconds = min(seconds, again)
    return first, seconds


def expanded_anew(call):
    """`call` with every run expanded anew (the solver's check), the environment put back."""
    before = os.environ.get(SHAPES)
    os.environ[SHAPES] = "0"
    try:
        return call()
    finally:
        if before is None:
            del os.environ[SHAPES]
        else:
            os.environ[SHAPES] = before


def measure(amounts, units, repeat):
    """One line per setting, then the totals; the seconds of every exact solve (without spins)."""
    print(
        f"\nexact figures at {amounts[0]:g}/{amounts[1]:g}/{amounts[2]:g}, {os.cpu_count()} cores "
        f"(load average {os.getloadavg()[0]:.1f})"
    )
    print(f"{'base unit':>9}  {'setting':<32} {'states':>10} {'seconds':>8} {'with spins':>10} {'expanded':>8}")
    totals = {}
    for unit in units:
        count, states, seconds, bound = 0, 0, 0.0, 0
        for name, keywords in settings(unit):
            mode = "Conservative" if keywords["conservative"] else "Normal"
            label = f"{name}, {mode}"
            solve = partial(quorvane_stats.exact, unit, *amounts, **keywords)
            result, spent = timed(partial(solve, spins=False), repeat)
            count += 1
            seconds += spent
            if isinstance(result, Exception):
                bound += 1
                print(f"{unit:>9g}  {label:<32} {'past bound':>10} {spent:>8.3f} {'':>10}  ({result})")
                continue
            states += result["states"]
            spins_result, with_spins = timed(solve, repeat)
            # With the spins the bound is smaller: a refusal is marked, not timed as a solve.
            spins_column = "past bound" if isinstance(spins_result, Exception) else f"{with_spins:.3f}"
            _, expanded = timed(partial(expanded_anew, partial(solve, spins=False)), repeat)
            print(f"{unit:>9g}  {label:<32} {result['states']:>10} {spent:>8.3f} {spins_column:>10} {expanded:>8.3f}")
        totals[unit] = (count, states, seconds, bound)

    def line(label, chosen):
        count, states, seconds, bound = (sum(totals[u][i] for u in chosen) for i in range(4))
        past = f", {bound} past the bound" if bound else ""
        print(f"{label:<28} {count:>3} settings{past}: {states:>10} states {seconds:>8.3f} s")
        return seconds

    line("base units 0.5 and up", [u for u in units if u >= 0.5])
    return line("every base unit", units)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--amounts", type=float, nargs=3, metavar=("BALANCE", "GOAL", "LOSS"))
    parser.add_argument("--repeat", type=int, default=3, help="timings per setting, the best kept (default 3)")
    options, _ = parser.parse_known_args()  # ./run.sh bench passes its options to every benchmark
    units = sorted({unit for table in casino_table.TABLES.values() for unit in table.base_units})
    before = peak_mib()
    every = [tuple(options.amounts)] if options.amounts else AMOUNTS
    exact_seconds = [measure(amounts, units, options.repeat) for amounts in every][0]

    amounts = every[0]
    table = casino_table.TABLES["French Roulette"]
    keywords = {"half": "low", "switch": 2, "conservative": True, "la_partage": True, "limits": list(table.limits)}
    _, sampled = best_time(
        lambda: quorvane_stats.configured(1, *amounts, SAMPLED_SESSIONS, 1, **keywords), options.repeat
    )
    _, one = best_time(lambda: quorvane_stats.exact(1, *amounts, **keywords), options.repeat)
    print(
        f"\nMonte Carlo at {amounts[0]:g}/{amounts[1]:g}/{amounts[2]:g}, {SAMPLED_SESSIONS} sessions of one setting "
        f"(French Roulette, base unit 1, Conservative): {sampled:.3f} s; its exact figures with the spins "
        f"{one * 1000:.1f} ms ({one / sampled:.1f}x its time); every setting exactly {exact_seconds / sampled:.2f}x "
        "the sampled one"
    )
    print(f"peak memory {peak_mib():.0f} MiB (the interpreter and modules before the first solve: {before:.0f} MiB)")


if __name__ == "__main__":
    main()
