"""Installs the Quorvane strategy into a copy of the sample host UI, works out what a session is worth
at your settings and at every other setting of the same amounts, writes a report page, and plays
one live session on a simulated table with the live graph shown.

The strategy bets on one half of the layout, low (1-18) or high (19-36), on a ladder of levels:
levels 1, 2, 3, 4, 5, 6, 7, 8, ... stake 1, 2, 3, 5, 9, 13, 26, 39, ... base units. A loss moves
one level up. From level 4 the stake is split between the half and 2, 4 or 6 corner bets inside
it. A win at levels 1 to 3 goes back to level 1; from level 4 a win goes back to level 1 only once
the balance is back where the losing run began, and otherwise the same stake is played again. A
session ends at the goal, before a stake would take the balance past the loss limit, or at the
table limit: when its next stake would put more on a corner than the table takes.

Everything the demo writes goes under --output: the installed UI, the settings form, the report
page (report/index.html: the advisor page, with your settings, where ./run.sh demo built it; the
session played, the checks and the figures as data in report/session.html and
report/figures.json beside it), the session's record, balance series and e-mail report (never
sent) and the live graph's picture.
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
import re
import stat
import subprocess
import sys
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
CASINO = "Demo Casino"
UI_FILES = ("index.html", "scripts.js")
SEED_LIMIT = 2**32
AMOUNT_LIMIT = 10**9
# Monte Carlo sessions: the check of the exact figures, and a row past the exact solver's state bound
# (the 95% interval of its reach rate within half a point).
REPORT_SESSIONS = 100000
NEVER = "never"
# The engine's pauses and the table's own calls need a little more than the pauses alone.
CLICK_MARGIN_SECONDS = "0.2"
# The advisor page that run.sh built (advisor/build.py): the report's index.html where it is set,
# its block of starting settings (empty as built) filled with the player's.
ADVISOR_VARIABLE = "QUORVANE_ADVISOR_PAGE"
ADVISOR_START = b'<script type="application/json" id="start">{}</script>'


def page_modes(page=ROOT / "host" / "index.html"):
    """The values of the host page's mode menu (`option_menu_mode`)."""
    html = page.read_text(encoding="utf-8")
    menu = re.search(r'<select[^>]*id="option_menu_mode".*?</select>', html, re.S)
    return re.findall(r'<option value="([^"]*)"', menu.group(0)) if menu else []


MODES = page_modes()


def ascii_digits(text):
    """The rule of every number option: its digits are ASCII (0-9); other scripts' digits, full-width
    ones included, are refused the same way by each (shown escaped, as any terminal can print)."""
    if not text.isascii():
        raise argparse.ArgumentTypeError(f"digits 0-9 only, not {ascii(text)}")
    return text


def whole(text):
    """A whole number (ASCII digits)."""
    if not re.fullmatch(r"\s*[+-]?[0-9]+\s*", ascii_digits(text)):
        raise argparse.ArgumentTypeError(f"invalid int value: {text!r}")
    return int(text)


def finite(text, what):
    """A finite float, or an option error naming `what`."""
    ascii_digits(text)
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
        exact = Decimal(ascii_digits(text))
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
    ascii_digits(text)
    if not re.fullmatch(r"\s*[0-9]+\s*", text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"a whole number of losses of at least 1, or '' for never, not {text!r}")
    return text.strip()


# Characters that no folder's name shown to the user may hold: control characters, the invisible
# formatting ones (bidirectional overrides such as U+202E, which show a name other than it is) and
# line and paragraph separators.
HIDDEN = ("Cc", "Cf", "Zl", "Zp")


def folder(text):
    """A folder's name: not empty nor blank, on one line, without control or formatting characters."""
    if not text.strip():
        raise argparse.ArgumentTypeError(f"a folder is needed, not {text!r}")
    if any(unicodedata.category(character) in HIDDEN for character in text):
        raise argparse.ArgumentTypeError(
            f"a folder's name without control or formatting characters (line breaks, tabs, bidirectional "
            f"controls), not {ascii(text)}"
        )
    if any(part and not part.strip() for part in re.split(r"[\\/]", text)):
        raise argparse.ArgumentTypeError(f"a folder's name without blank parts, not {text!r}")
    return Path(text)


