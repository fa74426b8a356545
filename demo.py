"""The main job: installs the strategy into a copy of the sample host UI, estimates its chances and
plays one live session on the simulated table with the live graph shown.

Everything it writes goes under demo-output/ (or --output). See the README for the options.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent
BUILD_LIB = os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib"))
sys.path[:0] = [BUILD_LIB, str(ROOT / "host")]

import casino_table  # noqa: E402  (after the path set-up above)

SENDER, PLAYER = "quorvane-reports@demo.invalid", "player@demo.invalid"
UI_FILES = ("index.html", "scripts.js")


def amount(text):
    """An amount as the host form gives it: a whole number stays an integer."""
    try:
        return int(text)
    except ValueError:
        return float(text)


def options(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1, help="the wheel's seed (default 1)")
    parser.add_argument("--table", default="French Roulette", choices=sorted(casino_table.TABLES))
    parser.add_argument("--casino", default="Demo Casino")
    parser.add_argument("--currency", default="USD", choices=sorted(casino_table.CURRENCY_CHIPS))
    parser.add_argument("--base-unit", type=amount, default=1)
    parser.add_argument("--balance", type=amount, default=100, help="starting balance and table account")
    parser.add_argument("--goal", type=amount, default=10, help="profit to reach")
    parser.add_argument("--max-loss", type=amount, default=50, help="loss the session may not pass")
    parser.add_argument("--range", default="low", choices=["low", "high"], help="the half to play")
    parser.add_argument("--switch", default="2", help="switch half after this many losses ('' for never)")
    parser.add_argument("--mode", default="Conservative", help="'Conservative' or another mode name")
    parser.add_argument("--bet-seconds", type=float, default=1.5, help="betting window of a round")
    parser.add_argument("--spin-seconds", type=float, default=0.5, help="spin time of a round")
    parser.add_argument(
        "--close-after",
        type=float,
        default=5.0,
        help="seconds the graph stays open after the session (negative: until closed)",
    )
    parser.add_argument("--output", type=Path, default=ROOT / "demo-output")
    parser.add_argument("--verbose", action="store_true", help="print every spin")
    return parser.parse_args(argv)


def shown(path):
    path = Path(path).resolve()
    return str(path.relative_to(Path.cwd())) if path.is_relative_to(Path.cwd()) else str(path)


def install_ui(ui_dir):
    """Copies the sample host UI and imports the installer against the copy, in its own process."""
    sources = [ROOT / "host" / name for name in UI_FILES]
    missing = [shown(path) for path in sources if not path.exists()]
    if missing:
        print(f"UI: no sample host UI ({', '.join(missing)} missing); installation skipped")
        return
    shutil.rmtree(ui_dir, ignore_errors=True)
    ui_dir.mkdir(parents=True)
    before = {}
    for source in sources:
        shutil.copy(source, ui_dir / source.name)
        before[source.name] = source.read_text(encoding="utf-8").count("\n")
    code = "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Quorvane"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([BUILD_LIB, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", code, str(ui_dir)], env=env, capture_output=True, text=True)
    for line in (done.stdout + done.stderr).splitlines():
        print(f"  installer: {line}")
    if done.returncode:
        raise SystemExit(f"the installer failed (exit {done.returncode})")
    added = ", ".join(
        f"{name} +{(ui_dir / name).read_text(encoding='utf-8').count(chr(10)) - before[name]} lines"
        for name in UI_FILES
    )
    html = (ui_dir / "index.html").read_text(encoding="utf-8")
    choice = '<option value="Quorvane">Quorvane</option>' in html and 'id="option_menu_ER_your_range"' in html
    print(
        f"UI: strategy installed into a copy of the host UI in {shown(ui_dir)} ({added})"
        + ("" if choice else "; the Quorvane choice is NOT in index.html")
    )


def write_form(appdata, args):
    """The settings form as the host UI saves it."""
    form = {"option_menu_ER_your_range": args.range, "option_menu_mode": args.mode}
    if args.switch.strip():
        form["option_menu_ER_your_switch"] = args.switch
    path = appdata / "Harbenko_Roulette" / "form_data.txt"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(form), encoding="utf-8")
    os.environ["APPDATA"] = str(appdata)
    print(f"Form: {json.dumps(form)} written to {shown(path)}")


def main(argv=None):
    args = options(argv)
    output = args.output.resolve()
    output.mkdir(parents=True, exist_ok=True)
    install_ui(output / "ui")
    write_form(output / "appdata", args)

    import Quorvane
    import Spinwright
    import Stat_Scope

    Quorvane.report_sender_address = SENDER
    amounts = (args.base_unit, args.balance, args.goal, args.max_loss)
    where = (args.casino, args.table, args.currency)
    print(
        f"Amounts: base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
        f"max loss {args.max_loss} ({args.currency})"
    )
    percentage = Quorvane.Quorvane_Percentage(*amounts)
    print(f"Estimate: {percentage}% of simulated sessions reach the goal with base unit {args.base_unit}")
    best, best_percentage = Quorvane.Quorvane_Optimal_Base_Unit(*where, *amounts[1:])
    print(f"Optimal base unit at {args.table}: {best} ({best_percentage}%)")

    png = output / "graph.png"
    Spinwright.configure(
        seed=args.seed,
        data_dir=output / "data",
        warp=False,
        bet_seconds=args.bet_seconds,
        spin_seconds=args.spin_seconds,
        account=args.balance,
        on_wait=Stat_Scope.pump,
    )
    Stat_Scope.configure(
        goal=args.goal,
        max_loss=args.max_loss,
        png_path=str(png),
        close_after=None if args.close_after < 0 else args.close_after,
    )
    table = Spinwright.table_state(args.casino, args.table)
    if args.verbose:

        def on_spin(round_):
            print(f"  spin {len(table.history):3d}: {round_.number:2d}, account {table.account / 100:.2f}")

        table.on_settle = on_spin
    kind = "la partage" if table.spec.la_partage else "no la partage"
    print(
        f"Playing at {args.table} ({kind}, seed {args.seed}, rounds of {args.bet_seconds} + "
        f"{args.spin_seconds} s); the live graph shows each spin ..."
    )
    Quorvane.Quorvane_Strategy(*where, *amounts, 0, PLAYER, 1, True)

    record = Spinwright.records[-1]
    fields = ", ".join(f"{name} {value}" for name, value in zip(Spinwright.RECORD_FIELDS, record))
    print(f"Session record: {fields}")
    final, account = record[6], Spinwright.account(args.casino, args.table)
    verdict = "equal" if final == account else "DIFFERENT"
    print(
        f"Final balance: strategy {final}, table account {account:.2f} ({verdict}; "
        f"{len(table.history)} spins, {len(table.rejected)} chips refused by the table)"
    )
    print("Written:")
    for label, path in (
        ("record", Spinwright.outputs.get("record")),
        ("balance series", Spinwright.outputs.get("balances")),
        ("report", Spinwright.outputs.get("report")),
        ("graph (PNG)", png if png.exists() else None),
    ):
        print(f"  {label:<15} {shown(path) if path else '(not written)'}")
    return 0 if final == account else 1


if __name__ == "__main__":
    sys.exit(main())
