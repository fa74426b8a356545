"""A host operation that starts another live session, without end: RecursionError, not a stack
overflow, on a thread with a 1 MiB stack (common on the host's platform)."""

import os

import pytest

from conftest import run_python

# Under AddressSanitizer every frame carries red zones several times its size; the stack grows with
# them so that the run proves the same: the recursion ends, and nothing overflows or is misused.
STACK = (8 if "ASAN_OPTIONS" in os.environ else 1) << 20

SESSION = """
import sys, threading, types
import Quorvane

def session(*args):
    return Quorvane.Quorvane_Strategy("C", "T", "$", 1, 100, 10, 50, ["high", 9999999999999999999, "Normal"],
                                      "to", "v", False)

# Every spin loses on the high half: the session climbs to the corner levels.
table = dict(
    max_bets=lambda casino, table: [0, 0, 0, 1000],
    is_light=lambda casino, table: False,
    can_I_bet=lambda casino, table: True,
    bet_time_closed=lambda casino, table: True,
    result_check=lambda casino, table, count: 5,
    find_best_combination=lambda *args: {1: 1},
    optimize_bet_placement=lambda *args: "Old way",
    click_at_base_unit=lambda *args: None,
    click_on_first_half=lambda *args: None,
    click_on_second_half=lambda *args: None,
    click_on_square=lambda *args: None,
    la_partage_tables=lambda: [],
)
table[sys.argv[1]] = session
Quorvane.Spinwright = types.SimpleNamespace(**table)
Quorvane.time = types.SimpleNamespace(time=lambda: 0.0, sleep=lambda seconds: None)
if len(sys.argv) > 2:
    sys.setrecursionlimit(int(sys.argv[2]))

ended = []

def run():
    try:
        session()
    except RecursionError as error:
        ended.append(error)

threading.stack_size(STACK)
thread = threading.Thread(target=run)
thread.start()
thread.join()
error = ended[0]
assert "Quorvane.Quorvane_Strategy" in [entry.name for entry in __import__("traceback").extract_tb(error.__traceback__)]
print("RecursionError:", error)
"""


@pytest.mark.parametrize("limit", [None, 100_000], ids=["host-limit", "raised-limit"])
@pytest.mark.parametrize(
    "operation", ["max_bets", "is_light", "find_best_combination", "optimize_bet_placement", "click_on_square"]
)
def test_sessions_started_from_host_operations_end_in_recursion_error(operation, limit):
    code = f"STACK = {STACK}\n" + SESSION
    args = [operation] + ([str(limit)] if limit else [])
    completed = run_python(f"import sys; sys.argv[1:] = {args!r}\n" + code, check=False)
    assert completed.returncode == 0, completed.stderr[-2000:]
    assert completed.stdout.startswith("RecursionError: maximum recursion depth exceeded")
