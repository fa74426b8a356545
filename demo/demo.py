"""The main job: installs the strategy into a copy of the sample host UI, estimates its chances and
plays one live session on the simulated table with the live graph shown.

Everything it writes goes under demo-output/ (or --output). See the README for the options.
"""

import argparse
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The host's stand-ins and the built modules come through PYTHONPATH (run.sh sets it).
import casino_table
import report

ROOT = Path(__file__).resolve().parent.parent
BUILD_LIB = os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib"))

SENDER, PLAYER = "quorvane-reports@demo.invalid", "player@demo.invalid"
UI_FILES = ("index.html", "scripts.js")
SEED_LIMIT = 2**32
AMOUNT_LIMIT = 10**9
ESTIMATE_SESSIONS = 10000
# Sessions behind each row of the report: the 95% interval of a reach rate within half a point.
REPORT_SESSIONS = 100000
NEVER = "never"
# The engine's pauses and the table's own calls need a little more than the pauses alone.
CLICK_MARGIN_SECONDS = "0.2"


def page_modes(page=ROOT / "host" / "index.html"):
    """The values of the host page's mode menu (`option_menu_mode`)."""
    html = page.read_text(encoding="utf-8")
    menu = re.search(r'<select[^>]*id="option_menu_mode".*?</select>', html, re.S)
    return re.findall(r'<option value="([^"]*)"', menu.group(0)) if menu else []


MODES = page_modes()


def finite(text, what):
    """A finite float, or an option error naming `what`."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not {what}: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not finite: {text!r}")
    return value


def amount(text):
    """An amount as the host form gives it: a whole number stays an integer."""
    try:
        return int(text)
    except ValueError:
        return finite(text, "an amount")


def seconds(text):
    return finite(text, "a number of seconds")


def switch_after(text):
    """A whole number of at least 1 as the form's text, or '' / 'never' for never."""
    if text.strip() in ("", NEVER):
        return ""
    if not re.fullmatch(r"\s*[0-9]+\s*", text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"a whole number of losses of at least 1, or '' for never, not {text!r}")
    return text.strip()