class OneLineErrors(argparse.ArgumentParser):
    """Refuses an option with one line on the error stream and exit status 2. A word that starts
    with a minus and a digit or a point, or is -inf or -nan, is a value (`--close-after -1e-300`),
    not an option: no option of the demo looks like a number."""

    def __init__(self, *arguments, **keywords):
        super().__init__(*arguments, **keywords)
        self._negative_number_matcher = re.compile(r"^-\.?[0-9]|^-(inf|infinity|nan)$", re.IGNORECASE)

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


class HelpFormat(argparse.RawDescriptionHelpFormatter, argparse.ArgumentDefaultsHelpFormatter):
    pass


def tables_epilog():
    """The casino's tables as the host reports them, and what the demo refuses, for --help."""
    import textwrap

    import Spinwright

    found = report.table.tables(Spinwright, CASINO, "USD", sorted(casino_table.TABLES))
    paragraphs = [
        "Tables, from the host's data (a limit: the most one spot takes, in the currency):",
        *(textwrap.fill(report.table.described(t), 78, initial_indent="  ", subsequent_indent="    ") for t in found),
        "",
        textwrap.fill(
            "Refused before anything is done, with one line and exit status 2: amounts that are not whole cents, "
            "a base unit the table does not offer, a loss limit above the balance, settings where no session can "
            "place its first stake, settings under which the table could refuse a chip (a stake within the loss "
            "budget over a table limit or beyond the account), a betting window too short for the largest "
            f"stake's clicks (the live session's: not with --figures-only), --live-sessions from 1 to {report.figures.MIN_SAMPLE - 1}, and an --output the demo "
            "cannot write safely.",
            78,
            break_on_hyphens=False,  # an option's name stays whole
        ),
        "",
        textwrap.fill(
            "The console prints the figures in short (--details: every line); the page shows them all, with "
            "every table, base unit and mode for the same amounts and the checks. The page and its figures are "
            "written before the live session starts: Ctrl+C during the session stops it quietly and keeps them.",
            78,
            break_on_hyphens=False,
        ),
    ]
    return "\n".join(paragraphs)


