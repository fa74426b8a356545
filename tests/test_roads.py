"""Every road of the vector instructions gives the reference's results, to the last bit.

The modules choose their road when they load: the best that the processor has, at most what
QUORVANE_VECTORS names ("none", "ssse3", "avx2", "avx512"). Each road runs here in a fresh
interpreter (roads_child.py) on the same table of calls: the statistics module's columns against
its reference road (QUORVANE_STATS_REFERENCE=1: each generator seeded and drawn on its own, the
configured rules on doubles), the engine's estimates and simulator calls, with the generator's
state after them, against the transcription.
"""

import contextlib
import hashlib
import io
import itertools
import json
import math
import os
import random
import subprocess
import sys

import pytest

import transcription
from conftest import BUILD_LIB, ROOT

quorvane_stats = pytest.importorskip("quorvane_stats")

SWITCHES = ("QUORVANE_VECTORS", "QUORVANE_STATS_REFERENCE")
ROADS = [("none", 0), ("ssse3", 1), ("avx2", 2), ("avx512", 3), ("avx-1024", 0)]  # an unknown name: the plainest

# The tables' limits (`max_bets`) and la partage, as configured() takes them.
TABLES = {
    "French Roulette": ([100, 200, 300, 400, 600, 2000], True),
    "Speed Roulette": ([100, 200, 300, 400, 600, 2000], False),
    "Micro Roulette": ([10, 20, 30, 1, 60, 200], False),  # a corner limit that the ladder reaches
    "la partage without limits": (None, True),
}
# The demo's amounts; small units with long sessions; credits that round; a loss limit above the
# balance (balances below zero); long climbs past the prepared levels and Conservative stakes of
# many times 13 base units; the largest amounts accepted.
AMOUNTS = [
    (1, 100, 10, 50),
    (0.1, 100, 10, 50),
    (0.03, 20, 5, 19.99),
    (0.25, 100.5, 7.77, 33.33),
    (0.07, 13.37, 4.44, 25.55),
    (0.05, 0.9, 5, 2.7),
    (0.01, 100, 10, 5000),
    (2**30, 2**36, 2**35, 2**36),
]


def configured_calls():
    """Every amount set, half, switch (never, 1, 2, 5), mode and table, a fifth of the mix;
    session counts that end in a part of a block, seeds with keys of one word (0) and two."""
    calls = []
    mix = itertools.product(AMOUNTS, ("low", "high"), (None, 1, 2, 5), (True, False), TABLES)
    for n, (amounts, half, switch, conservative, table) in enumerate(mix):
        if n % 5:
            continue
        limits, la_partage = TABLES[table]
        keywords = dict(half=half, switch=switch, conservative=conservative, la_partage=la_partage, limits=limits)
        count = 300 if amounts[0] == 0.01 else 1000
        calls.append([[*amounts, count + n % 7, [0, 11, 2**32 - 1][n % 3]], {**keywords, "threads": 2}])
    calls.append(NEGATIVE_ZERO)
    return calls


# The reference's session 184 ends on -0.0: the last stake took a balance left unrounded by a la
# partage refund to a difference just below zero.
NEGATIVE_ZERO = [
    [0.01, 0.3, 5, 0.8, 185, 5],
    {"half": "low", "switch": 2, "conservative": True, "la_partage": True, "threads": 1},
]
SESSIONS = [[[*amounts, 1000, seed], {"threads": 2}] for amounts, seed in zip(AMOUNTS[:5], (0, 1, 2026, 2**32 - 1, 7))]
ESTIMATES = [
    ((1, 100, 50, 100), 2026),
    ((0.1, 100, 10, 50), 7),
    ((0.03, 20, 5, 19.99), 1),
    ((5, 100, 10, 50), 3),
    ((0.25, 100.5, 7.77, 33.33), 99),
]
SIMULATORS = [((0.5, 20, 4, 8), seed, 300) for seed in range(3)] + [
    ((1, 100, 50, 100), 5, 100),
    ((0.03, 20, 5, 19.99), 11, 30),
]
REQUEST = {
    "configured": configured_calls(),
    "sessions": SESSIONS,
    "estimates": ESTIMATES,
    "simulators": SIMULATORS,
}