class OneLineErrors(argparse.ArgumentParser):
    """Refuses an option with one line on the error stream and exit status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


class HelpFormat(argparse.RawDescriptionHelpFormatter, argparse.ArgumentDefaultsHelpFormatter):
    pass


def options(argv):
    parser = OneLineErrors(prog="demo.py", description=__doc__, formatter_class=HelpFormat)
    parser.add_argument("--seed", type=int, default=1, help="seeds the wheel, the estimate, the search and the report")
    parser.add_argument(
        "--table", default="French Roulette", choices=sorted(casino_table.TABLES), help="the simulated table"
    )
    parser.add_argument("--casino", default="Demo Casino", help="the casino's name, passed to the host")
    parser.add_argument(
        "--currency", default="USD", choices=sorted(casino_table.CURRENCY_CHIPS), help="the currency of the chips"
    )
    parser.add_argument("--base-unit", type=amount, default=1, help="the stake of level 1")
    parser.add_argument("--balance", type=amount, default=100, help="starting balance and table account")
    parser.add_argument("--goal", type=amount, default=10, help="profit to reach")
    parser.add_argument("--max-loss", type=amount, default=50, help="loss the session may not pass")
    parser.add_argument("--range", default="low", choices=["low", "high"], help="the half to play")
    parser.add_argument(
        "--switch", type=switch_after, default="2", help="switch half after this many losses ('' for never)"
    )
    parser.add_argument("--mode", default="Conservative", choices=MODES, help="the mode of the host page's menu")
    parser.add_argument("--bet-seconds", type=seconds, default=1.5, help="betting window of a round")
    parser.add_argument("--spin-seconds", type=seconds, default=0.5, help="spin time of a round")
    parser.add_argument(
        "--close-after",
        type=seconds,
        default=5.0,
        help="seconds the graph stays open after the session (negative: until closed)",
    )
    parser.add_argument(
        "--live-sessions",
        type=int,
        default=300,
        help="sessions of the configured strategy on the table for the report (0: none)",
    )
    parser.add_argument("--output", type=Path, default=ROOT / "demo-output", help="folder of everything written")
    parser.add_argument("--verbose", action="store_true", help="print every spin")
    args = parser.parse_args(argv)
    problem = refusal(args)
    if problem:
        parser.error(problem)
    return args


# The longest wait an option may set, in seconds: every accepted option runs to its end.
SECONDS_LIMIT = 600
# What the demo writes under --output, besides files named by the time in data/ (folders end in /).
WRITTEN = (
    "ui/",
    "ui/index.html",
    "ui/scripts.js",
    "appdata/",
    "appdata/Harbenko_Roulette/",
    "appdata/Harbenko_Roulette/form_data.txt",
    "report/",
    "report/index.html",
    "report/figures.json",
    "report/success.png",
    "report/expected.png",
    "report/balances.png",
    "report/graph.png",
    "graph.png",
    "data/",
    "data/sessions.csv",
    "data/balances/",
    "data/outbox/",
)


def cents(value):
    """The amount as whole cents, exactly (from the text the option was given as), or None."""
    from decimal import Decimal

    exact = Decimal(value) if isinstance(value, int) else Decimal(repr(value))
    hundredfold = exact * 100
    return int(hundredfold) if hundredfold == hundredfold.to_integral_value() else None


def refusal(args):
    """Why the options cannot make a session, or None; checked before anything is done."""
    from decimal import Decimal

    if not 0 <= args.seed < SEED_LIMIT:
        return f"--seed: from 0 to {SEED_LIMIT - 1}, not {args.seed}"
    if not args.casino.strip():
        return "--casino: a name is needed"
    if not args.casino.isprintable():
        return f"--casino: a name on one line, without control characters, not {args.casino!r}"
    for option in ("base_unit", "balance", "goal", "max_loss"):
        value = getattr(args, option)
        if not 0 < value <= AMOUNT_LIMIT:
            return f"--{option.replace('_', '-')}: a positive amount up to {AMOUNT_LIMIT}, not {value}"
        if cents(value) is None:
            return f"--{option.replace('_', '-')}: a whole number of cents, not {value}"
    if cents(args.max_loss) > cents(args.balance):
        return f"--max-loss: at most the balance ({args.balance}), which the table's account holds, not {args.max_loss}"
    for option in ("bet_seconds", "spin_seconds"):
        value = getattr(args, option)
        if not 0 < value <= SECONDS_LIMIT:
            return f"--{option.replace('_', '-')}: positive and at most {SECONDS_LIMIT}, not {value}"
    if args.close_after > SECONDS_LIMIT:
        return f"--close-after: at most {SECONDS_LIMIT} (negative: until the window is closed), not {args.close_after}"
    if not 0 <= args.live_sessions <= 100000:
        return f"--live-sessions: from 0 to 100000, not {args.live_sessions}"
    import Spinwright

    where = (args.casino, args.table, args.currency)
    offered = Spinwright.get_base_units(*where)
    if cents(args.base_unit) not in {cents(unit) for unit in offered}:
        units = ", ".join(str(unit) for unit in offered)
        return f"--base-unit: {args.table} offers the base units {units}; not {args.base_unit}"
    try:
        needed = report.longest_placement(Spinwright, where, args.base_unit, args.goal, args.max_loss)
    except ValueError as error:  # an amount that the currency's chips cannot make
        return f"--base-unit: {args.base_unit} cannot be placed with {args.currency} chips ({error})"
    needed += Decimal(CLICK_MARGIN_SECONDS)
    if Decimal(repr(args.bet_seconds)) < needed:
        return (
            f"--bet-seconds: the betting window must hold the session's clicks, "
            f"at least {needed} s for these amounts, not {args.bet_seconds}"
        )
    return unwritable(args.output)


def unwritable(folder):
    """Why `folder` cannot be written, or None; creates nothing. The demo writes through no link:
    a link where it would write is refused."""
    folder = Path(os.path.abspath(folder))
    if folder.is_symlink():
        return f"--output: {shown(folder)} is a link; name the folder itself"
    existing = folder
    while not existing.exists():
        existing = existing.parent
    if not existing.is_dir():
        return f"--output: {shown(existing)} is not a folder"
    if not os.access(existing, os.W_OK | os.X_OK):
        return f"--output: {shown(existing)} is not writable"
    if existing == folder:
        for name in WRITTEN:
            path = folder / name.rstrip("/")
            if path.is_symlink():
                return f"--output: {shown(path)} is a link; the demo does not write through links"
            if path.exists() and path.is_dir() != name.endswith("/"):
                return f"--output: {shown(path)} is in the way ({'a folder' if path.is_dir() else 'a file'})"
    return None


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
    ui_dir.mkdir(parents=True, exist_ok=True)  # what else the folder holds is the user's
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


def rules_lines(args, table_setup, corner_limit):
    """Which rules the estimate plays and which the session plays."""
    switch = f"switch half after {args.switch} losses in a row" if args.switch else "never switch half"
    partage = "la partage (half the even-money stake back on zero)" if table_setup.la_partage else "no la partage"
    return (
        "The estimate plays the simulator's rules: the high half only, no switch, no mode, "
        "no la partage, no table limit.",
        f"The session plays: the {args.range} half, {switch}, mode {args.mode!r}, at {args.table} "
        f"({partage}, corner limit {corner_limit}).",
    )


def interrupted(output):
    """Ctrl+C: keeps the live graph's picture and balance series of what was played; quiet."""
    import Stat_Scope

    if not Stat_Scope.windows:
        print("\nInterrupted; no session was played.")
        return 130
    window = Stat_Scope.windows[-1]
    window.close()
    png = window.save_png(str(output / "graph.png"))
    series = output / "data" / "balances" / f"{time.strftime('%Y%m%d-%H%M%S')}-interrupted.csv"
    series.parent.mkdir(parents=True, exist_ok=True)
    rows = "".join(f"{spin},{balance}\n" for spin, balance in zip(window.spins, window.balances))
    series.write_text("spin,balance\n" + rows, encoding="utf-8")
    print(
        f"\nInterrupted after {len(window.spins) - 1} spins; kept the graph ({shown(png)}) and the balance "
        f"series ({shown(series)})."
    )
    return 130