def options(argv):
    parser = OneLineErrors(prog="demo.py", description=__doc__, epilog=tables_epilog(), formatter_class=HelpFormat)
    parser.add_argument(
        "--seed",
        type=whole,
        default=1,
        help="seeds the table's wheel, the engine's estimate and pick and the Monte Carlo figures: the same seed "
        "gives the same figures and the same session",
    )
    parser.add_argument(
        "--table", default="French Roulette", choices=sorted(casino_table.TABLES), help="the simulated table (below)"
    )
    parser.add_argument("--casino", default=CASINO, help="the casino's name, passed to the host")
    parser.add_argument(
        "--currency", default="USD", choices=sorted(casino_table.CURRENCY_CHIPS), help="the currency of the chips"
    )
    parser.add_argument(
        "--base-unit", type=amount, default=1, help="the stake of level 1; one of the base units the table offers"
    )
    parser.add_argument(
        "--balance", type=amount, default=100, help="the session's starting balance, and the account at the table"
    )
    parser.add_argument("--goal", type=amount, default=10, help="the profit at which the session stops, won")
    parser.add_argument(
        "--max-loss",
        type=amount,
        default=50,
        help="the session stops before a stake would take the balance below balance - max loss; at most the balance",
    )
    parser.add_argument(
        "--range",
        default="low",
        choices=["low", "high"],
        help="the half to bet on: low (1-18) or high (19-36); the corners from level 4 lie inside it",
    )
    parser.add_argument(
        "--switch",
        type=switch_after,
        default="2",
        help="bet on the other half after this many losses in a row ('' or 'never': never); a win resets the count",
    )
    parser.add_argument(
        "--mode",
        default="Conservative",
        choices=MODES,
        help="Conservative: after a win at level 6 or above that leaves the balance short of where the losing run "
        "began, when the same stake hitting a corner would more than recover it, the next stake is only what "
        "recovers the shortfall (the ladder's stake for it); otherwise (Normal) the same stake is played again",
    )
    parser.add_argument(
        "--bet-seconds",
        type=seconds,
        default=1.5,
        help="the betting window of a table round; it must hold the clicks of the largest stake",
    )
    parser.add_argument(
        "--spin-seconds",
        type=seconds,
        default=0.5,
        help="the spin of a table round; a spin takes a round, bet + spin seconds, at the table",
    )
    parser.add_argument(
        "--close-after",
        type=seconds,
        default=5.0,
        help="seconds the graph stays open after the session (negative: until its window is closed, on a screen)",
    )
    parser.add_argument(
        "--live-sessions",
        type=whole,
        default=300,
        help="sessions of the engine played at full speed on the simulated table, checked session for session "
        f"against the native model (0: none, else at least {report.figures.MIN_SAMPLE})",
    )
    parser.add_argument(
        "--figures-only", action="store_true", help="write the figures and the page, without the live session"
    )
    parser.add_argument("--details", action="store_true", help="print every figure, not only the short summary")
    parser.add_argument(
        "--priority",
        default=report.advice.DEFAULT_PRIORITY,
        choices=list(report.advice.PRIORITIES),
        help="what to play first, as the advisor page orders it: reach the goal most often, lose least an hour, "
        "or lose least a session",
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
    if 0 < args.live_sessions < report.figures.MIN_SAMPLE:
        return (
            f"--live-sessions: 0 (none) or at least {report.figures.MIN_SAMPLE}, enough for a z against the exact "
            f"figures, not {args.live_sessions}"
        )
    import Spinwright

    where = (args.casino, args.table, args.currency)
    offered = Spinwright.get_base_units(*where)
    if cents(args.base_unit) not in {cents(unit) for unit in offered}:
        units = ", ".join(str(unit) for unit in offered)
        return f"--base-unit: {args.table} offers the base units {units}; not {args.base_unit}"
    problem = unplayable(args)
    if problem:
        return problem
    try:
        needed = report.table.longest_placement(Spinwright, where, args.base_unit, args.goal, args.max_loss)
    except ValueError as error:  # an amount that the currency's chips cannot make
        return f"--base-unit: {args.base_unit} cannot be placed with {args.currency} chips ({error})"
    needed += Decimal(CLICK_MARGIN_SECONDS)
    # The pace is the one live session's (the checks' sessions play on a table without waits).
    if not args.figures_only and Decimal(repr(args.bet_seconds)) < needed:
        return (
            f"--bet-seconds: the betting window must hold the session's clicks, "
            f"at least {needed} s for these amounts, not {args.bet_seconds}"
        )
    return output_folder.unwritable(args.output)


def player_setting(args):
    """The player's setting: the table as the host reports it, the base unit, mode, half and switch."""
    import Spinwright

    (table,) = report.table.tables(Spinwright, args.casino, args.currency, [args.table])
    switch = int(args.switch) if args.switch else None
    return report.figures.Setting(table, args.base_unit, args.mode, args.range, switch)


def unplayable(args):
    """Why the settings make no session that the table plays as the figures say, or None: no session
    can place its first stake, or the table could refuse a chip (docs/figures.md). Keeps the player's
    figures in `args.row` (exact, or Monte Carlo past the exact solver's state bound)."""
    import quorvane_stats

    amounts = (args.base_unit, args.balance, args.goal, args.max_loss)
    setting = player_setting(args)
    args.row = row = report.figures.figures_of(quorvane_stats, amounts, setting, REPORT_SESSIONS, args.seed)
    if row.status == report.figures.NO_FIRST_STAKE:
        reason = report.words.no_stake_reason(amounts)
        return (
            "no session can place its first stake"
            + (f": {reason}" if reason else "")
            + " (lower --base-unit or raise --max-loss)"
        )
    if row.status == report.figures.REFUSED:
        reason = report.table.over_a_limit(setting.table, args.base_unit, args.goal, args.max_loss)
        return (
            f"{args.table} could refuse a chip of these settings: "
            + (reason or "a stake could pass the table's account")
            + " (lower --goal or --max-loss, or choose another --base-unit)"
        )
    return None


def install_ui(ui_dir):
    """Copies the sample host UI and imports the installer against the copy, in its own process;
    returns what it did, in a line."""
    sources = [ROOT / "host" / name for name in UI_FILES]
    missing = [shown(path) for path in sources if not path.exists()]
    if missing:
        return f"UI: no sample host UI ({', '.join(missing)} missing); installation skipped"
    before = {}  # what else the folder holds is the user's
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
    pages = {name: (output_folder.read(ui_dir / name) or b"").decode("utf-8", "replace") for name in UI_FILES}
    added = ", ".join(f"{name} +{pages[name].count(chr(10)) - before[name]} lines" for name in UI_FILES)
    html = pages["index.html"]
    choice = '<option value="Quorvane">Quorvane</option>' in html and 'id="option_menu_ER_your_range"' in html
    return f"UI: strategy installed into a copy of the host UI in {shown(ui_dir)} ({added})" + (
        "" if choice else "; the Quorvane choice is NOT in index.html"
    )


def write_form(appdata, args):
    """The settings form as the host UI saves it; returns what it did, in a line."""
    form = {"option_menu_ER_your_range": args.range, "option_menu_mode": args.mode}
    if args.switch.strip():
        form["option_menu_ER_your_switch"] = args.switch
    path = appdata / "Harbenko_Roulette" / "form_data.txt"
    output_folder.write(path, json.dumps(form))
    os.environ["APPDATA"] = str(appdata)
    return f"Form: {json.dumps(form)} written to {shown(path)}"


def page_number(value):
    """A number of the advisor's settings: a whole one as an int, another as a float."""
    return int(value) if float(value).is_integer() else float(value)


def advisor_settings(args):
    """The player's settings as the advisor page takes them (docs/advisor.md, its address)."""
    return {
        "table": args.table,
        "base_unit": page_number(args.base_unit),
        "balance": page_number(args.balance),
        "goal": page_number(args.goal),
        "max_loss": page_number(args.max_loss),
        "mode": args.mode,
        "currency": args.currency,
        "round_seconds": page_number(args.bet_seconds + args.spin_seconds),
        "priority": args.priority,
    }


def advisor_page(page, args):
    """The advisor page `page` (bytes) starting from the player's settings, its link to the page
    of the session played beside it: its one block of starting settings filled in."""
    start = {"settings": advisor_settings(args), "session_page": report.page.SESSION_PAGE}
    # No "<" in the block: nothing in it can end its element early.
    text = json.dumps(start, ensure_ascii=False).replace("<", "\\u003c").encode("utf-8")
    before, after = page.split(ADVISOR_START)
    return before + ADVISOR_START.replace(b"{}", text) + after


def built_advisor_page():
    """The bytes of the advisor page that run.sh built (QUORVANE_ADVISOR_PAGE), or None where
    none is named. OSError where the page named cannot be read, is not a regular file (a FIFO
    or a device would never end) or is not an advisor page (its block of starting settings, once)."""
    path = os.environ.get(ADVISOR_VARIABLE, "")
    if not path:
        return None
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise OSError(f"{path} is not a regular file")
    page = Path(path).read_bytes()
    if page.count(ADVISOR_START) != 1:
        raise OSError(f"{path} is not an advisor page: it must hold {ADVISOR_START.decode()} once")
    return page


class Progress:
    """How far the demo got, for what an interruption keeps."""

    page = None  # the report page, once written
    session = None  # the page of the session and the checks, where the advisor page is the report's
    session_over = False
    same = True  # the session's final balance is the table's account


def interrupted(output, progress):
    """Ctrl+C, SIGTERM or SIGHUP: keeps the live graph's picture and the balance series of what was
    played; after the session, what it wrote. Quiet, and silent where the terminal is gone."""
    import Stat_Scope

    written = progress.page or progress.session
    kept = "" if written is None else f"; the report page ({shown(written)}) holds the figures"
    if not Stat_Scope.windows:
        say(f"\nInterrupted; no session was played{kept}.")
        return
    window = Stat_Scope.windows[-1]
    window.close()
    png = output / "graph.png"
    if progress.session_over:
        if window.saved is None:
            window.save_png(str(png))
        say(f"\nInterrupted after the session ended{kept}, without the session.")
        say_written(progress, png)
        return
    window.save_png(str(png))
    series = output / "data" / "balances" / f"{time.strftime('%Y%m%d-%H%M%S')}-interrupted.csv"
    rows = "".join(f"{spin},{balance}\n" for spin, balance in zip(window.spins, window.balances))
    output_folder.write(series, "spin,balance\n" + rows, new=True)
    say(
        f"\nInterrupted after {len(window.spins) - 1} spins; kept the graph ({shown(png)}) and the balance "
        f"series ({shown(series)}){kept}."
    )


def say(line):
    """Prints a line of the interruption's report; nothing if the terminal is gone (SIGHUP)."""
    try:
        print(line, flush=True)
    except OSError:
        pass


def say_written(progress, png):
    """The files written: the report page (and where it is the advisor page, the page of the
    session beside it), the session's record, balance series and e-mail, the graph."""
    import Spinwright

    def where(path):
        return shown(path) if path else "(not written)"

    files = [("report page", where(progress.page))]
    if progress.session is not None:
        files.append(("session page", shown(progress.session)))
    files += [
        ("record", where(Spinwright.outputs.get("record"))),
        ("balance series", where(Spinwright.outputs.get("balances"))),
        ("e-mail report", where(Spinwright.outputs.get("report"))),
        ("graph (PNG)", where(png if png.exists() else None)),
    ]
    say("Written:")
    for label, text in files:
        say(f"  {label:<15} {text}")


def main(argv=None):
    try:
        args = options(argv)
        screen = None
        try:
            try:
                screen = display.start()
            except display.Unstarted as error:
                print(f"demo.py: error: {error}", file=sys.stderr)
                return 2
            if screen is not None:
                os.environ.update(screen.environment())
            return run(args)
        finally:
            if screen is not None:
                screen.stop()
    except interruption.Interrupted as stop:  # before the output folder: nothing to keep
        return stop.code


def engine_problem():
    """Why the engine cannot start here, in one line, or None. Its host modules reach for the
    screen when they load: a DISPLAY with no server behind it, or none at all and no Xvfb for the
    demo's own, stops them; one that takes the connection and never answers would hang them."""
    if os.name == "posix" and os.environ.get("DISPLAY"):
        mute = display.unanswered(os.environ["DISPLAY"])
        if mute:
            return f"{mute}; set DISPLAY to a running X server, or unset it for the demo's own display"
    try:
        import Quorvane  # noqa: F401
    except Exception as error:  # the host's automation modules raise what their back end raises
        what = f"{type(error).__name__}: {error}".splitlines()[0]
        return (
            f"the engine cannot start without a screen ({what}); set DISPLAY to a running X server, or unset "
            "it and install Xvfb and xauth for the demo's own display"
        )
    return None


def run(args):
    """The steps in order: the UI and the form, the figures and the page, then the live session."""
    problem = engine_problem()
    if problem:
        print(f"demo.py: error: {problem}", file=sys.stderr)
        return 2
    try:  # read before anything is written
        advisor = built_advisor_page()
    except OSError as error:
        print(f"demo.py: error: {ADVISOR_VARIABLE}: cannot read the advisor page: {error}", file=sys.stderr)
        return 2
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
        done = [install_ui(output / "ui"), write_form(output / "appdata", args)]
        if args.details:
            print("\n".join(done))
        else:
            print(
                f"UI: the strategy installed into {shown(output / 'ui')}, its form saved in {shown(output / 'appdata')}"
            )
        figures = work_out(args)
        if advisor is None:
            progress.page = report.page.write_report(output / "report", figures, write=output_folder.write)
        else:  # the page of the session first, the advisor page (index.html) linking to it then
            progress.session = report.page.write_report(
                output / "report",
                figures,
                write=output_folder.write,
                advisor=report.page.PAGE,
                name=report.page.SESSION_PAGE,
            )
            path = output / "report" / report.page.PAGE
            output_folder.write(path, advisor_page(advisor, args))
            progress.page = path
        if args.details:
            lines = report.words.detail_lines(figures, args.priority)
        else:
            session = None if progress.session is None else shown(progress.session)
            lines = report.words.console_lines(figures, shown(progress.page), session, args.priority)
        print("\n".join(lines))
        if args.figures_only:
            if args.details:
                say_written(progress, output / "graph.png")
            return 0
        return play(args, output, progress, figures)
    except interruption.Interrupted as stop:
        interrupted(output, progress)
        return stop.code
    except OSError as error:  # a full disk, a folder taken away
        where = f" ({error.filename})" if error.filename else ""
        print(f"demo.py: error: could not write{where}: {error.strerror or error}", file=sys.stderr)
        return 1


class ProgressLine:
    """One line on a terminal that says what the figures are working on, rewritten in place and
    cleared at the end; nothing where the stream is not a terminal (a pipe, a file)."""

    def __init__(self, stream):
        self.stream = stream if stream.isatty() else None
        self.width = 0

    def __call__(self, text):
        if self.stream is not None:
            line = f"Working out the figures: {text}"[:99]
            self.stream.write("\r" + line.ljust(self.width))
            self.stream.flush()
            self.width = len(line)

    def clear(self):
        if self.stream is not None and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0


def work_out(args):
    """The report's figures, all seeded from --seed (report.figures.gather), with a progress line
    on a terminal meanwhile."""
    import quorvane_stats

    import Quorvane
    import Spinwright

    Quorvane.report_sender_address = SENDER
    progress = ProgressLine(sys.stderr)
    try:
        found = report.figures.gather(
            Quorvane,
            quorvane_stats,
            Spinwright,
            casino=args.casino,
            currency=args.currency,
            amounts=(args.base_unit, args.balance, args.goal, args.max_loss),
            setting=player_setting(args),
            tables=report.table.tables(Spinwright, args.casino, args.currency, list(casino_table.TABLES)),
            modes=MODES,
            seed=args.seed,
            sessions=REPORT_SESSIONS,
            live_sessions=args.live_sessions,
            round_seconds=args.bet_seconds + args.spin_seconds,
            row=getattr(args, "row", None),
            progress=progress,
        )
        progress(f"a night of {report.advice.NIGHT_SESSIONS} sessions")
        found.night = report.advice.night_of(found)
        return found
    finally:
        progress.clear()


def session_line(args, record, progress):
    """The session's end in a line: its outcome, spins, duration and final balance beside the table's
    account."""
    import Spinwright

    table = Spinwright.table_state(args.casino, args.table)
    spins = sum(1 for round_ in table.history if round_.stakes)
    final, account = record[6], Spinwright.account(args.casino, args.table)
    progress.same = final == account
    return (
        f"Session: {record[7]} after {spins} spins ({record[8]}); final balance {final}, table account "
        f"{account:.2f}" + ("" if progress.same else " (DIFFERENT)")
    )


def session_over(record, args, progress):
    """The session's record is saved: its line; the graph shows the outcome and waits, with Ctrl+C
    heard."""
    import Stat_Scope

    progress.session_over = True
    Stat_Scope.session_ended(record[7])
    window = Stat_Scope.windows[-1] if Stat_Scope.windows else None
    if window is not None and window.is_open:
        interruption.keep_responsive(window.root)
    print(session_line(args, record, progress), flush=True)


def play(args, output, progress, figures):
    """The live session with its graph, then the page again with the session."""
    import Quorvane
    import Spinwright
    import Stat_Scope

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
    stays = "until its window is closed" if args.close_after < 0 else f"{args.close_after:g} s after"
    print(
        f"Playing one session at {args.table}, rounds of {args.bet_seconds:g} + {args.spin_seconds:g} s; its live graph stays {stays}"
    )
    Quorvane.Quorvane_Strategy(*where, *amounts, 0, PLAYER, 1, True)

    record = Spinwright.records[-1]
    session = [
        session_line(args, record, progress),
        "Session record: " + ", ".join(f"{name} {value}" for name, value in zip(Spinwright.RECORD_FIELDS, record)),
        f"{len(table.history)} table rounds, {len(table.rejected)} chips refused by the table",
    ]
    if args.details:
        print("\n".join(session[1:]))
    problem = output_folder.unwritable(output)  # again: the session took a while
    if problem:
        print(f"demo.py: error: {problem}", file=sys.stderr)
        return 1
    report.page.add_session(
        output / "report",
        figures,
        session,
        png if png.exists() else None,
        output_folder.write,
        output_folder.read,
        advisor=None if progress.session is None else report.page.PAGE,
        name=(progress.session or progress.page).name,
    )
    if args.details:
        say_written(progress, png)
    return 0 if progress.same else 1


if __name__ == "__main__":
    sys.exit(main())
