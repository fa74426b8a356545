"""The main job: installs the strategy into a copy of the sample host UI, estimates its chances and
plays one live session on the simulated table with the live graph shown.

Everything it writes goes under demo-output/ (or --output). See the README for the options.
"""

# The signals' handling comes before the other imports.
# ruff: noqa: E402
import interruption

if __name__ == "__main__":  # Ctrl+C, SIGTERM and SIGHUP end the demo quietly from here on
    interruption.install()

import argparse
import json
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import unicodedata
from decimal import Decimal, InvalidOperation
from pathlib import Path

# The host's stand-ins and the built modules come through PYTHONPATH (run.sh sets it).
import casino_table
import display
import output_folder
import report
from output_folder import shown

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


def whole_cents(exact):
    """True if the Decimal `exact` is a whole number of cents (exactly, digit by digit)."""
    _, digits, exponent = exact.as_tuple()
    past = -2 - exponent  # the digits past the cents
    return past <= 0 or not any(digits[-past:])


def amount(text):
    """An amount as the host form gives it (a whole number stays an integer), in whole cents: checked
    on the text given, not on the double nearest to it."""
    try:
        exact = Decimal(text)
    except InvalidOperation:
        raise argparse.ArgumentTypeError(f"not an amount: {text!r}") from None
    if not exact.is_finite():
        raise argparse.ArgumentTypeError(f"not finite: {text!r}")
    if not whole_cents(exact):
        raise argparse.ArgumentTypeError(f"a whole number of cents, not {text.strip()}")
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


def folder(text):
    """A folder's name: not empty, on one line, without control characters."""
    if not text:
        raise argparse.ArgumentTypeError("a folder is needed, not ''")
    if any(unicodedata.category(character) == "Cc" for character in text):
        raise argparse.ArgumentTypeError(
            f"a folder's name without control characters (line breaks, tabs), not {text!r}"
        )
    return Path(text)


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
        help="seconds the graph stays open after the session (negative: until its window is closed, on a screen)",
    )
    parser.add_argument(
        "--live-sessions",
        type=int,
        default=300,
        help="sessions of the configured strategy on the table for the report (0: none)",
    )
    parser.add_argument(
        "--output",
        type=folder,
        default=ROOT / "demo-output",
        help="folder of everything written: a new or empty one, or an earlier run's",
    )
    parser.add_argument("--verbose", action="store_true", help="print every spin")
    args = parser.parse_args(argv)
    problem = refusal(args)
    if problem:
        parser.error(problem)
    return args


# The longest wait an option may set, in seconds: every accepted option runs to its end.
SECONDS_LIMIT = 600


def cents(value):
    """An accepted amount (whole cents) as whole cents, exactly, or None."""
    exact = Decimal(value) if isinstance(value, int) else Decimal(repr(value))
    hundredfold = exact * 100
    return int(hundredfold) if hundredfold == hundredfold.to_integral_value() else None


def refusal(args):
    """Why the options cannot make a session, or None; checked before anything is done."""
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
    if cents(args.max_loss) > cents(args.balance):
        return f"--max-loss: at most the balance ({args.balance}), which the table's account holds, not {args.max_loss}"
    for option in ("bet_seconds", "spin_seconds"):
        value = getattr(args, option)
        if not 0 < value <= SECONDS_LIMIT:
            return f"--{option.replace('_', '-')}: positive and at most {SECONDS_LIMIT}, not {value}"
    if args.close_after > SECONDS_LIMIT:
        return f"--close-after: at most {SECONDS_LIMIT} (negative: until the window is closed), not {args.close_after}"
    if args.close_after < 0 and display.needed():
        return (
            f"--close-after: {args.close_after} waits for the graph's window to be closed, and there is no screen "
            f"(no DISPLAY) to close it on; give the seconds it stays open"
        )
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
    return output_folder.unwritable(args.output)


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
        output_folder.write(ui_dir / source.name, source.read_bytes())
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
    output_folder.write(path, json.dumps(form))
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


