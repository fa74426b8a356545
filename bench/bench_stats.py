"""Measures quorvane_stats.sessions on every core against one core and against the plain Python
transcription, in one run; the configured rules (quorvane_stats.configured) against the live session
on the simulated table; the cost of a draw against the floor; then the time of the demo's report
figures.

    ./run.sh build && xvfb-run -a .venv/bin/python bench/bench_stats.py [--sessions N] [--repeat N]

For each argument set: the sessions on every core and on one thread (checked equal), and the
transcription's sessions on the same draws for a sample (checked equal to the module's), with
sessions per second and the ratios. The configured rules: native sessions a second on every core
beside live sessions a second on the table (the first of them checked alike, session for session).
Per draw: the nanoseconds of a session's draw against the floor, only seeding the same generators and
drawing the same numbers (quorvane_stats.draws). The report's figures: every setting of the casino
exactly, 100000 Monte Carlo sessions, the engine's estimate and pick, and 300 live sessions.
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
from timing import best_time  # noqa: E402

ARGUMENT_SETS = [(1, 100, 10, 50), (0.1, 100, 10, 50), (0.03, 20, 5, 19.99)]
SEED = 2026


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

    import casino_table
    import Quorvane
    import Spinwright

    Quorvane.report_sender_address = "bench@example.invalid"
    where, settings = ("Demo Casino", "French Roulette", "USD"), ["low", 2, "Conservative"]
    tables = report.table.tables(Spinwright, where[0], where[2], list(casino_table.TABLES))
    french = next(t for t in tables if t.name == where[1])
    configured_sessions = max(options.sessions, 100000)
    print(
        f"\n{'configured rules':<22} {'native':>14} {'live on table':>14} {'ratio':>8} "
        f"{'ns a draw':>10} {'floor':>8} {'simulator rules':>16} {'floor':>8}"
    )
    for amounts in ARGUMENT_SETS[:2]:
        setting = report.figures.Setting(french, amounts[0], "Conservative", "low", 2)
        columns, native_time = best_time(
            lambda a=amounts, s=setting: report.figures.configured_columns(
                quorvane_stats, a, s, configured_sessions, SEED
            ),
            options.repeat,
        )
        live_count = 200
        start = time.perf_counter()
        with tempfile.TemporaryDirectory() as data_dir:
            each = report.figures.live(Quorvane, Spinwright, where, amounts, settings, live_count, SEED, data_dir)
        live_time = time.perf_counter() - start
        alike = report.figures.alike(quorvane_stats, amounts, setting, SEED, each)
        if alike != live_count:
            sys.exit(f"{amounts}: {live_count - alike} live sessions differ from the native model's")
        spins = columns[2]
        _, floor_time = best_time(lambda s=spins: quorvane_stats.draws(s, SEED), options.repeat)
        plain, plain_time = best_time(
            lambda a=amounts: quorvane_stats.sessions(*a, configured_sessions, SEED), options.repeat
        )
        _, plain_floor = best_time(lambda s=plain[2]: quorvane_stats.draws(s, SEED), options.repeat)
        per_draw = [1e9 * t / sum(d) for t, d in ((native_time, spins), (floor_time, spins))]
        per_plain = [1e9 * t / sum(plain[2]) for t in (plain_time, plain_floor)]
        rates = [configured_sessions / native_time, live_count / live_time]
        print(
            f"{str(amounts):<22} {rates[0]:>10.0f}/s {rates[1]:>10.0f}/s {rates[0] / rates[1]:>7.0f}x "
            f"{per_draw[0]:>10.1f} {per_draw[1]:>8.1f} {per_plain[0]:>16.1f} {per_plain[1]:>8.1f}"
        )

    amounts = (1, 100, 10, 50)
    setting = report.figures.Setting(french, 1, "Conservative", "low", 2)
    started = time.perf_counter()
    figures = report.figures.gather(
        Quorvane, quorvane_stats, Spinwright, casino=where[0], currency=where[2], amounts=amounts, setting=setting,
        tables=tables, modes=("Normal", "Conservative"), seed=SEED, sessions=100000, live_sessions=300,
        round_seconds=2.0,
    )  # fmt: skip
    print(
        f"\nreport figures for {amounts}: {len(figures.rows)} settings exact, 100000 Monte Carlo sessions, the "
        f"engine's estimate and pick, 300 live sessions: {time.perf_counter() - started:.2f} s ({cores} cores)"
    )


if __name__ == "__main__":
    main()
