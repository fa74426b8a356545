"""Measures quorvane_stats.sessions on every core against one core and against the plain Python
transcription, in one run; then the time of the demo's report figures.

    ./run.sh build && xvfb-run -a .venv/bin/python bench/bench_stats.py [--sessions N] [--repeat N]

For each argument set: the sessions on every core and on one thread (checked equal), and the
transcription's sessions on the same draws for a sample (checked equal to the module's), with
sessions per second and the ratios. The report's figures: the six candidate base units of the
demo's table, 10000 sessions each, and the configured strategy's live sessions on the table.
"""

import argparse
import os
import random
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [
    os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib")),
    str(ROOT / "host"),
    str(ROOT / "tests"),
    str(ROOT / "demo"),
]

import quorvane_stats  # noqa: E402

import report  # noqa: E402
import transcription  # noqa: E402

ARGUMENT_SETS = [(1, 100, 10, 50), (0.1, 100, 10, 50), (0.03, 20, 5, 19.99)]
SEED = 2026


def best_time(call, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return result, best


def transcribed(args, count):
    """The transcription's first `count` sessions on the module's draws: results and seconds."""
    results = []
    start = time.perf_counter()
    for i in range(count):
        transcription.random = random.Random((SEED << 32) + i)
        result, balance, stakes = transcription.session(*args)
        results.append(({"yes": 1, "no": 0, None: -1}[result], balance, len(stakes)))
    elapsed = time.perf_counter() - start
    transcription.random = random
    return results, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sessions", type=int, default=10000, help="sessions per set (default 10000)")
    parser.add_argument("--sample", type=int, default=1000, help="sessions of the transcription (default 1000)")
    parser.add_argument("--repeat", type=int, default=3, help="timings per set (default 3)")
    options = parser.parse_args()
    cores = os.cpu_count()

    print(
        f"{'arguments':<22} {'all cores':>14} {'one core':>14} {'cores ratio':>11} {'transcription':>14} {'ratio':>8}"
    )
    for args in ARGUMENT_SETS:
        everywhere, all_time = best_time(
            lambda a=args: quorvane_stats.sessions(*a, options.sessions, SEED), options.repeat
        )
        one, one_time = best_time(
            lambda a=args: quorvane_stats.sessions(*a, options.sessions, SEED, threads=1), options.repeat
        )
        if everywhere != one:
            sys.exit(f"{args}: the results differ between {cores} threads and one")
        oracle, oracle_time = transcribed(args, options.sample)
        mine = list(zip(everywhere[0], everywhere[1], everywhere[2]))[: options.sample]
        if mine != oracle:
            sys.exit(f"{args}: the module's sessions differ from the transcription's")
        rates = [options.sessions / all_time, options.sessions / one_time, options.sample / oracle_time]
        print(
            f"{str(args):<22} {rates[0]:>10.0f}/s {rates[1]:>10.0f}/s {rates[0] / rates[1]:>10.2f}x "
            f"{rates[2]:>10.0f}/s {rates[0] / rates[2]:>7.0f}x"
        )

    import Quorvane
    import Spinwright

    Quorvane.report_sender_address = "bench@example.invalid"
    where, amounts = ("Demo Casino", "French Roulette", "USD"), (1, 100, 10, 50)
    start = time.perf_counter()
    for unit in Spinwright.get_base_units(*where):
        report.simulated(quorvane_stats, unit, *amounts[1:], 10000, SEED)
    simulated = time.perf_counter() - start
    start = time.perf_counter()
    with tempfile.TemporaryDirectory() as data_dir:
        report.live(Quorvane, Spinwright, where, amounts, ["low", 2, "Conservative"], 300, SEED, data_dir)
    live = time.perf_counter() - start
    print(
        f"report figures for {amounts}: six candidates x 10000 sessions {simulated:.2f} s, "
        f"300 live sessions {live:.2f} s, together {simulated + live:.2f} s ({cores} cores)"
    )


if __name__ == "__main__":
    main()
