import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD_LIB = Path(os.environ.get("QUORVANE_BUILD_LIB", ROOT / "build" / "lib"))
HOST = ROOT / "host"

for path in (str(HOST), str(BUILD_LIB)):
    if path not in sys.path:
        sys.path.insert(0, path)
# Fresh interpreters started by the tests find the modules the same way.
os.environ["PYTHONPATH"] = os.pathsep.join([str(BUILD_LIB), str(HOST), os.environ.get("PYTHONPATH", "")])


def run_python(code, *, cwd=None, check=True, timeout=120):
    """Runs `code` in a fresh interpreter (a module loads once per process)."""
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    if check and completed.returncode != 0:
        raise AssertionError(f"exit {completed.returncode}\nstdout:\n{completed.stdout}\nstderr:\n{completed.stderr}")
    return completed


@pytest.fixture(scope="session")
def quorvane():
    import Quorvane

    return Quorvane