class Progress:
    """How far the live session got, for what an interruption keeps."""

    session_over = False


def interrupted(output, progress):
    """Ctrl+C, SIGTERM or SIGHUP: keeps the live graph's picture and the balance series of what was
    played; after the session, what it wrote. Quiet, and silent where the terminal is gone."""
    import Stat_Scope

    if not Stat_Scope.windows:
        say("\nInterrupted; no session was played.")
        return
    window = Stat_Scope.windows[-1]
    window.close()
    png = output / "graph.png"
    if progress.session_over:
        if window.saved is None:
            window.save_png(str(png))
        say("\nInterrupted after the session ended; the report page was not written.")
        say_written(None, png)
        return
    window.save_png(str(png))
    series = output / "data" / "balances" / f"{time.strftime('%Y%m%d-%H%M%S')}-interrupted.csv"
    series.parent.mkdir(parents=True, exist_ok=True)
    rows = "".join(f"{spin},{balance}\n" for spin, balance in zip(window.spins, window.balances))
    output_folder.write(series, "spin,balance\n" + rows, new=True)
    say(
        f"\nInterrupted after {len(window.spins) - 1} spins; kept the graph ({shown(png)}) and the balance "
        f"series ({shown(series)})."
    )


def say(line):
    """Prints a line of the interruption's report; nothing if the terminal is gone (SIGHUP)."""
    try:
        print(line, flush=True)
    except OSError:
        pass


def say_written(page, png):
    """The files written: the report page, the session's record, balance series and e-mail, the graph."""
    import Spinwright

    say("Written:")
    for label, path in (
        ("report page", page),
        ("record", Spinwright.outputs.get("record")),
        ("balance series", Spinwright.outputs.get("balances")),
        ("e-mail report", Spinwright.outputs.get("report")),
        ("graph (PNG)", png if png.exists() else None),
    ):
        say(f"  {label:<15} {shown(path) if path else '(not written)'}")


def main(argv=None):
    try:
        args = options(argv)
        screen = None
        try:
            screen = display.start()
            if screen is not None:
                os.environ.update(screen.environment())
            return run(args)
        finally:
            if screen is not None:
                screen.stop()
    except interruption.Interrupted as stop:  # before the output folder: nothing to keep
        return stop.code


def run(args):
    output = Path(os.path.abspath(args.output))
    try:
        output_folder.claim(output)
    except output_folder.Refused as refusal:
        print(f"demo.py: error: {refusal}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"demo.py: error: --output: cannot make {shown(output)}: {error.strerror or error}", file=sys.stderr)
        return 2
    progress = Progress()
    try:
        install_ui(output / "ui")
        write_form(output / "appdata", args)
        return play(args, output, progress)
    except interruption.Interrupted as stop:
        interrupted(output, progress)
        return stop.code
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


def session_over(record, args, progress):
    """The session's record is saved: the graph shows the outcome and waits, with Ctrl+C heard."""
    import Stat_Scope

    progress.session_over = True
    Stat_Scope.session_ended(record[7])
    window = Stat_Scope.windows[-1] if Stat_Scope.windows else None
    if window is None or not window.is_open:
        return
    interruption.keep_responsive(window.root)
    wait = "until its window is closed" if args.close_after < 0 else f"for {args.close_after:g} s"
    print(f"Session over ({record[7]}); the live graph stays open {wait}, then the report is written.")


def play(args, output, progress):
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
        on_record=lambda record: session_over(record, args, progress),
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
    problem = output_folder.unwritable(output)  # again: the session took a while
    if problem:
        print(f"demo.py: error: {problem}", file=sys.stderr)
        return 1
    page = report.write_report(
        output / "report", amounts=amounts, currency=args.currency, graph_png=png if png.exists() else None, **figures
    )
    say_written(page, png)
    return 0 if final == account else 1


if __name__ == "__main__":
    sys.exit(main())
