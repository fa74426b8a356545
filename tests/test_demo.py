"""The demo: options it refuses before doing anything, output that the seed fixes, an output
folder of its own, a quiet Ctrl+C that keeps what was played, and its own display, locked to its
processes and ended with it."""

import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import ROOT

DEMO = ROOT / "demo" / "demo.py"
# A session of a few seconds (won at the first spin with seed 1), and one still playing after a few spins.
QUICK = ("--live-sessions", "0", "--goal", "1", "--max-loss", "2", "--spin-seconds", "0.05")
MIDWAY = ("--live-sessions", "0", "--spin-seconds", "0.05", "--verbose")
SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))


def run_demo(*arguments, cwd=ROOT, env=None, timeout=60):
    return subprocess.run(
        [sys.executable, str(DEMO), *arguments], capture_output=True, text=True, timeout=timeout, cwd=cwd, env=env
    )


def demo_env(**changes):
    """The environment for a demo: this one with `changes` (None removes a variable), unbuffered."""
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def without_display(tmp_path):
    """A demo that starts its own display, with the display's private folder under `tmp_path`."""
    return demo_env(DISPLAY=None, XAUTHORITY=None, TMPDIR=str(tmp_path))


@pytest.fixture
def signals_heard():
    """A process started here hears SIGINT, SIGTERM and SIGHUP (a run started in the background
    would pass SIGINT on ignored); the dispositions are put back after."""
    saved = {signum: signal.getsignal(signum) for signum in SIGNALS}
    for signum in SIGNALS:
        signal.signal(signum, signal.default_int_handler if signum == signal.SIGINT else signal.SIG_DFL)
    yield
    for signum, handler in saved.items():
        if handler is not None:
            signal.signal(signum, handler)


def wait_for(condition, what, limit=120):
    """Polls `condition` until it holds; the limit only fails a run that hangs."""
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, f"still waiting for {what}"
        time.sleep(0.05)


def snapshot(folder):
    """Every file under `folder` with its bytes and modification time."""
    return {
        path.relative_to(folder): (path.read_bytes(), path.stat().st_mtime_ns)
        for path in folder.rglob("*")
        if path.is_file()
    }


@pytest.mark.parametrize(
    "arguments, says",
    [
        (["--balance", "-100"], "--balance: a positive amount"),
        (["--balance", "nan"], "argument --balance: not finite: 'nan'"),
        (["--balance", "0"], "--balance: a positive amount"),
        (["--base-unit", "0"], "--base-unit: a positive amount"),
        (["--base-unit", "-1"], "--base-unit: a positive amount"),
        (["--base-unit", "0.004"], "--base-unit: a whole number of cents"),
        (["--goal", "0.001"], "--goal: a whole number of cents, not 0.001"),
        (["--max-loss", "0.004"], "--max-loss: a whole number of cents, not 0.004"),
        (["--max-loss", "200"], "--max-loss: at most the balance (100)"),
        (["--table", "Micro Roulette", "--base-unit", "2"], "--base-unit: Micro Roulette offers the base units"),
        (["--base-unit", "3"], "--base-unit: French Roulette offers the base units 0.1, 0.2, 0.5, 1, 2, 5; not 3"),
        (["--spin-seconds", "1e308"], "--spin-seconds: positive and at most 600"),
        (["--bet-seconds", "1e308"], "--bet-seconds: positive and at most 600"),
        (["--close-after", "1e308"], "--close-after: at most 600"),
        (["--casino", "Demo\nCasino"], "--casino: a name on one line"),
        (["--output", "{link}"], "--output: a-link is a link; name the folder itself"),
        (["--base-unit", "abc"], "argument --base-unit: not an amount: 'abc'"),
        (["--goal", "inf"], "argument --goal: not finite: 'inf'"),
        (["--goal", "0"], "--goal: a positive amount"),
        (["--max-loss", "-5"], "--max-loss: a positive amount"),
        (["--max-loss", "1e12"], "--max-loss: a positive amount up to 1000000000"),
        (["--switch", "abc"], "argument --switch: a whole number of losses of at least 1"),
        (["--switch", "0"], "argument --switch: a whole number of losses of at least 1"),
        (["--switch", "2.5"], "argument --switch: a whole number of losses of at least 1"),
        (["--mode", "Aggressive"], "argument --mode: invalid choice: 'Aggressive'"),
        (["--table", "Nowhere"], "argument --table: invalid choice"),
        (["--seed", "-1"], "--seed: from 0 to 4294967295"),
        (["--seed", "x"], "argument --seed: invalid int value"),
        (["--seed", "1_0"], "argument --seed: invalid int value: '1_0'"),
        # Digits of other scripts are refused by every number option alike.
        (["--seed", "\u0661\u0662"], "argument --seed: digits 0-9 only, not '\\u0661\\u0662'"),
        (["--base-unit", "\uff11"], "argument --base-unit: digits 0-9 only, not '\\uff11'"),
        (["--switch", "\uff12"], "argument --switch: digits 0-9 only, not '\\uff12'"),
        (["--live-sessions", "\uff130"], "argument --live-sessions: digits 0-9 only"),
        (["--close-after", "\u0665"], "argument --close-after: digits 0-9 only"),
        (["--output", " "], "argument --output: a folder is needed, not ' '"),
        (["--output", "out/ /deeper"], "argument --output: a folder's name without blank parts"),
        # A bidirectional override shows the name reversed from it on.
        (["--output", "out\u202etxt.exe"], "argument --output: a folder's name without control or formatting"),
        (["--casino", " "], "--casino: a name is needed"),
        (["--bet-seconds", "-1"], "--bet-seconds: positive and at most 600"),
        (["--bet-seconds", "0.5"], "--bet-seconds: the betting window must hold the session's clicks, at least"),
        # Larger amounts need more clicks: the default window no longer holds them.
        (["--base-unit", "0.1"], "--bet-seconds: the betting window must hold the session's clicks, at least 2.00 s"),
        (["--spin-seconds", "0"], "--spin-seconds: positive"),
        (["--close-after", "nan"], "argument --close-after: not finite: 'nan'"),
        (["--live-sessions", "-1"], "--live-sessions: from 0 to 100000"),
        (["--output", "{file}/out"], "--output: a-file is not a folder"),
        (["--unknown"], "unrecognized arguments: --unknown"),
        # Whole cents on the text given: its nearest double is 1, and beyond Decimal's 28 digits.
        (["--base-unit", "1.000000000000000000001"], "argument --base-unit: a whole number of cents"),
        (["--goal", "1.00000000000000000000000000000001"], "argument --goal: a whole number of cents"),
        (["--output", ""], "argument --output: a folder is needed"),
        (["--output", "out\nthere"], "argument --output: a folder's name without control or formatting characters"),
        (["--output", "out\tthere"], "argument --output: a folder's name without control or formatting characters"),
        # Too long for the file system (Wine takes it for a missing name, refused where it is made).
        (["--output", "x" * 300], "--output: cannot "),
        (["--output", "{users}"], "--output: users holds files that the demo did not write (it has no .quorvane-demo)"),
        # Settings whose sessions cannot place their first stake.
        (
            ["--base-unit", "5", "--goal", "1", "--max-loss", "4"],
            "no session can place its first stake: the first stake (5.00) is above the loss limit (4)",
        ),
        (
            ["--max-loss", "0.01"],
            "no session can place its first stake: the first stake (1.00) is above the loss limit (0.01)",
        ),
        (
            ["--base-unit", "5", "--balance", "3", "--max-loss", "3"],
            "the first stake (5.00) is above the loss limit (3)",
        ),
        # Settings under which the table could refuse a chip: half a stake within the loss budget passes 2000.
        (
            [
                "--table",
                "Speed Roulette",
                "--base-unit",
                "5",
                "--balance",
                "1000",
                "--goal",
                "100000",
                "--max-loss",
                "1000",
                "--bet-seconds",
                "600",
            ],
            "Speed Roulette could refuse a chip of these settings: a stake of 3770.00 puts 2030.00 on even money, over its "
            "limit of 2000",
        ),
        (
            [
                "--base-unit",
                "5",
                "--balance",
                "66953",
                "--goal",
                "80",
                "--max-loss",
                "60082.95",
                "--bet-seconds",
                "600",
            ],
            "French Roulette could refuse a chip of these settings: a stake of 3770.00 puts 2030.00 on even money",
        ),
        # Too few live sessions for a z against the exact figures.
        (
            ["--live-sessions", "1"],
            "--live-sessions: 0 (none) or at least 30, enough for a z against the exact figures",
        ),
        (["--live-sessions", "29"], "--live-sessions: 0 (none) or at least 30"),
    ],
)
def test_refused_options(tmp_path, arguments, says):
    """One line on the error stream, exit status 2, and nothing done: no output folder."""
    a_file = tmp_path / "a-file"
    a_file.write_text("")
    link = tmp_path / "a-link"
    if "{link}" in arguments:
        if sys.platform == "win32":
            pytest.skip("Wine's links do not resolve")
        (tmp_path / "elsewhere").mkdir()
        link.symlink_to(tmp_path / "elsewhere", target_is_directory=True)
    users = tmp_path / "users"
    (users / "notes.txt").parent.mkdir()
    (users / "notes.txt").write_text("mine")
    arguments = [a.format(file=a_file, link=link, users=users) for a in arguments]
    output = tmp_path / "out"
    if "--output" not in arguments:
        arguments += ["--output", str(output)]
    done = run_demo(*arguments, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith("demo.py: error: ") and done.stderr.count("\n") == 1, done.stderr
    assert says in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "a-file",
        *(["a-link", "elsewhere"] if link.exists() else []),
        "users",
    ]
    assert (users / "notes.txt").read_text() == "mine"


