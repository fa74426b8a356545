"""Measures this build against an earlier commit's in one run: the estimate and the configured rules,
with the cost of a word (a draw) beside the floor, only generating and scanning as many.

    ./run.sh bench [--ref REF] [--repeat N]

REF (a git ref, by default BASELINE, the commit before the vector roads of the estimate and of the
statistics module) is taken with `git archive` into a temporary folder and its modules built there
(removed afterwards). Each build runs in an interpreter of its own (speed_worker.py); the two take
turns over N rounds (5 by default), each block of timings after a rest of a second, and each keeps
its best time (a round of the estimates times each setting once, so that a spell of load falls on
a few timings of each); the run stops unless both give the same results and leave the generator in
the same state. The ratio is REF's time over this build's, wall-clock (and in brackets CPU time, which a
busy machine disturbs less). Printed for each estimate: its time, the words it drew (32-bit words,
found from the generator's state), the nanoseconds per word and the floor, only twisting and
scanning as many words on the build's best road (quorvane_probe.floor). For the configured rules
(quorvane_stats.configured, one thread, the demo's settings at French Roulette): sessions per
second, nanoseconds per draw and the floor, only seeding the sessions' generators and drawing the
same numbers (quorvane_stats.draws). Needs an X display for the engine's imports (./run.sh bench
provides one).
"""

import argparse
import io
import json
import os
import random
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD_LIB = Path(os.environ.get("QUORVANE_BUILD_LIB", ROOT / "build" / "lib"))
BASELINE = "f0bde7c"  # main before the AVX-512 road, whole blocks, the lanes and the rules in hundredths
ESTIMATES = [(1, 100, 50, 100), (0.1, 100, 10, 50), (0.03, 20, 5, 19.99)]
SEED = 2026
CONFIGURED = [(1, 100, 10, 50), (0.1, 100, 10, 50)]
CONFIGURED_SESSIONS = 100000
SETTINGS = {
    "half": "low",
    "switch": 2,
    "conservative": True,
    "la_partage": True,
    "limits": [100, 200, 300, 400, 600, 2000],
    "threads": 1,
}
TARGETS = {"estimate": 1.3, "configured 1": 4.0, "configured 0.1": 2.5}
REST = 1.0  # seconds before each block of timings
ROAD_NAMES = ["none", "ssse3", "avx2", "avx512"]