def start_display():
    """With no display, starts a virtual one (Xvfb) in a session of its own, so that Ctrl+C in the
    terminal reaches only the demo and the display outlives it; returns the server's process, or
    None when there is a display already or no Xvfb."""
    if os.environ.get("DISPLAY") or sys.platform == "win32" or shutil.which("Xvfb") is None:
        return None
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        number = answer.readline().strip()
    if not number.isdigit():
        server.kill()
        server.wait()
        return None
    os.environ["DISPLAY"] = f":{number}"
    return server


def main(argv=None):
    args = options(argv)
    display = start_display()
    try:
        return run(args)
    finally:
        if display is not None:
            display.terminate()
            display.wait()


def run(args):
    output = Path(os.path.abspath(args.output))
    try:
        output.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        print(f"demo.py: error: --output: cannot make {shown(output)}: {error.strerror}", file=sys.stderr)
        return 2
    try:
        install_ui(output / "ui")
        write_form(output / "appdata", args)
        return play(args, output)
    except KeyboardInterrupt:
        return interrupted(output)
    except OSError as error:  # a full disk, a folder taken away
        where = f" ({error.filename})" if error.filename else ""
        print(f"demo.py: error: could not write{where}: {error.strerror or error}", file=sys.stderr)
        return 1


def plan(args):
    """Prints the engine's estimate and pick, the figures of the candidates (simulator rules), of
    the configured rules (native model) and of the live sessions on the table, all seeded from
    --seed; returns what the report needs."""
    import quorvane_stats

    import Quorvane
    import Spinwright

    Quorvane.report_sender_address = SENDER
    amounts = (args.base_unit, args.balance, args.goal, args.max_loss)
    where = (args.casino, args.table, args.currency)
    currency = args.currency
    table_setup = casino_table.TABLES.get(args.table, casino_table.STANDARD)
    print(
        f"Amounts: base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
        f"max loss {args.max_loss} ({currency})"
    )
    # The engine's estimate and search draw from the host's shared generator.
    random.seed(args.seed)
    percentage = Quorvane.Quorvane_Percentage(*amounts)
    low, high = report.interval(round(percentage * ESTIMATE_SESSIONS / 100), ESTIMATE_SESSIONS)
    estimate = (
        f"Engine's estimate (Quorvane_Percentage, simulator rules): {percentage}% (95% interval {report.percent(low)} "
        f"to {report.percent(high)}) of {ESTIMATE_SESSIONS} sessions reach the goal with base unit {args.base_unit}."
    )
    pick = Quorvane.Quorvane_Optimal_Base_Unit(*where, *amounts[1:])
    figures_started = time.perf_counter()
    candidates = [
        report.simulated(quorvane_stats, unit, *amounts[1:], REPORT_SESSIONS, args.seed)
        for unit in Spinwright.get_base_units(*where)
        if unit <= args.goal and unit <= args.balance and unit <= args.max_loss
    ]
    rules = rules_lines(args, table_setup, Spinwright.max_bets(*where[:2])[3])
    for line in rules:
        print(line)
    settings = [args.range, int(args.switch) if args.switch else report.NEVER, args.mode]
    configured = report.configured_native(quorvane_stats, amounts, settings, table_setup, REPORT_SESSIONS, args.seed)
    table_row = None
    if args.live_sessions:
        with tempfile.TemporaryDirectory() as data_dir:
            table_row = report.live(
                Quorvane, Spinwright, where, amounts, settings, args.live_sessions, args.seed, data_dir
            )
    alike = None
    if table_row is not None:
        alike = report.sessions_alike(quorvane_stats, amounts, settings, table_setup, args.seed, table_row)
    lines = [estimate] + report.summary_lines(
        alike=alike,
        candidates=candidates,
        configured=configured,
        table_row=table_row,
        pick=pick,
        table_name=args.table,
        table_setup=table_setup,
        goal=args.goal,
        currency=currency,
    )
    for line in lines:
        print(line)
    seconds = time.perf_counter() - figures_started
    print(f"(These figures took {seconds:.1f} s.)")
    rows = candidates + [configured] + ([table_row] if table_row is not None else [])
    return dict(
        rows=rows,
        lines=lines,
        rules=rules,
        seed=args.seed,
        seconds=seconds,
        house_edge=report.theoretical_edge(table_setup, configured.on_half),
    )