@pytest.mark.parametrize(
    "arguments",
    [
        # Sums that a double misses by a hair: 1.3 s of clicks and the margin make exactly 1.5 s.
        ["--base-unit", "0.5"],
        ["--bet-seconds", "600", "--spin-seconds", "600", "--close-after", "600"],
        ["--table", "Micro Roulette", "--base-unit", "1", "--max-loss", "100", "--bet-seconds", "3"],
        # The first stake at the loss limit exactly.
        ["--goal", "0.01", "--max-loss", "0.1", "--base-unit", "0.1", "--bet-seconds", "5"],
        ["--live-sessions", "30"],
        ["--live-sessions", "0"],
        # No live session: the betting window need not hold the clicks (the chips must still make the stakes).
        ["--figures-only", "--base-unit", "0.1"],
        ["--figures-only", "--bet-seconds", "0.5"],
    ],
)
def test_accepted_extremes(tmp_path, arguments):
    """Options at the edge of what is accepted pass every check (the session itself is played by
    the end-to-end tests)."""
    sys.path.insert(0, str(ROOT / "demo"))
    try:
        import demo
    finally:
        sys.path.remove(str(ROOT / "demo"))
    args = demo.options([*arguments, "--output", str(tmp_path / "out")])
    assert demo.refusal(args) is None


@pytest.mark.parametrize("value, taken", [("-1e-300", -1e-300), ("-5", -5.0), ("-.5", -0.5), ("-1E3", -1000.0)])
def test_a_negative_number_is_an_options_value(tmp_path, monkeypatch, value, taken):
    """`--close-after -1e-300` without `=`: a word that starts with a minus and a number is the
    option's value, not an option."""
    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo

    monkeypatch.setattr(demo.display, "needed", lambda: False)  # a screen to wait on
    args = demo.options(["--close-after", value, "--output", str(tmp_path / "out")])
    assert args.close_after == taken


class Terminal:
    """A stream that says it is a terminal, and keeps what was written."""

    def __init__(self, tty=True):
        self.tty, self.text = tty, ""

    def isatty(self):
        return self.tty

    def write(self, text):
        self.text += text

    def flush(self):
        pass


def test_the_progress_line_is_rewritten_in_place_on_a_terminal_only():
    sys.path.insert(0, str(ROOT / "demo"))
    try:
        import demo
    finally:
        sys.path.remove(str(ROOT / "demo"))
    terminal = Terminal()
    line = demo.ProgressLine(terminal)
    line("setting 1 of 20: French Roulette, base unit 0.1, Normal")
    line("the engine's estimate and pick")
    line.clear()
    first = "Working out the figures: setting 1 of 20: French Roulette, base unit 0.1, Normal"
    second = "Working out the figures: the engine's estimate and pick"
    # Each line covers the last one; the end leaves the line blank, the cursor at its start.
    assert terminal.text == f"\r{first}\r{second.ljust(len(first))}\r{' ' * len(second)}\r"
    pipe = Terminal(tty=False)
    line = demo.ProgressLine(pipe)
    line("setting 1 of 20")
    line.clear()
    assert pipe.text == ""


