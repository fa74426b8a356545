"""Measures the engine against its peers in one run: the estimate, a direct simulator call, a search.

    ./run.sh bench [--repeat N]

Peers: the plain Python transcription (tests/transcription.py), the same compiled with Cython
(cython_peer.py) and a typed Numba version of the rules with its own MT19937 (numba_rules.py).
For each argument set all four estimate from the same seed; the run stops unless they agree on
the percentage and on the generator's state afterwards. Then a direct Quorvane_Simulator call
against the transcription's, and one Quorvane_Optimal_Base_Unit over the host stand-in's
candidates. The estimates take turns over N rounds (the engine 5 runs a round, Numba 3, the others
one), each after a rest of a second, and each keeps its best time; ratios are the peer's time over
the engine's. Beside each estimate: the draws (32-bit words) it consumed, its cost per draw, and
the floor, only twisting and scanning as many words natively (the test probe). Needs an
X display for the engine's imports (./run.sh bench provides one).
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
    str(ROOT / "bench"),
    os.path.join(os.path.dirname(os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib"))), "probe"),
]

import quorvane_probe  # noqa: E402

import cython_peer  # noqa: E402
import numba_rules  # noqa: E402
import Quorvane  # noqa: E402
import transcription  # noqa: E402

ARGUMENT_SETS = [(1, 100, 50, 100), (0.1, 100, 10, 50), (0.03, 20, 5, 19.99)]
SEED = 2026
TARGETS = {"transcription": 300, "Numba": 5}
DIRECT_ARGS, DIRECT_CALLS, DIRECT_TARGET = (1, 100, 50, 100), 2000, 30
REST = 1.0  # seconds before each block of timings


def numba_estimate(*args):
    """The Numba peer on the host generator: reads its state, writes the state after back."""
    result, state = numba_rules.percentage(random.getstate(), *args)
    random.setstate(state)
    return result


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


def timed_in_turn(functions, args, rounds):
    """`timed` for several functions taking turns, so that a passing disturbance of the machine
    (another job, a compiler's threads winding down) falls on all of them alike. `functions` maps
    a name to the function and its runs per round; gives each name's outcome and best time."""
    results = {}
    for _ in range(rounds):
        for name, (function, runs) in functions.items():
            # A rest first: after a second of full load the machine runs slower for about as
            # long, which would fall on whichever came next.
            time.sleep(REST)
            outcome, best = timed(function, args, runs)
            if name in results:
                outcome, best = results[name][0], min(best, results[name][1])
            results[name] = (outcome, best)
    return results


def words_consumed(args):
    """The 32-bit words an estimate of `args` draws from the seeded generator, counted on the
    transcription's calls (each randint(0, 36) draws 6-bit values, one word each)."""
    generator = random._inst
    counted = 0

    def counting(k):
        nonlocal counted
        counted += 1
        return type(generator).getrandbits(generator, k)

    random.seed(SEED)
    generator.getrandbits = counting
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            transcription.Quorvane_Percentage(*args)
    finally:
        del generator.getrandbits
    return counted


def calls(simulator, count):
    def run(*args):
        return [simulator(*args) for _ in range(count)]

    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="rounds of timings per argument set (default 3)")
    options = parser.parse_args()

    cython = cython_peer.load()
    numba_estimate(*ARGUMENT_SETS[0])  # compiles the Numba version (or loads it from its cache)
    peers = {
        "transcription": transcription.Quorvane_Percentage,
        "Cython": cython.Quorvane_Percentage,
        "Numba": numba_estimate,
    }

    print(f"{'arguments':<22} {'percentage':>10} {'engine':>9}" + "".join(f" {name:>20}" for name in peers))
    ratios = {name: [] for name in peers}
    per_draw = []
    # The fast ones run several times a round: their best time needs more tries.
    runs = {"engine": 5, "transcription": 1, "Cython": 1, "Numba": 3}
    functions = {"engine": Quorvane.Quorvane_Percentage, **peers}
    for args in ARGUMENT_SETS:
        results = timed_in_turn({name: (f, runs[name]) for name, f in functions.items()}, args, options.repeat)
        engine, engine_time = results["engine"]
        line = f"{str(args):<22} {engine[0]:>10} {engine_time * 1e3:>7.2f}ms"
        for name in peers:
            outcome, peer_time = results[name]
            if outcome != engine:
                sys.exit(
                    f"{args}: the engine gives {engine[0]!r}, {name} {outcome[0]!r}"
                    f"{'' if outcome[1] == engine[1] else ' (generator states differ)'}"
                )
            ratios[name].append(peer_time / engine_time)
            line += f" {peer_time * 1e3:>10.1f}ms {ratios[name][-1]:>6.1f}x"
        print(line)
        words = words_consumed(args)
        _, floor_time = timed(quorvane_probe.floor, (words, quorvane_probe.roads()[-1]), 5)
        per_draw.append((args, words, engine_time, floor_time))
    for name, values in ratios.items():
        target = f" (target {TARGETS[name]}x)" if name in TARGETS else ""
        print(f"lowest ratio against {name}: {min(values):.1f}x{target}")

    for args, words, engine_time, floor_time in per_draw:
        print(
            f"{str(args):<22} {words} draws: engine {engine_time / words * 1e9:.2f} ns a draw, "
            f"floor (twist and scan only) {floor_time / words * 1e9:.2f} ns, {engine_time / floor_time:.2f}x the floor"
        )

    time.sleep(REST)
    engine, engine_time = timed(calls(Quorvane.Quorvane_Simulator, DIRECT_CALLS), DIRECT_ARGS, 5)
    oracle, oracle_time = timed(calls(transcription.Quorvane_Simulator, DIRECT_CALLS), DIRECT_ARGS, 3)
    if engine != oracle:
        sys.exit(f"direct calls {DIRECT_ARGS}: the engine and the transcription differ")
    print(
        f"direct Quorvane_Simulator{DIRECT_ARGS}: engine {engine_time / DIRECT_CALLS * 1e6:.2f}us, "
        f"transcription {oracle_time / DIRECT_CALLS * 1e6:.2f}us, ratio {oracle_time / engine_time:.1f}x "
        f"(target {DIRECT_TARGET}x)"
    )

    base_units = Quorvane.Spinwright.get_base_units("casino", "table", "EUR")
    (best, _), elapsed = timed(Quorvane.Quorvane_Optimal_Base_Unit, ("casino", "table", "EUR", 100, 50, 100), 3)
    print(f"Quorvane_Optimal_Base_Unit over {base_units} with (100, 50, 100): {best} in {elapsed * 1e3:.1f}ms")


if __name__ == "__main__":
    main()
