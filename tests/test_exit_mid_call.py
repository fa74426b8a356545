"""A host that exits while an engine call runs on a daemon thread: the interpreter ends that thread
when it next takes the interpreter lock, in the middle of the call, and the process still exits
cleanly."""

import pytest

from conftest import run_python

# Each case starts `call` on a daemon thread, waits until the call is under way (`started` set by
# host code that the call runs) and lets the main thread end. Where the call runs briefly, it is
# repeated without end, so that the interpreter finds the thread inside it when it finalizes.
PRELUDE = """
import os, sys, tempfile, threading, time, types
import Quorvane

started = threading.Event()
real_sleep = time.sleep

def sleep(seconds):
    started.set()
    real_sleep(seconds)

Quorvane.time = types.SimpleNamespace(sleep=sleep, time=time.time)
"""

CASES = {
    "the wait for a form": """
        appdata = tempfile.mkdtemp()
        os.environ["APPDATA"] = appdata
        os.makedirs(os.path.join(appdata, "Harbenko_Roulette"))
        open(os.path.join(appdata, "Harbenko_Roulette", "form_data.txt"), "w").close()
        Quorvane.Spinwright = types.SimpleNamespace(max_bets=lambda casino, table: [0, 0, 0, 1000])

        def call():
            Quorvane.Quorvane_Strategy("C", "T", "$", 1, 100, 10, 50, 0, "to@example.org", "v", False)
    """,
    "a live session in its click pauses": """
        Quorvane.Spinwright = types.SimpleNamespace(
            max_bets=lambda casino, table: [0, 0, 0, 1000],
            is_light=lambda casino, table: False,
            can_I_bet=lambda casino, table: True,
            bet_time_closed=lambda casino, table: False,
            find_best_combination=lambda casino, table, currency, amount, version: {amount: 1},
            click_at_base_unit=lambda *args: None,
            click_on_first_half=lambda *args: None,
            click_on_second_half=lambda *args: None,
        )
        Quorvane.datetime = types.SimpleNamespace(now=lambda: 0)

        def call():
            Quorvane.Quorvane_Strategy(
                "C", "T", "$", 1, 100, 10, 50, ["high", 10**19, "Normal"], "to@example.org", "v", False
            )
    """,
    "an estimate on the shared generator": """
        def call():
            started.set()
            while True:
                Quorvane.Quorvane_Percentage(1, 100, 10, 50)
    """,
    "an estimate through host code": """
        import random

        class Generator(random.Random):
            def randint(self, a, b):
                started.set()
                return super().randint(a, b)

        Quorvane.random = Generator(1)

        def call():
            while True:
                Quorvane.Quorvane_Percentage(1, 100, 10, 50)
    """,
    "a search": """
        Quorvane.Spinwright = types.SimpleNamespace(get_base_units=lambda casino, table, currency: [1, 2, 5])

        def call():
            started.set()
            while True:
                Quorvane.Quorvane_Optimal_Base_Unit("C", "T", "$", 100, 10, 50)
    """,
}

RUN = """
threading.Thread(target=call, daemon=True).start()
started.wait()
"""


@pytest.mark.parametrize("case", CASES.values(), ids=list(CASES))
def test_the_host_exits_cleanly_while_a_call_runs_on_a_daemon_thread(case):
    import textwrap

    completed = run_python(PRELUDE + textwrap.dedent(case) + RUN, check=False)
    assert (completed.returncode, completed.stderr) == (0, "")
