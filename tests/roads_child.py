"""Run by test_roads.py in a fresh interpreter, whose QUORVANE_VECTORS or QUORVANE_STATS_REFERENCE
(read when the modules load) chose the road: reads a request as JSON on standard input and writes
what the modules give on that road as JSON, on the last line of standard output. Its argument is
the folder of the test probe, which names the road taken.

The request holds `configured` and `sessions` calls (positional and keyword arguments) of
quorvane_stats, whose columns come back as SHA-256 digests of their bytes (a -0.0 differs from
0.0), with `draws` of each `sessions` call's spins; and `estimates` and `simulators` of the
engine, each after `random.seed(seed)`, which come back with the digest of the generator's state.
"""

import array
import contextlib
import hashlib
import io
import json
import random
import sys

sys.path.insert(0, sys.argv[1])

import quorvane_probe  # noqa: E402
import quorvane_stats  # noqa: E402


def digest(data):
    return hashlib.sha256(data).hexdigest()


def state_digest():
    return digest(repr(random.getstate()).encode())


def main():
    request = json.load(sys.stdin)
    answer = {"road": quorvane_probe.roads()[-1]}
    answer["configured"] = [
        [digest(column.tobytes()) for column in quorvane_stats.configured(*args, **keywords)]
        for args, keywords in request.get("configured", [])
    ]
    answer["sessions"] = []
    for args, keywords in request.get("sessions", []):
        columns = quorvane_stats.sessions(*args, **keywords)
        spins = array.array("q", columns[2])
        answer["sessions"].append(
            [digest(column.tobytes()) for column in columns] + [quorvane_stats.draws(spins, args[5])]
        )
    if request.get("estimates") or request.get("simulators"):
        import Quorvane

        answer["estimates"] = []
        for args, seed in request.get("estimates", []):
            random.seed(seed)
            with contextlib.redirect_stdout(io.StringIO()):
                percentage = Quorvane.Quorvane_Percentage(*args)
            answer["estimates"].append([percentage, state_digest()])
        answer["simulators"] = []
        for args, seed, calls in request.get("simulators", []):
            random.seed(seed)
            outcomes = [Quorvane.Quorvane_Simulator(*args) for _ in range(calls)]
            answer["simulators"].append([outcomes, state_digest()])
    print(json.dumps(answer))


if __name__ == "__main__":
    main()
