"""One build's side of bench_speed.py, in an interpreter of its own: loads the modules of the build
whose `lib` and `probe` folders are its first arguments (the host's stand-ins' folder the third),
then answers one JSON request a line on standard input with one JSON line on standard output.

Requests: `estimate` (Quorvane_Percentage after random.seed), `floor` (quorvane_probe.floor on the
best road), `configured` (quorvane_stats.configured) and `draws` (quorvane_stats.draws of the last
configured call's spins); each is run `runs` times and answers with its best wall-clock and CPU
times and what the call gave.
"""

import contextlib
import hashlib
import io
import json
import random
import sys
import time

sys.path[:0] = sys.argv[1:4]

import quorvane_probe  # noqa: E402
import quorvane_stats  # noqa: E402

import Quorvane  # noqa: E402


def timed(call, runs):
    """The first call's result, and the best wall-clock and CPU (process) times of `runs` calls."""
    wall = cpu = float("inf")
    result = None
    for run in range(runs):
        start_wall, start_cpu = time.perf_counter(), time.process_time()
        outcome = call()
        wall = min(wall, time.perf_counter() - start_wall)
        cpu = min(cpu, time.process_time() - start_cpu)
        if run == 0:
            result = outcome
    return {"wall": wall, "cpu": cpu, "result": result}


def estimate(args, seed, runs):
    def call():
        random.seed(seed)
        with contextlib.redirect_stdout(io.StringIO()):
            percentage = Quorvane.Quorvane_Percentage(*args)
        return [percentage, list(random.getstate()[1])]

    return timed(call, runs)


last_spins = None


def configured(args, keywords, runs):
    def call():
        global last_spins
        columns = quorvane_stats.configured(*args, **keywords)
        last_spins = columns[2]
        return [sum(columns[2]), hashlib.sha256(b"".join(column.tobytes() for column in columns)).hexdigest()]

    return timed(call, runs)


JOBS = {
    "estimate": lambda r: estimate(r["args"], r["seed"], r["runs"]),
    "floor": lambda r: timed(lambda: quorvane_probe.floor(r["words"], quorvane_probe.roads()[-1]), r["runs"]),
    "configured": lambda r: configured(r["args"], r["keywords"], r["runs"]),
    "draws": lambda r: timed(lambda: quorvane_stats.draws(last_spins, r["seed"], threads=1), r["runs"]),
    "road": lambda r: {"result": quorvane_probe.roads()[-1]},
}


def main():
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        print(json.dumps(JOBS[request["job"]](request)), flush=True)


if __name__ == "__main__":
    main()
