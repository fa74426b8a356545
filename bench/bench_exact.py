"""Measures quorvane_stats.exact: every distinct setting for one user's amounts (each table's base
units x mode, with the table's la partage and limits), per base unit and in all, with the states
solved and the time per state; beside 100000 Monte Carlo sessions of one setting
(quorvane_stats.configured) measured in the same run; and the peak memory.

    ./run.sh build && .venv/bin/python bench/bench_exact.py [--amounts 100 10 50] [--repeat N]
"""

import argparse
import os
import resource
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib")), str(ROOT / "host")]

import quorvane_stats  # noqa: E402

import casino_table  # noqa: E402
from timing import best_time  # noqa: E402

MODES = (False, True)  # "Conservative" or not
SAMPLED_SESSIONS = 100000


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--amounts", type=float, nargs=3, default=(100, 10, 50), metavar=("BALANCE", "GOAL", "LOSS"))
    parser.add_argument("--repeat", type=int, default=3, help="timings per base unit, the best kept (default 3)")
    options, _ = parser.parse_known_args()  # ./run.sh bench passes its options to every benchmark
    amounts = tuple(options.amounts)
    units = sorted({unit for table in casino_table.TABLES.values() for unit in table.base_units})
    before = peak_mib()

    print(
        f"exact figures at {amounts[0]:g}/{amounts[1]:g}/{amounts[2]:g}, {os.cpu_count()} cores "
        f"(load average {os.getloadavg()[0]:.1f})"
    )
    print(
        f"{'base unit':>9} {'settings':>8} {'states':>10} {'seconds':>8} {'cpu s':>7} {'ns a state':>10}  "
        "largest setting"
    )
    totals = {}
    for unit in units:
        rows = settings(unit)

        def solve_all(rows=rows, unit=unit):
            return [quorvane_stats.exact(unit, *amounts, **keywords)["states"] for _, keywords in rows]

        cpu = time.process_time()
        states, seconds = best_time(solve_all, options.repeat)
        cpu = (time.process_time() - cpu) / options.repeat  # the threads' time, every timing's mean
        largest = max(range(len(rows)), key=lambda i: states[i])
        name, keywords = rows[largest]
        mode = "Conservative" if keywords["conservative"] else "Normal"
        print(
            f"{unit:>9g} {len(rows):>8} {sum(states):>10} {seconds:>8.3f} {cpu:>7.3f} "
            f"{1e9 * seconds / sum(states):>10.0f}  "
            f"{name}, {mode}: {states[largest]} states"
        )
        totals[unit] = (len(rows), sum(states), seconds, cpu)

    def line(label, chosen):
        count, states, seconds, cpu = (sum(totals[u][i] for u in chosen) for i in range(4))
        print(f"{label:<28} {count:>3} settings {states:>10} states {seconds:>7.3f} s ({cpu:.3f} s of cpu)")
        return seconds

    print()
    line("base units 0.2 and up", [u for u in units if u >= 0.2])
    exact_seconds = line("every base unit", units)

    table = casino_table.TABLES["French Roulette"]
    keywords = {"half": "low", "switch": 2, "conservative": True, "la_partage": True, "limits": list(table.limits)}
    _, sampled = best_time(
        lambda: quorvane_stats.configured(1, *amounts, SAMPLED_SESSIONS, 1, **keywords), options.repeat
    )
    _, one = best_time(lambda: quorvane_stats.exact(1, *amounts, **keywords), options.repeat)
    print(
        f"Monte Carlo, {SAMPLED_SESSIONS} sessions of one setting (French Roulette, base unit 1, Conservative): "
        f"{sampled:.3f} s; its exact figures {one * 1000:.1f} ms ({sampled / one:.0f}x faster); "
        f"every setting exactly {exact_seconds / sampled:.2f}x the sampled one"
    )
    print(f"peak memory {peak_mib():.0f} MiB (the interpreter and modules before the first solve: {before:.0f} MiB)")


if __name__ == "__main__":
    main()