def test_a_folder_with_the_users_files_is_refused_untouched(tmp_path):
    """Files at the names the demo writes, in a folder that no run of the demo marked, are the
    user's: nothing is overwritten or appended to."""
    output = tmp_path / "mine"
    for name in ("graph.png", "report/index.html", "ui/index.html", "appdata/Harbenko_Roulette/form_data.txt"):
        (output / name).parent.mkdir(parents=True, exist_ok=True)
        (output / name).write_text(f"my own {name}")
    (output / "data").mkdir()
    (output / "data" / "sessions.csv").write_text("my,own,records\n")
    before = snapshot(output)
    done = run_demo("--output", str(output), cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stderr
    assert "--output: mine holds files that the demo did not write" in done.stderr
    assert snapshot(output) == before


def test_the_demos_folder_is_marked_and_taken_again(tmp_path):
    """A new or empty folder becomes the demo's (marked); an earlier run's folder is taken again,
    and what the user put there beside the demo's files is left alone."""
    import demo
    import output_folder

    new, empty = tmp_path / "new" / "deeper", tmp_path / "empty"
    empty.mkdir()
    for folder in (new, empty):
        assert output_folder.unwritable(folder) is None
        output_folder.claim(folder)
        assert (folder / output_folder.MARK).read_text(encoding="utf-8") == output_folder.MARK_TEXT
    notes = new / "ui" / "my-project" / "notes.txt"
    notes.parent.mkdir(parents=True)
    notes.write_text("mine")
    demo.install_ui(new / "ui")
    demo.install_ui(new / "ui")  # a second run
    output_folder.claim(new)
    assert notes.read_text() == "mine" and (new / "ui" / "index.html").exists()
    assert (new / output_folder.MARK).read_text(encoding="utf-8") == output_folder.MARK_TEXT


@pytest.mark.linux_only("plays two live sessions with their window and report (matplotlib)")
def test_a_rerun_into_the_same_folder(tmp_path):
    """`./run.sh demo` twice: the second run rewrites the first one's files, adds its record to
    the demo's own data/sessions.csv, and leaves the user's file in the folder alone."""
    output = tmp_path / "out"
    for run in range(2):
        done = run_demo("--output", str(output), *QUICK, "--close-after", "0", cwd=tmp_path, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        if run == 0:
            (output / "my-notes.txt").write_text("mine")
    assert (output / "my-notes.txt").read_text() == "mine"
    assert len((output / "data" / "sessions.csv").read_text().splitlines()) == 3  # the header and two records
    assert len(list((output / "data" / "balances").iterdir())) == 2


@pytest.mark.linux_only("plants links and FIFOs: Wine has no FIFOs and its links do not resolve")
@pytest.mark.parametrize(
    "planted, name, says",
    [
        ("link to a file", "report/figures.json", "out/report/figures.json is a link"),
        ("link to a file", "appdata/Harbenko_Roulette/form_data.txt", "form_data.txt is a link"),
        ("hard link", "report/figures.json", "out/report/figures.json has other names (hard links)"),
        ("link to a folder", "report", "out/report is a link"),
        ("FIFO", "report/figures.json", "out/report/figures.json is in the way (a FIFO, where the demo writes a file)"),
        ("FIFO", "data/sessions.csv", "out/data/sessions.csv is in the way (a FIFO"),
        ("FIFO", "report/session.html", "out/report/session.html is in the way (a FIFO"),
        ("FIFO", ".quorvane-demo", "out/.quorvane-demo is in the way (a FIFO"),
        ("folder", "graph.png", "out/graph.png is in the way (a folder, where the demo writes a file)"),
        ("file", "data/balances", "out/data/balances is in the way (a file, where the demo writes a folder)"),
        # Among the files named by the time, which the host's writes open as they find them.
        ("link to a file", "data/balances/20260101-000000-001.csv", "20260101-000000-001.csv is a link"),
        ("FIFO", "data/outbox/20260101-000000-002.eml", "20260101-000000-002.eml is in the way (a FIFO"),
    ],
)
def test_only_regular_files_are_written(tmp_path, planted, name, says):
    """In an earlier run's folder, a link, FIFO or folder where the demo writes is refused before
    any work, named as it is (not by what a link leads to); whatever a link leads to is untouched."""
    import output_folder

    output = tmp_path / "out"
    output.mkdir()
    (output / output_folder.MARK).write_text(output_folder.MARK_TEXT)
    victim = tmp_path / "victim"
    victim.mkdir()
    (victim / "figures.json").write_text("keep")
    path = output / name
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists():
        path.unlink()
    if planted == "link to a file":
        path.symlink_to(victim / "figures.json")
    elif planted == "hard link":
        os.link(victim / "figures.json", path)
    elif planted == "link to a folder":
        path.symlink_to(victim, target_is_directory=True)
    elif planted == "FIFO":
        os.mkfifo(path)
    elif planted == "folder":
        path.mkdir()
    else:
        path.write_text("")
    done = run_demo("--output", str(output), cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stderr
    assert says in done.stderr and "victim" not in done.stderr
    assert sorted(p.name for p in output.iterdir()) == sorted({output_folder.MARK, name.split("/")[0]})
    assert [p.name for p in victim.iterdir()] == ["figures.json"] and (victim / "figures.json").read_text() == "keep"


@pytest.mark.linux_only("owners and modes: Windows keeps access lists")
@pytest.mark.parametrize(
    "case, says",
    [
        (
            "others write the folder",
            "--output: others can write into parent/out; name a folder that only you can write",
        ),
        ("its group writes the folder", "--output: others can write into parent/out"),
        ("others write its parent", "--output: others can write into parent; name a folder that only you can write"),
        ("a new folder in one others write", "--output: others can write into parent"),
        ("another user's folder", "--output: parent/out is not yours (its owner is user "),
        # No one else can move a folder out of a sticky one (/tmp).
        ("a sticky parent that others write", None),
        ("a new folder in a sticky one", None),
        ("the user's own", None),
    ],
)
def test_the_output_folder_is_the_users_alone(tmp_path, monkeypatch, case, says):
    """A folder that another user owns or may write into, or that lies in one they may write into,
    is refused: they could put a link in its place, or in place of a folder in it, while the demo
    writes (as root, into the link's target)."""
    import output_folder

    monkeypatch.chdir(tmp_path)
    parent = tmp_path / "parent"
    parent.mkdir(mode=0o755)
    output = parent / "out"
    if "new folder" not in case:
        output.mkdir(mode=0o755)
    modes = {
        "others write the folder": (output, 0o777),
        "its group writes the folder": (output, 0o775),
        "others write its parent": (parent, 0o777),
        "a new folder in one others write": (parent, 0o777),
        "a sticky parent that others write": (parent, 0o1777),
        "a new folder in a sticky one": (parent, 0o1777),
    }
    if case in modes:
        modes[case][0].chmod(modes[case][1])
    if case == "another user's folder":
        owner = output.stat().st_uid
        monkeypatch.setattr(output_folder.os, "geteuid", lambda: owner + 1)
    try:
        problem = output_folder.unwritable(output)
        if says is None:
            assert problem is None
            output_folder.claim(output)
            assert (output / output_folder.MARK).exists()
        else:
            assert problem is not None and problem.startswith(says), problem
            with pytest.raises(output_folder.Refused):
                output_folder.claim(output)
            assert not (output / output_folder.MARK).exists()
    finally:
        output_folder.confined.release(output)
        parent.chmod(0o755)


# A link planted in the output folder once the demo has checked and claimed it.
PLANT = """
import os, runpy, sys

demo, planted, victim = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(demo))
import output_folder

claim = output_folder.claim


def claim_then_plant(folder):
    claim(folder)
    path = os.path.join(folder, planted)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(victim, path)


output_folder.claim = claim_then_plant
sys.argv = [demo, *sys.argv[4:]]
runpy.run_path(demo, run_name="__main__")
"""


@pytest.mark.linux_only("plants links, which Wine does not resolve")
@pytest.mark.parametrize(
    "planted, refused",
    [("ui", "ui/index.html"), ("appdata/Harbenko_Roulette", "appdata/Harbenko_Roulette/form_data.txt")],
)
def test_a_link_planted_during_the_run_is_never_followed(tmp_path, planted, refused):
    """A link put in place of a folder of the output folder after its checks (another user's, as
    the demo writes): the write through it is refused with one line naming the file, and nothing
    reaches the link's target."""
    victim = tmp_path / "victim"
    victim.mkdir()
    output = tmp_path / "out"
    done = subprocess.run(
        [sys.executable, "-c", PLANT, str(DEMO), planted, str(victim), "--output", str(output), *QUICK],
        capture_output=True, text=True, timeout=300, cwd=tmp_path, env=demo_env(),
    )  # fmt: skip
    assert (done.returncode, done.stderr.count("\n")) == (1, 1), done.stdout + done.stderr
    assert done.stderr.startswith(f"demo.py: error: could not write ({output / refused}): "), done.stderr
    assert list(victim.iterdir()) == []


# The demo under a file size limit (ulimit -f), as on a disk that fills up.
LIMITED = """
import os, resource, runpy, sys

limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
sys.argv = sys.argv[2:]
sys.path.insert(0, os.path.dirname(sys.argv[0]))
runpy.run_path(sys.argv[0], run_name="__main__")
"""


@pytest.mark.linux_only("a file size limit (RLIMIT_FSIZE) and its signal (SIGXFSZ) are POSIX's")
def test_a_full_disk_keeps_the_earlier_runs_file_whole(tmp_path, signals_heard):
    """A page that no longer fits: the earlier run's page stays whole, no temporary file is left
    beside it, and the one line names the file."""
    import output_folder

    output = tmp_path / "out"
    earlier = subprocess.run(
        [sys.executable, "-c", HOLDER, str(ROOT / "demo"), str(output)], input="", capture_output=True, text=True,
        timeout=60,
    )  # fmt: skip
    assert earlier.stdout == "held\n", earlier.stderr
    (output / "ui").mkdir()
    (output / "ui" / "index.html").write_text("the earlier run's page\n")
    limit = 2000  # the mark fits; the sample page (3.7 kB) does not
    assert len(output_folder.MARK_TEXT) < limit < len((ROOT / "host" / "index.html").read_bytes())
    saved = signal.signal(signal.SIGXFSZ, signal.SIG_DFL)  # the demo sets what it needs
    try:
        done = subprocess.run(
            [sys.executable, "-c", LIMITED, str(limit), str(DEMO), "--output", str(output), *QUICK],
            capture_output=True, text=True, timeout=300, cwd=tmp_path, env=demo_env(PYTHONDONTWRITEBYTECODE="1"),
        )  # fmt: skip
    finally:
        signal.signal(signal.SIGXFSZ, saved)
    assert (done.returncode, done.stderr.count("\n")) == (1, 1), done.stdout + done.stderr
    assert done.stderr.startswith(f"demo.py: error: could not write ({output / 'ui' / 'index.html'}): File too large")
    assert (output / "ui" / "index.html").read_text() == "the earlier run's page\n"
    assert sorted(p.name for p in (output / "ui").iterdir()) == ["index.html"]


HOLDER = """
import sys
sys.path.insert(0, sys.argv[1])
import output_folder
output_folder.claim(sys.argv[2])
print("held", flush=True)
sys.stdin.read()
"""


def test_a_folder_in_use_by_another_run_is_refused(tmp_path):
    """A second run into a folder that a running demo holds is refused (its live session would wait
    for ever for the settings form, which the first run's session takes)."""
    output = tmp_path / "out"
    holder = subprocess.Popen(
        [sys.executable, "-c", HOLDER, str(ROOT / "demo"), str(output)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert holder.stdout.readline() == "held\n"
        done = run_demo("--output", str(output), *QUICK, cwd=tmp_path)
    finally:
        holder.communicate("")
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stdout + done.stderr
    assert "out is in use by another run of the demo" in done.stderr
    assert sorted(p.name for p in output.iterdir()) == [".quorvane-demo"]
    assert holder.returncode == 0
    # Once the first run has ended, the folder is free for the next.
    again = subprocess.run(
        [sys.executable, "-c", HOLDER, str(ROOT / "demo"), str(output)], input="", capture_output=True, text=True,
        timeout=60,
    )  # fmt: skip
    assert again.stdout == "held\n", again.stderr


def test_a_full_disk_ends_with_one_line(tmp_path, capsys, monkeypatch):
    import errno

    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo

    def full(ui_dir):
        raise OSError(errno.ENOSPC, "No space left on device", str(ui_dir / "index.html"))

    monkeypatch.setattr(demo, "install_ui", full)
    monkeypatch.setattr(demo.display, "start", lambda: None)
    assert demo.main(["--output", str(tmp_path / "out")]) == 1
    errors = capsys.readouterr().err
    assert errors.count("\n") == 1 and "No space left on device" in errors and "index.html" in errors


def test_help_is_complete_in_itself():
    """What each option does to the session, the modes, and each table's base units and limits from
    the host's data; no pointer elsewhere."""
    import casino_table
    import report
    import Spinwright

    done = run_demo("--help")
    assert done.returncode == 0
    text = " ".join(done.stdout.split())
    for shown in ("(default: 1)", "(default: Demo Casino)", "(default: USD)", "(default: Conservative)"):
        assert shown in text
    for says in (
        "--range {low,high} the half to bet on: low (1-18) or high (19-36)",
        "--switch SWITCH bet on the other half after this many losses in a row ('' or 'never': never)",
        "Conservative: after a win at level 6 or above that leaves the balance short of where the losing run began",
        "otherwise (Normal) the same stake is played again",
        "levels 1, 2, 3, 4, 5, 6, 7, 8, ... stake 1, 2, 3, 5, 9, 13, 26, 39, ... base units",
        "--figures-only write the figures and the page, without the live session",
        "--details print every figure",
        "--live-sessions from 1 to 29",
        "settings under which the table could refuse a chip",
    ):
        assert says in text, says
    for table in report.table.tables(Spinwright, "Demo Casino", "USD", list(casino_table.TABLES)):
        assert " ".join(report.table.described(table).split()) in text
    assert "README" not in text


@pytest.mark.parametrize("seed", [7])
def test_the_seed_fixes_every_figure(capsys, monkeypatch, quorvane, seed):
    pytest.importorskip("quorvane_stats", reason="the statistics module is not built here")
    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo
    import report

    # The demo sets the report's sender; the module is shared with the other tests: undone after.
    monkeypatch.setattr(quorvane, "report_sender_address", demo.SENDER, raising=False)

    def figures(seed):
        args = demo.options(["--seed", str(seed), "--live-sessions", "30", "--output", "unused"])
        found = demo.work_out(args)
        found.seconds = None
        return report.figures.as_json(found), report.words.detail_lines(found)

    first = figures(seed)
    assert figures(seed) == first
    assert figures(seed + 1) != first


def test_figures_only_in_a_players_words(tmp_path):
    """--figures-only: the figures, their page and figures.json, no live session. The console is at
    most 15 lines, none over 100 characters, in a player's words, and it says
    what the page and figures.json say."""
    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )
    output = tmp_path / "out"
    done = run_demo(
        "--output", str(output), "--figures-only", "--live-sessions", "30", cwd=tmp_path, timeout=300,
        env=demo_env(QUORVANE_ADVISOR_PAGE=None),
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) <= 15 and all(len(line) <= 100 for line in lines), lines
    for jargon in ("native model", "configured", "per unit staked", "nan", "Quorvane_"):
        assert jargon not in done.stdout
    # No positive figure: the only plus sign is the goal's.
    assert re.findall(r"\+\d[\d.]*", done.stdout) == ["+10"]
    assert lines[-1] == "Page: out/report/index.html (--details prints every figure)"
    data = json.loads((output / "report" / "figures.json").read_text(encoding="utf-8"))
    (yours,) = [row for row in data["rows"] if row["yours"]]
    assert f"  Reach the goal: {yours['reach_rate']:.2f}% of sessions; average win " in done.stdout
    assert f" = -{-yours['mean_result']:.2f} USD a session; worst end -50.00 USD" in done.stdout
    # What to play by the page's own priority, and a night of sessions.
    assert "What to play. Best first: the settings whose sessions reach the goal most often." in lines
    assert any(line.startswith("A night of 10 sessions: down in ") for line in lines)
    page = (output / "report" / "index.html").read_text(encoding="utf-8")
    assert f"{yours['reach_rate']:.2f}% of sessions reach +10 USD (exact)" in page
    assert not (output / "data").exists() and not (output / "graph.png").exists()
    # Outside run.sh no advisor page is named: index.html is the report's own page, alone.
    assert not (output / "report" / "session.html").exists() and "advisor" not in page


def start_block(page):
    """The advisor page's starting settings, as its script reads them."""
    found = re.search(r'<script type="application/json" id="start">(.*?)</script>', page, re.S)
    return json.loads(found.group(1))


@pytest.mark.linux_only("builds the advisor page with Debian's emscripten")
def test_the_advisor_page_is_the_report_with_the_players_settings(tmp_path, advisor_page):
    """The page that run.sh built is the report's index.html, its starting settings the player's
    and its link to session.html (the old page: the session played, the checks); the console and
    --details name both pages."""
    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )
    output = tmp_path / "out"
    settings = (
        "--table", "Micro Roulette", "--base-unit", "0.5", "--balance", "100.5", "--currency", "EUR",
        "--mode", "Normal", "--bet-seconds", "2.25", "--spin-seconds", "0.5", "--priority", "hour",
    )  # fmt: skip
    env = demo_env(QUORVANE_ADVISOR_PAGE=str(advisor_page))
    done = run_demo("--output", str(output), *settings, "--figures-only", "--live-sessions", "0", cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    # The second page's path last, whole on its line.
    assert len(lines) <= 15 and all(len(line) <= 100 for line in lines[:-1]), lines
    assert lines[-1] == (
        "Page: out/report/index.html (--details prints every figure); the session and the checks: "
        "out/report/session.html"
    )
    page = (output / "report" / "index.html").read_text(encoding="utf-8")
    start = start_block(page)
    assert start == {
        "settings": {
            "table": "Micro Roulette",
            "base_unit": 0.5,
            "balance": 100.5,
            "goal": 10,
            "max_loss": 50,
            "mode": "Normal",
            "currency": "EUR",
            "round_seconds": 2.75,
            "priority": "hour",
        },
        "session_page": "session.html",
    }
    # Nothing else of the built page changes.
    built = advisor_page.read_text(encoding="utf-8")
    empty = '<script type="application/json" id="start">{}</script>'
    assert page.replace(json.dumps(start, ensure_ascii=False), "{}", 1) == built and built.count(empty) == 1
    assert not (output / "report" / "advisor.html").exists()
    session = (output / "report" / "session.html").read_text(encoding="utf-8")
    assert '<a href="index.html">the advisor page</a>' in session and 'id="checks"' in session
    assert 'href="figures.json"' in session and 'id="session"' not in session
    # A rerun that plays a session, with --details: the written files name both pages; the session's
    # lines and graph go to session.html, and the advisor page gets the new settings.
    done = run_demo("--output", str(output), *QUICK, "--close-after", "0", "--details", cwd=tmp_path, env=env,
                    timeout=300)  # fmt: skip
    assert done.returncode == 0, done.stderr
    assert {"  report page     out/report/index.html", "  session page    out/report/session.html"} <= set(
        done.stdout.splitlines()
    )
    session = (output / "report" / "session.html").read_text(encoding="utf-8")
    assert 'id="session"' in session and 'src="graph.png"' in session and 'href="index.html"' in session
    page = (output / "report" / "index.html").read_text(encoding="utf-8")
    assert start_block(page)["settings"]["goal"] == 1 and 'id="session"' not in page


def test_a_page_named_that_is_not_the_advisor_page_is_one_line_before_any_work(tmp_path):
    """The advisor page's block of starting settings, exactly once, or the demo refuses the page."""
    block = '<script type="application/json" id="start">{}</script>'
    output = tmp_path / "out"
    for text in ("<html>a page</html>", block * 2):
        (tmp_path / "page.html").write_text(text, encoding="utf-8")
        done = run_demo("--output", str(output), *QUICK, cwd=tmp_path,
                        env=demo_env(QUORVANE_ADVISOR_PAGE=str(tmp_path / "page.html")))  # fmt: skip
        assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stderr
        assert "page.html is not an advisor page" in done.stderr
        assert not output.exists()


@pytest.mark.parametrize(
    "name, says", [("no-such-page.html", "no-such-page.html"), ("a-folder", "a-folder is not a regular file")]
)
def test_an_advisor_page_that_cannot_be_read_is_one_line_before_any_work(tmp_path, name, says):
    """A page named that is missing, or is not a regular file (a folder; a FIFO would never end)."""
    (tmp_path / "a-folder").mkdir()
    output = tmp_path / "out"
    env = demo_env(QUORVANE_ADVISOR_PAGE=str(tmp_path / name))
    done = run_demo("--output", str(output), *QUICK, cwd=tmp_path, env=env)
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stderr
    assert "QUORVANE_ADVISOR_PAGE: cannot read the advisor page" in done.stderr and says in done.stderr
    assert not output.exists()


# Ctrl+C as the demo first imports a module: before its options are read, while they are checked
# (Spinwright), and once the output folder is made (Quorvane).
TRIP = """
import os, runpy, signal, sys

demo, at = sys.argv[1], sys.argv[2]


class Trip:
    def find_spec(self, name, path=None, target=None):
        if name == at:
            sys.meta_path.remove(self)
            print("at", at, file=sys.stderr, flush=True)
            signal.raise_signal(signal.SIGINT)
        return None


sys.meta_path.insert(0, Trip())
sys.path.insert(0, os.path.dirname(demo))
sys.argv = [demo, *sys.argv[3:]]
runpy.run_path(demo, run_name="__main__")
"""


@pytest.mark.parametrize("module", ["argparse", "report", "display", "Spinwright", "Quorvane"])
def test_ctrl_c_from_the_first_instant_is_quiet(tmp_path, signals_heard, module):
    done = subprocess.run(
        [sys.executable, "-c", TRIP, str(DEMO), module, "--output", str(tmp_path / "out"), *QUICK],
        capture_output=True,
        text=True,
        timeout=120,
        cwd=tmp_path,
        env=demo_env(),
    )
    assert (done.returncode, done.stderr) == (130, f"at {module}\n"), done.stderr
    assert "Traceback" not in done.stdout and "KeyboardInterrupt" not in done.stdout


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT, as Ctrl+C does on a POSIX terminal")
def test_ctrl_c_keeps_what_was_played(tmp_path, signals_heard):
    output = tmp_path / "out"
    demo = subprocess.Popen(
        [sys.executable, str(DEMO), "--output", str(output), *MIDWAY],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=ROOT,
        env=demo_env(),
    )
    try:
        for line in demo.stdout:
            if line.startswith("  spin   2:"):  # a few rounds played
                break
        demo.send_signal(signal.SIGINT)
        rest, errors = demo.communicate(timeout=30)
    finally:
        demo.kill()
    assert demo.returncode == 130
    assert errors == "" or "Traceback" not in errors, errors
    assert "Interrupted after" in rest and "report/index.html) holds the figures" in rest
    assert (output / "graph.png").stat().st_size > 0
    (series,) = (output / "data" / "balances").glob("*-interrupted.csv")
    rows = series.read_text().splitlines()
    assert rows[0] == "spin,balance" and len(rows) >= 2
    # The figures were written before the session: the page and figures.json are kept.
    assert (output / "report" / "figures.json").stat().st_size > 0
    assert "Your settings" in (output / "report" / "index.html").read_text(encoding="utf-8")


@pytest.mark.linux_only("the demo's own virtual display, where the graph's window waits")
def test_ctrl_c_after_the_session_ends_the_wait_quietly(tmp_path, signals_heard):
    """Ctrl+C while the graph's window waits after the session (here for up to 600 s, in Tk's loop):
    the demo ends at once, keeps what the session wrote, and writes no second balance series."""
    output = tmp_path / "out"
    demo = subprocess.Popen(
        [sys.executable, str(DEMO), "--output", str(output), *QUICK, "--close-after", "600"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=tmp_path,
        env=without_display(tmp_path),
    )
    try:
        seen = read_until(demo.stdout.fileno(), "Session: Won", "")
        assert "its live graph stays 600 s after" in seen, seen
        wait_for(lambda: (output / "graph.png").exists(), "the graph's picture, saved as the window starts waiting")
        demo.send_signal(signal.SIGINT)
        rest, errors = demo.communicate(timeout=60)
    finally:
        demo.kill()
    assert demo.returncode == 130, errors
    assert "Traceback" not in errors and "KeyboardInterrupt" not in errors, errors
    assert "Interrupted after the session ended; the report page (" in rest and "holds the figures, without" in rest
    assert "spins; kept" not in rest
    (series,) = (output / "data" / "balances").iterdir()
    assert not series.name.endswith("-interrupted.csv")
    assert (output / "graph.png").stat().st_size > 0
    assert 'id="session"' not in (output / "report" / "index.html").read_text(encoding="utf-8")
    assert not list(tmp_path.glob("quorvane-display-*"))


def read_until(fd, wanted, seen, limit=300):
    """Reads the terminal's output until `wanted` shows (or the end); everything read so far."""
    import select

    deadline = time.monotonic() + limit  # a guard against a hang, not a pace
    while wanted not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if ready:
            try:
                chunk = os.read(fd, 4096).decode(errors="replace")
            except OSError:  # the other side closed
                break
            if not chunk:
                break
            seen += chunk
    return seen


def in_terminal(arguments, env):
    """The demo with a pseudo-terminal as its controlling terminal: its pid and the terminal's end.
    Spawned, not forked: this process has threads (the tests' timeout), and no Python code may run
    between a fork and an exec. The child starts a session of its own and opens the terminal, which
    becomes its controlling terminal."""
    master, slave = os.openpty()
    try:
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
            (os.POSIX_SPAWN_DUP2, 0, 1),
            (os.POSIX_SPAWN_DUP2, 0, 2),
        ]
        in_root = ["/bin/sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", str(ROOT)]
        command = [*in_root, sys.executable, str(DEMO), *arguments]
        pid = os.posix_spawn(command[0], command, env, file_actions=actions, setsid=True)
    finally:
        os.close(slave)
    return pid, master


@pytest.mark.linux_only("a pseudo-terminal, and the virtual display that the demo starts")
def test_ctrl_c_in_a_terminal_keeps_graph_and_series(tmp_path, signals_heard):
    """Ctrl+C typed in the terminal: the terminal interrupts its foreground process group, and the
    demo's own virtual display is not in it, so the graph and the balance series are kept."""
    output = tmp_path / "out"
    pid, fd = in_terminal(["--output", str(output), *MIDWAY], without_display(tmp_path))
    try:
        seen = read_until(fd, "spin   3:", "")
        assert "spin   3:" in seen, seen
        os.write(fd, b"\x03")  # Ctrl+C
        seen = read_until(fd, "\n$ never", seen)
        _, status = os.waitpid(pid, 0)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.close(fd)
    assert os.waitstatus_to_exitcode(status) == 130, seen
    assert "Interrupted after" in seen and "Traceback" not in seen, seen
    assert (output / "graph.png").stat().st_size > 0
    (series,) = (output / "data" / "balances").glob("*-interrupted.csv")
    rows = series.read_text().splitlines()
    assert rows[0] == "spin,balance" and len(rows) >= 4
    assert not list(tmp_path.glob("quorvane-display-*"))


def process_of(pid):
    """(command name, state, parent, start time) of a process from /proc, or None once it is gone."""
    try:
        line = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError):
        return None
    fields = line[line.rindex(")") + 2 :].split()  # from the state on: field 3 of proc(5)
    return line[line.index("(") + 1 : line.rindex(")")], fields[0], int(fields[1]), fields[19]


def display_server_of(pid):
    """The pid and start time of the Xvfb that the process `pid` started, or None."""
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            process = process_of(entry.name)
            if process and process[0] == "Xvfb" and process[2] == pid:
                return int(entry.name), process[3]
    return None


def display_number(server):
    """The display number of the X server with the pid `server`: the one its socket is named for."""
    sockets = set()
    for fd in Path(f"/proc/{server}/fd").iterdir():
        target = os.readlink(fd)
        if target.startswith("socket:["):
            sockets.add(target.removeprefix("socket:[").removesuffix("]"))
    for line in Path("/proc/net/unix").read_text().splitlines()[1:]:
        fields = line.split()  # ... inode, path
        if len(fields) == 8 and fields[6] in sockets and "/.X11-unix/X" in fields[7]:
            return fields[7].rpartition("/.X11-unix/X")[2]
    return None


def connect(display, authority):
    """A Tk client of `display`, with the cookies of the file `authority`."""
    return subprocess.run(
        [sys.executable, "-c", "import tkinter; tkinter.Tk().destroy()"],
        env=demo_env(DISPLAY=display, XAUTHORITY=str(authority)),
        capture_output=True,
        text=True,
        timeout=60,
    )


def ended(pid, started):
    """True once the process `pid` that started at `started` has ended: gone, a zombie, or its pid
    taken by another process."""
    process = process_of(pid)
    return process is None or process[1] in ("Z", "X") or process[3] != started


@pytest.mark.linux_only("the demo's own virtual display (Xvfb), ended by the kernel or by the demo")
@pytest.mark.parametrize("ending", ["the terminal closed", "SIGHUP", "SIGTERM", "SIGKILL"])
def test_the_display_ends_with_the_demo(tmp_path, signals_heard, ending):
    """While the demo plays, its display refuses a client without the demo's cookie. However the
    demo ends, the display ends too (it would otherwise stay, open to anyone, for ever); the
    cookie's folder goes with it unless the demo is killed outright."""
    no_cookie = tmp_path / "no-cookie"
    no_cookie.write_bytes(b"")
    pid, fd = in_terminal(["--output", str(tmp_path / "out"), *MIDWAY], without_display(tmp_path))
    server = status = None
    try:
        seen = read_until(fd, "spin   2:", "")
        assert "spin   2:" in seen, seen
        server = display_server_of(pid)
        assert server is not None
        refused = connect(f":{display_number(server[0])}", no_cookie)
        assert refused.returncode != 0 and "couldn't connect to display" in refused.stderr, refused.stderr
        if ending == "the terminal closed":
            os.close(fd)
            fd = None
        else:
            os.kill(pid, getattr(signal, ending))
            seen = read_until(fd, "\n$ never", seen)
        _, status = os.waitpid(pid, 0)
        wait_for(lambda: ended(*server), "the display's end")
    finally:
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        if server is not None and not ended(*server):  # the fault: a display left behind
            os.kill(server[0], signal.SIGKILL)
        if fd is not None:
            os.close(fd)
    if ending != "SIGKILL":
        assert not list(tmp_path.glob("quorvane-display-*"))
    if ending == "SIGTERM":
        assert os.waitstatus_to_exitcode(status) == 143 and "Traceback" not in seen, seen


@pytest.mark.linux_only("the demo's own virtual display (Xvfb and xauth)")
def test_the_display_admits_only_the_demos_processes(tmp_path, monkeypatch):
    """A client with the demo's XAUTHORITY connects; one without the cookie is refused."""
    import display

    monkeypatch.delenv("DISPLAY", raising=False)
    screen = display.start()
    assert screen is not None
    try:
        assert os.stat(screen.folder).st_mode & 0o777 == 0o700
        assert os.stat(screen.authority).st_mode & 0o777 == 0o600
        assert display.unanswered(screen.name) is None  # a server that answers passes the check
        admitted = connect(screen.name, screen.authority)
        assert admitted.returncode == 0, admitted.stderr
        no_cookie = tmp_path / "no-cookie"
        no_cookie.write_bytes(b"")
        refused = connect(screen.name, no_cookie)
        assert refused.returncode != 0 and "couldn't connect to display" in refused.stderr
    finally:
        screen.stop()
    assert screen.server.returncode is not None and not os.path.exists(screen.folder)


@pytest.mark.linux_only("the demo's own virtual display (Xvfb and xauth)")
def test_a_second_signal_while_the_display_ends_takes_the_cookie_along(monkeypatch):
    """Ctrl+C again (or SIGTERM after SIGHUP) while the demo waits for its display's end: the
    cookie's folder goes all the same."""
    import display
    import interruption

    monkeypatch.delenv("DISPLAY", raising=False)
    screen = display.start()
    assert screen is not None
    wait = screen.server.wait

    def interrupted_wait(*arguments, **keywords):
        screen.server.wait = wait
        raise interruption.Interrupted(signal.SIGTERM)

    screen.server.wait = interrupted_wait
    try:
        with pytest.raises(interruption.Interrupted):
            screen.stop()
    finally:
        screen.server.kill()
        wait()
    assert not os.path.exists(screen.folder)


@pytest.mark.linux_only("the host's automation modules reach for an X display when they load")
def test_a_display_that_cannot_be_reached_is_one_line_before_any_work(tmp_path):
    free = next(n for n in range(999, 900, -1) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    done = run_demo("--output", str(tmp_path / "out"), cwd=tmp_path, env=demo_env(DISPLAY=f":{free}"))
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stderr
    assert done.stderr.startswith("demo.py: error: the engine cannot start without a screen (")
    assert "set DISPLAY to a running X server" in done.stderr
    assert not (tmp_path / "out").exists()


def mute_display():
    """A server that takes connections and never answers, at a free display's place (the abstract
    socket that X clients try first): its name and its socket."""
    import socket

    for number in range(999, 900, -1):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind(f"\0/tmp/.X11-unix/X{number}")
        except OSError:  # taken
            listener.close()
            continue
        listener.listen(8)
        return f":{number}", listener
    pytest.fail("no free display number")


@pytest.mark.linux_only("an X display (DISPLAY) is a Linux condition")
def test_a_display_that_never_answers_is_one_line_before_any_work(tmp_path):
    """A DISPLAY whose server takes the connection and never answers (a stopped Xvfb): one line
    within a few seconds, where the host's modules would wait for ever."""
    name, listener = mute_display()
    with listener:
        done = run_demo("--output", str(tmp_path / "out"), cwd=tmp_path, env=demo_env(DISPLAY=name), timeout=120)
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stderr
    assert done.stderr.startswith(f"demo.py: error: the X server of DISPLAY {name} does not answer (no reply in 5 s)")
    assert not (tmp_path / "out").exists()


@pytest.mark.linux_only("the demo's own virtual display (Xvfb)")
def test_a_display_that_gives_no_number_is_one_line(tmp_path, monkeypatch, capsys):
    """An Xvfb that never writes its display number: ended, its cookie's folder removed, and the
    demo stops with one line."""
    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo
    import display

    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / "Xvfb").write_text("#!/bin/sh\nexec sleep 600\n")
    (tools / "Xvfb").chmod(0o755)
    monkeypatch.setenv("PATH", f"{tools}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.setattr(display, "START_SECONDS", 0.2)
    monkeypatch.setattr(display.tempfile, "tempdir", str(tmp_path))
    started = []
    popen = subprocess.Popen
    monkeypatch.setattr(display.subprocess, "Popen", lambda *a, **k: started.append(popen(*a, **k)) or started[-1])
    with pytest.raises(display.Unstarted, match=r"^the virtual display \(Xvfb\) gave no display number within 0.2 s$"):
        display.start()
    assert [server.returncode for server in started if server.args[0] == "Xvfb"] == [-signal.SIGKILL]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tools"]
    assert demo.main(["--output", str(tmp_path / "out")]) == 2
    errors = capsys.readouterr().err
    assert errors == "demo.py: error: the virtual display (Xvfb) gave no display number within 0.2 s\n"
    assert not (tmp_path / "out").exists()


@pytest.mark.linux_only("the demo's own virtual display (Xvfb and xauth)")
def test_a_cookie_folder_left_behind_goes_at_the_next_start(tmp_path, monkeypatch):
    """A demo killed outright (SIGKILL) leaves its cookie's folder; the next start removes it, and
    leaves alone the folder of a demo that still runs (locked)."""
    import fcntl

    import display

    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.setattr(display.tempfile, "tempdir", str(tmp_path))
    left, live = tmp_path / "quorvane-display-left", tmp_path / "quorvane-display-live"
    for folder in (left, live):
        folder.mkdir(mode=0o700)
        (folder / "Xauthority").write_bytes(b"a cookie")
    lock = os.open(live, os.O_RDONLY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        screen = display.start()
        assert screen is not None
        try:
            assert sorted(p.name for p in tmp_path.iterdir()) == sorted([live.name, os.path.basename(screen.folder)])
        finally:
            screen.stop()
    finally:
        os.close(lock)
    assert [p.name for p in tmp_path.iterdir()] == [live.name]


@pytest.mark.linux_only("without a DISPLAY the demo shows its window on a display of its own, which nobody sees")
def test_waiting_for_the_window_needs_a_screen(tmp_path):
    done = run_demo("--close-after", "-1", "--output", str(tmp_path / "out"), cwd=tmp_path, env=demo_env(DISPLAY=None))
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (2, "", 1), done.stderr
    assert "--close-after: -1.0 waits for the graph's window to be closed, and there is no screen" in done.stderr
    assert not (tmp_path / "out").exists()