def run_road(switches, request):
    """roads_child.py's answer in a fresh interpreter with `switches` as its only road switches."""
    env = {name: value for name, value in os.environ.items() if name not in SWITCHES}
    env.update(switches)
    completed = subprocess.run(
        [sys.executable, str(ROOT / "tests" / "roads_child.py"), str(BUILD_LIB.parent / "probe")],
        input=json.dumps(request),
        capture_output=True,
        text=True,
        env=env,
        timeout=900,
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def on_road():
    """The answer on a road by its QUORVANE_VECTORS name, each run once."""
    answers = {}

    def answer(name):
        if name not in answers:
            answers[name] = run_road({"QUORVANE_VECTORS": name}, REQUEST)
        return answers[name]

    return answer


@pytest.fixture(scope="module")
def reference():
    return run_road({"QUORVANE_STATS_REFERENCE": "1"}, {"configured": REQUEST["configured"], "sessions": SESSIONS})


def state_digest():
    return hashlib.sha256(repr(random.getstate()).encode()).hexdigest()


@pytest.fixture(scope="module")
def transcribed():
    """The transcription's estimates and simulator calls, as roads_child.py gives the engine's."""
    saved = random.getstate()
    try:
        estimates = []
        for args, seed in ESTIMATES:
            random.seed(seed)
            with contextlib.redirect_stdout(io.StringIO()):
                estimates.append([transcription.Quorvane_Percentage(*args), state_digest()])
        simulators = []
        for args, seed, calls in SIMULATORS:
            random.seed(seed)
            simulators.append([[transcription.Quorvane_Simulator(*args) for _ in range(calls)], state_digest()])
    finally:
        random.setstate(saved)
    return {"estimates": estimates, "simulators": simulators}


def road_taken(answer, name, expected):
    if answer["road"] != expected:
        pytest.skip(f"{name} does not run on this processor and build (road {answer['road']} taken)")


def differing(got, expected, calls):
    return [(call, g, e) for call, g, e in zip(calls, got, expected, strict=True) if g != e]


@pytest.mark.parametrize("name, expected", ROADS, ids=[name for name, _ in ROADS])
def test_statistics_on_every_road_are_the_reference_roads(on_road, reference, name, expected):
    answer = on_road(name)
    road_taken(answer, name, expected)
    assert differing(answer["configured"], reference["configured"], REQUEST["configured"]) == []
    assert differing(answer["sessions"], reference["sessions"], SESSIONS) == []


@pytest.mark.parametrize("name, expected", ROADS[:4], ids=[name for name, _ in ROADS[:4]])
def test_estimates_on_every_road_are_the_transcriptions(on_road, transcribed, name, expected):
    answer = on_road(name)
    road_taken(answer, name, expected)
    assert differing(answer["estimates"], transcribed["estimates"], ESTIMATES) == []
    assert differing(answer["simulators"], transcribed["simulators"], SIMULATORS) == []


def test_the_table_reaches_a_final_balance_of_minus_zero():
    balances = quorvane_stats.configured(*NEGATIVE_ZERO[0], **NEGATIVE_ZERO[1])[1]
    assert balances[184] == 0 and math.copysign(1, balances[184]) == -1
    assert [i for i, b in enumerate(balances) if math.copysign(1, b) == -1 and b == 0] == [184]


def probe_road(value, modules=()):
    """The road taken with QUORVANE_VECTORS=value, and what the loads of the probe and `modules`
    said on stderr."""
    env = {name: value for name, value in os.environ.items() if name not in SWITCHES}
    env["QUORVANE_VECTORS"] = value
    code = "import sys; sys.path.insert(0, sys.argv[1]); import quorvane_probe\n"
    code += "".join(f"import {module}\n" for module in modules)
    code += "print(quorvane_probe.roads()[-1])"
    completed = subprocess.run(
        [sys.executable, "-c", code, str(BUILD_LIB.parent / "probe")],
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.strip(), completed.stderr


@pytest.mark.parametrize("name", ["NONE", "Ssse3", "AVX2", "AvX512"])
def test_a_road_is_named_in_any_case(name):
    assert probe_road(name) == probe_road(name.lower())
    assert probe_road(name, ["quorvane_stats"])[1] == ""


@pytest.mark.parametrize("name", ["avx-1024", "AVX 2", "sse"])
def test_an_unknown_road_is_named_once_and_the_plainest_taken(name):
    road, said = probe_road(name, ["quorvane_stats", "Quorvane"])
    assert road == probe_road("none")[0]
    # Both modules read it; the first to load names it.
    assert said == f"QUORVANE_VECTORS={name} is none of none, ssse3, avx2, avx512: the plainest road is taken\n"