def play(args, output):
    import Quorvane
    import Spinwright
    import Stat_Scope

    figures = plan(args)
    amounts = (args.base_unit, args.balance, args.goal, args.max_loss)
    where = (args.casino, args.table, args.currency)

    png = output / "graph.png"
    Spinwright.configure(
        seed=args.seed,
        data_dir=output / "data",
        warp=False,
        bet_seconds=args.bet_seconds,
        spin_seconds=args.spin_seconds,
        account=args.balance,
        on_wait=Stat_Scope.pump,
        verbose=True,
        on_record=lambda record: Stat_Scope.session_ended(record[7]),
    )
    Stat_Scope.configure(
        currency=args.currency,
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
    spins = sum(1 for round_ in table.history if round_.stakes)
    print(
        f"Final balance: strategy {final}, table account {account:.2f} ({verdict}; {spins} spins played in "
        f"{len(table.history)} table rounds, {len(table.rejected)} chips refused by the table)"
    )
    page = report.write_report(
        output / "report", amounts=amounts, currency=args.currency, graph_png=png if png.exists() else None, **figures
    )
    print("Written:")
    for label, path in (
        ("report page", page),
        ("record", Spinwright.outputs.get("record")),
        ("balance series", Spinwright.outputs.get("balances")),
        ("e-mail report", Spinwright.outputs.get("report")),
        ("graph (PNG)", png if png.exists() else None),
    ):
        print(f"  {label:<15} {shown(path) if path else '(not written)'}")
    return 0 if final == account else 1


if __name__ == "__main__":
    sys.exit(main())
