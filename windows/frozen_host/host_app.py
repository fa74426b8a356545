"""A host application of our own, frozen as the real host is (one folder, the UI files in the
bundle) with the Windows wheel's modules and its freeze hook, and run under Wine; the same script
runs on Linux against the Linux build. Both print the same lines, or the two builds differ.

    host_app WORK [UI FOLDER]

WORK receives the settings form, the table's files and the session's outputs. Unfrozen, the UI
FOLDER stands for the bundle (sys._MEIPASS). The exit status is 1 when a check fails.
"""

import hashlib
import json
import os
import random
import sys

CASINO, TABLE, CURRENCY = "Demo Casino", "Speed Roulette", "USD"
AMOUNTS = (1, 100, 10, 50)  # base unit, balance, goal, loss limit
ROAD_MARKS = {"randint", "getstate", "setstate"}


def generator_state():
    return hashlib.sha256(repr(random.getstate()).encode()).hexdigest()[:16]


def python_calls(function, *args):
    """`function(*args)` and which of the generator's Python methods it called."""
    names = set()

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_name in ROAD_MARKS:
            names.add(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        return function(*args), names
    finally:
        sys.setprofile(None)


def main(work, ui_folder=None):
    if not getattr(sys, "frozen", False):
        sys._MEIPASS = ui_folder
    failures = []

    import Add_strategy_Quorvane  # noqa: F401  (edits the bundle's UI files on import)

    with open(os.path.join(sys._MEIPASS, "index.html"), encoding="utf-8") as file:
        page = file.read()
    with open(os.path.join(sys._MEIPASS, "scripts.js"), encoding="utf-8") as file:
        script = file.read()
    installed = '<option value="Quorvane">Quorvane</option>' in page and "toggleQuorvaneOptions();" in script
    print(f"UI files installed: {installed}")
    if not installed:
        failures.append("the installer did not edit the bundle's UI files")

    import Quorvane

    # The host's modules as the engine imported them: only the freeze hook names them.
    spinwright, stat_scope = Quorvane.Spinwright, Quorvane.Stat_Scope
    Quorvane.report_sender_address = "quorvane-reports@example.com"

    random.seed(2024)
    percentage, roads = python_calls(Quorvane.Quorvane_Percentage, *AMOUNTS)
    print(f"Estimate: {percentage!r}%")
    print(f"Generator stepped in place: {not roads}")
    if roads:
        failures.append(f"the estimate called the generator's methods {sorted(roads)}")
    print(f"Generator after the estimate: {generator_state()}")
    best = Quorvane.Quorvane_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, *AMOUNTS[1:])
    print(f"Optimal base unit: {best!r}")
    print(f"Generator after the search: {generator_state()}")

    os.environ["APPDATA"] = os.path.join(work, "appdata")
    form = os.path.join(work, "appdata", "Harbenko_Roulette", "form_data.txt")
    os.makedirs(os.path.dirname(form), exist_ok=True)
    settings = {
        "option_menu_ER_your_range": "low",
        "option_menu_ER_your_switch": "2",
        "option_menu_mode": "Conservative",
    }
    with open(form, "w", encoding="utf-8") as file:
        json.dump(settings, file)
    spinwright.configure(
        seed=8,
        warp=True,
        bet_seconds=5,
        spin_seconds=0.5,
        account=AMOUNTS[1],
        data_dir=os.path.join(work, "data"),
        verbose=False,
    )
    stat_scope.configure(goal=AMOUNTS[2], max_loss=AMOUNTS[3], close_after=0.3)
    Quorvane.Quorvane_Strategy(CASINO, TABLE, CURRENCY, *AMOUNTS, 0, "player@example.com", 1, True)
    (record,) = spinwright.records
    date, *fields, duration = record  # the session's clock is not compared
    print(f"Session record: {fields!r}")
    scope = stat_scope.windows[-1]
    print(f"Live graph: {scope.updates} updates, spins {scope.spins!r}, balances {scope.balances!r}")
    print(f"Table account: {spinwright.account(CASINO, TABLE)!r}")
    print(f"Generator after the session: {generator_state()}")

    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
