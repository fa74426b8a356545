"""run.sh's usage: asked for, on the output stream with success; for an unknown job, on the error
stream with exit status 2. Neither sets anything up."""

import subprocess

import pytest

from conftest import ROOT

pytestmark = pytest.mark.linux_only("runs run.sh, a bash script for Debian")


@pytest.mark.parametrize(
    "arguments, status, on_stdout",
    [(["--help"], 0, True), (["-h"], 0, True), (["help"], 0, True), (["no-such-job"], 2, False), ([], 2, False)],
)
def test_usage(arguments, status, on_stdout):
    completed = subprocess.run(
        ["bash", str(ROOT / "run.sh"), *arguments], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL
    )
    usage, other = (completed.stdout, completed.stderr) if on_stdout else (completed.stderr, completed.stdout)
    assert (completed.returncode, other) == (status, "")
    assert usage.startswith("usage: ") and all(job in usage for job in ("demo", "test", "build", "lint", "format"))
