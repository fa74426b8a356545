"""The demo: options it refuses before doing anything, output that the seed fixes, and a quiet
Ctrl+C that keeps what was played."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import ROOT

DEMO = ROOT / "demo" / "demo.py"


def run_demo(*arguments, timeout=60):
    return subprocess.run(
        [sys.executable, str(DEMO), *arguments], capture_output=True, text=True, timeout=timeout, cwd=ROOT
    )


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
        (["--output", "{link}"], "is a link; name the folder itself"),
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
        (["--casino", " "], "--casino: a name is needed"),
        (["--bet-seconds", "-1"], "--bet-seconds: positive and at most 600"),
        (["--bet-seconds", "0.5"], "--bet-seconds: the betting window must hold the session's clicks, at least"),
        # Larger amounts need more clicks: the default window no longer holds them.
        (["--base-unit", "0.1"], "--bet-seconds: the betting window must hold the session's clicks, at least 2.00 s"),
        (["--spin-seconds", "0"], "--spin-seconds: positive"),
        (["--close-after", "nan"], "argument --close-after: not finite: 'nan'"),
        (["--live-sessions", "-1"], "--live-sessions: from 0 to 100000"),
        (["--output", "{file}/out"], "is not a folder"),
        (["--unknown"], "unrecognized arguments: --unknown"),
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
    arguments = [a.format(file=a_file, link=link) for a in arguments]
    output = tmp_path / "out"
    if "--output" not in arguments:
        arguments += ["--output", str(output)]
    done = run_demo(*arguments)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith("demo.py: error: ") and done.stderr.count("\n") == 1, done.stderr
    assert says in done.stderr
    assert not output.exists()


@pytest.mark.parametrize(
    "arguments",
    [
        # Sums that a double misses by a hair: 1.3 s of clicks and the margin make exactly 1.5 s.
        ["--base-unit", "0.5"],
        ["--bet-seconds", "600", "--spin-seconds", "600", "--close-after", "600"],
        ["--table", "Micro Roulette", "--base-unit", "1", "--max-loss", "100", "--bet-seconds", "3"],
        ["--goal", "0.01", "--max-loss", "0.01", "--base-unit", "0.1", "--bet-seconds", "5"],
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


@pytest.mark.linux_only("plants symbolic links: Wine's links do not resolve")
def test_output_keeps_user_files_and_refuses_planted_links(tmp_path):
    sys.path.insert(0, str(ROOT / "demo"))
    try:
        import demo
    finally:
        sys.path.remove(str(ROOT / "demo"))
    output = tmp_path / "out"
    notes = output / "ui" / "my-project" / "notes.txt"
    notes.parent.mkdir(parents=True)
    notes.write_text("mine")
    demo.install_ui(output / "ui")
    assert notes.read_text() == "mine" and (output / "ui" / "index.html").exists()

    victim = tmp_path / "victim.txt"
    victim.write_text("keep")
    for planted in ("report", "appdata/Harbenko_Roulette/form_data.txt", "report/index.html"):
        target = output / planted
        target.parent.mkdir(parents=True, exist_ok=True)
        target.symlink_to(victim)
        assert "is a link; the demo does not write through links" in demo.unwritable(output)
        target.unlink()
    assert victim.read_text() == "keep"
    assert demo.unwritable(output) is None


def test_a_full_disk_ends_with_one_line(tmp_path, capsys, monkeypatch):
    import errno

    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo

    def full(ui_dir):
        raise OSError(errno.ENOSPC, "No space left on device", str(ui_dir / "index.html"))

    monkeypatch.setattr(demo, "install_ui", full)
    assert demo.main(["--output", str(tmp_path / "out")]) == 1
    errors = capsys.readouterr().err
    assert errors.count("\n") == 1 and "No space left on device" in errors and "index.html" in errors


def test_help_shows_the_defaults():
    done = run_demo("--help")
    assert done.returncode == 0
    text = " ".join(done.stdout.split())
    for shown in ("(default: 1)", "(default: Demo Casino)", "(default: USD)", "(default: Conservative)"):
        assert shown in text
    assert "--casino" in text and "--currency" in text


def test_the_seed_fixes_every_figure(capsys, monkeypatch, quorvane):
    pytest.importorskip("quorvane_stats", reason="the statistics module is not built here")
    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo

    # The demo sets the report's sender; the module is shared with the other tests: undone after.
    monkeypatch.setattr(quorvane, "report_sender_address", demo.SENDER, raising=False)

    args = demo.options(["--seed", "7", "--live-sessions", "20", "--output", "unused"])
    runs = []
    for _ in range(2):
        demo.plan(args)
        runs.append([line for line in capsys.readouterr().out.splitlines() if "took" not in line])
    assert runs[0] == runs[1]
    assert any(line.startswith("Engine's estimate ") and "95% interval" in line for line in runs[0])
    demo.plan(demo.options(["--seed", "8", "--live-sessions", "20", "--output", "unused"]))
    assert [line for line in capsys.readouterr().out.splitlines() if "took" not in line] != runs[0]


def test_console_and_page_say_the_same(tmp_path, capsys, monkeypatch, quorvane):
    """Every sentence of the figures is printed and shown on the page as it is; the configured rules
    come from 100000 native sessions, lose on average beyond their interval, and the page states the
    house edge."""
    import html
    import json
    import re

    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )

    pytest.importorskip("quorvane_stats", reason="the statistics module is not built here")
    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo
    import report

    monkeypatch.setattr(quorvane, "report_sender_address", demo.SENDER, raising=False)
    args = demo.options(["--live-sessions", "30", "--output", str(tmp_path)])
    figures = demo.plan(args)
    console = capsys.readouterr().out.splitlines()
    page = report.write_report(tmp_path / "report", amounts=(1, 100, 10, 50), currency="USD", **figures)
    text = page.read_text(encoding="utf-8")
    summary = re.search(r'<div id="summary">(.*?)</div>', text, re.S).group(1)
    shown = [html.unescape(p) for p in re.findall(r"<p>(.*?)</p>", summary, re.S)]
    assert shown == figures["lines"] and all(line in console for line in shown)
    configured = next(f for f in figures["rows"] if f.rules == "configured")
    assert configured.sessions >= 100000 and configured.high - configured.low <= 0.01
    assert configured.mean_high < 0
    assert next(line for line in console if line.startswith("Configured rules, base unit 1:"))
    assert "house edge" in text and "no base unit and no setting" in text
    rows = json.loads((page.parent / "figures.json").read_text(encoding="utf-8"))["rows"]
    assert all(r["sessions"] >= 100000 for r in rows if r["rules"] != "configured-table")


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT, as Ctrl+C does on a POSIX terminal")
def test_ctrl_c_keeps_what_was_played(tmp_path):
    output = tmp_path / "out"
    demo = subprocess.Popen(
        [
            sys.executable,
            str(DEMO),
            *("--output", str(output), "--live-sessions", "0", "--spin-seconds", "0.05", "--verbose"),
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=ROOT,
        env=dict(os.environ, PYTHONUNBUFFERED="1"),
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
    assert "Interrupted after" in rest
    assert (output / "graph.png").stat().st_size > 0
    (series,) = (output / "data" / "balances").glob("*-interrupted.csv")
    rows = series.read_text().splitlines()
    assert rows[0] == "spin,balance" and len(rows) >= 2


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


@pytest.mark.linux_only("a pseudo-terminal, and the virtual display that the demo starts")
def test_ctrl_c_in_a_terminal_keeps_graph_and_series(tmp_path):
    """Ctrl+C typed in the terminal: the terminal interrupts its foreground process group, and the
    demo's own virtual display is not in it, so the graph and the balance series are kept."""
    import pty

    output = tmp_path / "out"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
    env["PYTHONUNBUFFERED"] = "1"
    arguments = ["--output", str(output), "--live-sessions", "0", "--spin-seconds", "0.05", "--verbose"]
    pid, fd = pty.fork()
    if pid == 0:  # the demo, with the terminal as its controlling terminal
        os.chdir(ROOT)
        os.execve(sys.executable, [sys.executable, str(DEMO), *arguments], env)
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
