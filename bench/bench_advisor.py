"""Measures the advisor page in headless Chromium beside the native module: the player's setting
through window.quorvane.exact (the best of --repeat calls), and the page's own comparison of every
table x base unit x mode at the same amounts, beside quorvane_stats.exact for the same settings.

    ./run.sh bench --advisor [--amounts 100 10 50] [--repeat N]
"""

import argparse
import json
import os
import shutil
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib")), str(ROOT / "host")]

import quorvane_stats  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

import casino_table  # noqa: E402
from timing import best_time  # noqa: E402

# The demo's own setting: French Roulette, base unit 1, Conservative.
YOURS = {"base_unit": 1, "conservative": True, "la_partage": True, "limits": [100, 200, 300, 400, 600, 2000]}


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)


def page_seconds(driver, settings, repeat):
    """The best time of window.quorvane.exact(settings) in the page, measured by the page."""
    script = (
        "const done = arguments[arguments.length - 1]; const start = performance.now();"
        f"quorvane.exact({json.dumps(settings)}).then(() => done((performance.now() - start) / 1000));"
    )
    return min(driver.execute_async_script(script) for _ in range(repeat))


def every_setting(amounts):
    """exact's keywords of every table x base unit x mode at the amounts, as the page's comparison
    asks them (without the spins' distribution)."""
    balance, goal, max_loss = amounts
    return [
        {
            "base_unit": unit,
            "initial_balance": balance,
            "goal": goal,
            "max_loss": max_loss,
            "conservative": mode,
            "la_partage": table.la_partage,
            "limits": list(table.limits),
            "spins": False,
        }
        for table in casino_table.TABLES.values()
        for unit in table.base_units
        for mode in (False, True)
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("page", type=Path, help="the advisor page (./run.sh advisor writes one)")
    parser.add_argument("--amounts", nargs=3, type=float, default=[100, 10, 50], metavar=("BALANCE", "GOAL", "LOSS"))
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    balance, goal, max_loss = args.amounts
    yours = {**YOURS, "initial_balance": balance, "goal": goal, "max_loss": max_loss}
    fragment = f"#balance={balance:g}&goal={goal:g}&max_loss={max_loss:g}"
    driver = browser()
    try:
        driver.set_script_timeout(600)
        driver.get(args.page.resolve().as_uri() + fragment)
        WebDriverWait(driver, 600).until(lambda d: d.execute_script("return document.body.dataset.compare") == "done")
        comparison = float(driver.execute_script("return document.body.dataset.compareSeconds"))
        page = page_seconds(driver, yours, args.repeat)
    finally:
        driver.quit()
    _, native = best_time(lambda: quorvane_stats.exact(**yours), args.repeat)
    start = time.perf_counter()
    for keywords in every_setting(args.amounts):
        try:
            quorvane_stats.exact(**keywords)
        except quorvane_stats.StateBoundError:
            pass
    native_all = time.perf_counter() - start
    print(f"Advisor page at {balance:g}/{goal:g}/{max_loss:g} (Chromium, a worker a core) beside quorvane_stats.exact:")
    print(f"  your setting (French Roulette, base unit 1, Conservative): page {page:.3f} s, native {native:.3f} s")
    print(
        f"  every table x base unit x mode ({len(every_setting(args.amounts))} settings): page {comparison:.2f} s, "
        f"native {native_all:.2f} s"
    )


if __name__ == "__main__":
    main()