def build_ref(ref, folder):
    """The modules and the probe of `ref`, built in `folder`; the `lib` and `probe` folders."""
    commit = subprocess.run(
        ["git", "-C", str(ROOT), "rev-parse", "--verify", f"{ref}^{{commit}}"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    archive = subprocess.run(
        ["git", "-C", str(ROOT), "archive", "--format=tar", commit], capture_output=True, check=True
    )
    source, build = folder / "source", folder / "build"
    with tarfile.open(fileobj=io.BytesIO(archive.stdout)) as tar:
        tar.extractall(source, filter="data")
    cmake = Path(sys.executable).parent / "cmake"
    print(f"building {ref} ({commit[:10]}) in a temporary folder ...", file=sys.stderr, flush=True)
    for command in (
        [cmake, "-S", source, "-B", build, f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release"],
        [cmake, "--build", build, "-j", "2", "--target", "Quorvane", "quorvane_stats", "quorvane_probe"],
    ):
        subprocess.run([str(part) for part in command], check=True, stdout=subprocess.DEVNULL)
    return commit, build / "lib", build / "probe"


class Worker:
    """A build's speed_worker.py, answering requests."""

    def __init__(self, lib, probe):
        env = {name: value for name, value in os.environ.items() if name != "QUORVANE_STATS_REFERENCE"}
        self.process = subprocess.Popen(
            [sys.executable, str(ROOT / "bench" / "speed_worker.py"), str(lib), str(probe), str(ROOT / "host")],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            env=env,
        )
        self.ask_line()  # ready

    def ask_line(self):
        line = self.process.stdout.readline()
        if not line:
            sys.exit("a benchmark worker ended early")
        return json.loads(line)

    def ask(self, **request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        return self.ask_line()

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def in_turns(workers, requests, rounds):
    """Each of `requests` on each worker in turn, over `rounds` rounds of all of them, a rest before
    each: for each request, each worker's first result and best times. A round takes every request
    once, so that a spell of load on the machine falls on a few timings of each, not on all of one."""
    bests = [{} for _ in requests]
    for _ in range(rounds):
        for request, best in zip(requests, bests):
            for name, worker in workers.items():
                time.sleep(REST)
                answer = worker.ask(**request)
                if name in best:
                    answer["wall"] = min(answer["wall"], best[name]["wall"])
                    answer["cpu"] = min(answer["cpu"], best[name]["cpu"])
                    answer["result"] = best[name]["result"]
                best[name] = answer
    return bests


def in_turn(workers, request, rounds):
    """`request` alone, as in_turns."""
    return in_turns(workers, [request], rounds)[0]


def words_drawn(seed, state):
    """The 32-bit words drawn since random.seed(seed) to reach the generator state `state` (its
    624 words and position): whole blocks drawn until the words agree."""
    generator = random.Random(seed)
    words, position = tuple(state[:624]), state[624]
    blocks = 0
    while generator.getstate()[1][:624] != words:
        generator.getrandbits(32 * 624)  # twists once, then draws the 624 words of the block
        blocks += 1
    return 624 * (blocks - 1) + position


def ratio(old, new, key):
    return old[key] / new[key]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ref", default=BASELINE, help=f"the earlier commit to compare with (default {BASELINE})")
    parser.add_argument("--repeat", type=int, default=5, help="rounds of timings (default 5)")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="quorvane-bench-") as folder:
        commit, ref_lib, ref_probe = build_ref(options.ref, Path(folder))
        workers = {
            options.ref: Worker(ref_lib, ref_probe),
            "this build": Worker(BUILD_LIB, BUILD_LIB.parent / "probe"),
        }
        try:
            report(workers, options, commit)
        finally:
            for worker in workers.values():
                worker.close()


def report(workers, options, commit):
    old, new = workers
    roads = {name: ROAD_NAMES[worker.ask(job="road")["result"]] for name, worker in workers.items()}
    print(
        f"{options.ref} ({commit[:10]}, road {roads[old]}) against this build (road {roads[new]}), taking turns "
        f"over {options.repeat} rounds, best times; ratio = {options.ref}'s time / this build's, wall-clock "
        "(CPU time in brackets)"
    )
    lowest = {}

    print(f"\n{'Quorvane_Percentage':<22} {'words':>8}  {old:>30}  {new:>30}  ratio")
    bests = in_turns(
        workers, [{"job": "estimate", "args": args, "seed": SEED, "runs": 10} for args in ESTIMATES], options.repeat
    )
    words = []
    for args, best in zip(ESTIMATES, bests):
        if best[old]["result"] != best[new]["result"]:
            sys.exit(f"{args}: the builds give different estimates or generator states")
        words.append(words_drawn(SEED, best[new]["result"][1]))
    all_floors = in_turns(workers, [{"job": "floor", "words": count, "runs": 10} for count in words], options.repeat)
    for args, best, count, floors in zip(ESTIMATES, bests, words, all_floors):
        line = f"{str(args):<22} {count:>8}"
        for name in workers:
            per_word = 1e9 * best[name]["wall"] / count
            floor = 1e9 * floors[name]["wall"] / count
            line += f"  {best[name]['wall'] * 1e3:>7.2f} ms {per_word:>5.2f} ns/word (floor {floor:.2f})"
        wall, cpu = ratio(best[old], best[new], "wall"), ratio(best[old], best[new], "cpu")
        lowest["estimate"] = min(lowest.get("estimate", wall), wall)
        print(f"{line}  {wall:.2f}x ({cpu:.2f}x)")

    print(f"\n{'configured, one thread':<22} {'draws':>8}  {old:>30}  {new:>30}  ratio")
    for amounts in CONFIGURED:
        request = {"job": "configured", "args": [*amounts, CONFIGURED_SESSIONS, SEED], "keywords": SETTINGS, "runs": 3}
        best = in_turn(workers, request, options.repeat)
        if best[old]["result"] != best[new]["result"]:
            sys.exit(f"{amounts}: the builds' configured sessions differ")
        draws = best[new]["result"][0]
        floors = in_turn(workers, {"job": "draws", "seed": SEED, "runs": 3}, options.repeat)
        line = f"{str(amounts):<22} {draws:>8}"
        for name in workers:
            rate = CONFIGURED_SESSIONS / best[name]["wall"]
            per_draw = 1e9 * best[name]["wall"] / draws
            floor = 1e9 * floors[name]["wall"] / draws
            line += f"  {rate / 1e3:>6.0f}k/s {per_draw:>6.1f} ns/draw (floor {floor:>5.1f})"
        wall, cpu = ratio(best[old], best[new], "wall"), ratio(best[old], best[new], "cpu")
        lowest[f"configured {amounts[0]}"] = wall
        print(f"{line}  {wall:.2f}x ({cpu:.2f}x)")

    print()
    for name, target in TARGETS.items():
        print(f"{'lowest ' if name == 'estimate' else ''}{name} ratio: {lowest[name]:.2f}x (target {target}x)")


if __name__ == "__main__":
    main()
