"""run.sh: its usage and the unknown job; the package list each job installs; the build's progress
on the error stream; the steps the QUORVANE_SKIP_* variables leave out, with their set-up.

The jobs run against a stand-in virtual environment: its python runs the real interpreter for
run.sh's own checks and records every other call (pip's included), its cmake records its calls
and plays a build, the package lists are marked installed and Debian's packages taken as present."""

import hashlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT

pytestmark = pytest.mark.linux_only("runs run.sh, a bash script for Debian")

JOBS = ("demo", "test", "sanitize", "windows", "build", "wheels", "advisor", "bench", "lint", "format")
# The Debian packages that run.sh pins, and their versions, as it states them.
PINNED = dict(
    pinned.split("=", 1)
    for line in (ROOT / "run.sh").read_text().splitlines()
    if line.startswith("ADVISOR_PACKAGES=(")
    for pinned in line.split("(", 1)[1].rstrip(")").split()
)


def run_script(*arguments, env=None):
    return subprocess.run(
        ["bash", str(ROOT / "run.sh"), *arguments],
        capture_output=True,
        text=True,
        timeout=120,
        stdin=subprocess.DEVNULL,
        env=env,
    )


@pytest.mark.parametrize(
    "arguments, status, on_stdout, first_line",
    [
        (["--help"], 0, True, None),
        (["-h"], 0, True, None),
        (["help"], 0, True, None),
        (["no-such-job"], 2, False, "[run.sh] unknown job: no-such-job"),
        (["Demo"], 2, False, "[run.sh] unknown job: Demo"),
        ([], 2, False, None),
    ],
)
def test_usage(arguments, status, on_stdout, first_line):
    completed = run_script(*arguments)
    usage, other = (completed.stdout, completed.stderr) if on_stdout else (completed.stderr, completed.stdout)
    assert (completed.returncode, other) == (status, "")
    if first_line:
        line, usage = usage.split("\n", 1)
        assert line == first_line
    assert usage.startswith("usage: ") and all(f"\n  {job} " in usage for job in JOBS)


FAKE_CMAKE = """\
#!/usr/bin/env bash
echo "cmake $*" >>"{log}"
if [ "$1" = --build ]; then
    [ -f "$2/built" ] && exit 0
    echo "[ 50%] Building CXX object CMakeFiles/Quorvane.dir/engine/engine.cpp.o"
    echo "[ 60%] Built target quorvane_common"
    echo "[100%] Linking CXX shared module lib/Quorvane.so"
    [ -f "$2/fail" ] && {{ echo "engine.cpp:1: error: broken" >&2; exit 2; }}
    touch "$2/built"
else
    mkdir -p "$4" && touch "$4/CMakeCache.txt"
    echo "-- Configuring done"
fi
"""

FAKE_PYTHON = """\
#!/usr/bin/env bash
# run.sh's checks of the interpreter run for real; anything else is recorded.
[ "$1" = -c ] && exec "{python}" "$@"
echo "python $*" >>"{log}"
echo "pid $$" >>"{log}"
case "$1" in */demo.py) echo "advisor page: ${{QUORVANE_ADVISOR_PAGE:-none}}" >>"{log}" ;; esac
[ "$2 $3" = "pip wheel" ] && echo "pip's constraints: ${{PIP_CONSTRAINT:-none}}" >>"{log}"
# What the recorded calls would leave behind: pip's target folder, the packed wheel.
for ((i = 1; i < $#; i++)); do
    [ "${{!i}}" = --target ] && {{ j=$((i + 1)); mkdir -p "${{!j}}"; }}
done
case "$1" in */make_wheel.py) mkdir -p "$3" && touch "$3/quorvane-0-cp312-cp312-win_amd64.whl" ;; esac
# pip's wheel of the package.
if [ "$2 $3" = "pip wheel" ] && [ "${{!#}}" = "{root}" ]; then
    for ((i = 1; i < $#; i++)); do
        [ "${{!i}}" = -w ] && {{ j=$((i + 1)); mkdir -p "${{!j}}"; touch "${{!j}}/quorvane-0-cp312-cp312-linux_x86_64.whl"; }}
    done
fi
exit 0
"""


@pytest.fixture
def fake_venv(tmp_path):
    """(environment for run.sh, log of the calls, build folder)."""
    venv, log, build = tmp_path / "venv", tmp_path / "calls.log", tmp_path / "build"
    (venv / "bin").mkdir(parents=True)
    for name, text in (("cmake", FAKE_CMAKE), ("python", FAKE_PYTHON)):
        path = venv / "bin" / name
        path.write_text(text.format(log=log, python=sys.executable, root=ROOT))
        path.chmod(0o755)
    installed = hashlib.sha256(
        b"".join(path.read_bytes() for path in sorted((ROOT / "requirements").glob("*.txt")))
    ).hexdigest()
    for name in ("runtime", "build", "demo", "test", "lint", "bench"):
        (venv / f".packages-{name}").write_text(installed + "\n")
    # Debian's packages are taken as present, pinned ones at their version: no job installs any.
    tools = tmp_path / "tools"
    tools.mkdir()
    pinned = "".join(f"*Version*{name}) echo 'install ok installed {version}' ;; " for name, version in PINNED.items())
    (tools / "dpkg-query").write_text(f"#!/bin/sh\ncase \"$*\" in {pinned}*) echo 'install ok installed' ;; esac\n")
    (tools / "dpkg-query").chmod(0o755)
    skip_none = {name: "0" for name in ("QUORVANE_SKIP_LINT", "QUORVANE_SKIP_SANITIZE", "QUORVANE_SKIP_WINDOWS")}
    env = {
        **os.environ,
        **skip_none,
        "QUORVANE_VENV": str(venv),
        "QUORVANE_BUILD": str(build),
        "QUORVANE_SANITIZE_BUILD": str(tmp_path / "build-sanitize"),
        "QUORVANE_WINDOWS_BUILD": str(tmp_path / "build-windows"),
        "QUORVANE_WINDOWS_CACHE": str(tmp_path / "windows-cache"),
        "DISPLAY": os.environ.get("DISPLAY") or ":0",
        "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}",
    }
    return env, log, build


def test_a_first_build_shows_its_progress_and_a_second_is_quiet(fake_venv):
    env, log, build = fake_venv
    first = run_script("build", env=env)
    assert first.returncode == 0, first.stderr
    # The job's own output stays clean; the build tool's progress goes to the error stream, the
    # lines that only say a target is up to date left out.
    assert first.stdout == ""
    assert f"[run.sh] configuring the build in {build}\n-- Configuring done\n" in first.stderr
    assert "[ 50%] Building CXX object" in first.stderr and "[100%] Linking CXX" in first.stderr
    assert "Built target" not in first.stderr

    second = run_script("build", env=env)
    assert (second.returncode, second.stdout, second.stderr) == (0, "", "")
    assert log.read_text().count("cmake --build") == 2


def test_a_failing_build_fails_the_job_with_the_compiler_error(fake_venv):
    env, log, build = fake_venv
    build.mkdir()
    (build / "fail").touch()
    completed = run_script("demo", "--help", env=env)
    assert completed.returncode == 2
    assert "engine.cpp:1: error: broken" in completed.stderr
    assert "suite" not in steps_of(log) and "demo.py" not in log.read_text(), "the demo ran after a failed build"


def test_the_demo_runs_with_the_build_the_host_and_the_advisor_page(fake_venv, tmp_path):
    """The advisor page built first, into its build folder, and named to the demo."""
    env, log, build = fake_venv
    advisor = tmp_path / "build-advisor"
    completed = run_script("demo", "--seed", "3", env={**env, "QUORVANE_ADVISOR_BUILD": str(advisor)})
    assert completed.returncode == 0, completed.stderr
    calls = [line for line in log.read_text().splitlines() if line.startswith(("python ", "advisor page: "))]
    assert calls == [
        f"python {ROOT}/advisor/build.py --build {advisor} {advisor}/advisor.html",
        f"python {ROOT}/demo/demo.py --seed 3",
        f"advisor page: {advisor}/advisor.html",
    ]


def test_the_demo_takes_the_scripts_place_and_needs_no_home(fake_venv):
    """The demo runs as run.sh's own process (exec), so that a signal to the PID that was started
    (an IDE's stop button, a service manager) reaches it; nothing it does needs HOME."""
    env, log, _ = fake_venv
    for name in ("HOME", "XDG_CACHE_HOME", "QUORVANE_WINDOWS_CACHE"):
        env.pop(name, None)
    script = subprocess.Popen(
        ["bash", str(ROOT / "run.sh"), "demo", "--seed", "3"], env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )  # fmt: skip
    _, errors = script.communicate(timeout=120)
    assert script.returncode == 0 and "unbound variable" not in errors, errors
    assert f"pid {script.pid}" in log.read_text().splitlines()


@pytest.mark.parametrize("job", [["windows"], ["wheels"], ["test"]])
def test_a_job_that_needs_the_cache_without_home_stops_with_one_line(fake_venv, job):
    env, log, _ = fake_venv
    for name in ("HOME", "XDG_CACHE_HOME", "QUORVANE_WINDOWS_CACHE"):
        env.pop(name, None)
    completed = run_script(*job, env={**env, "QUORVANE_SKIP_LINT": "1"})
    assert (completed.returncode, completed.stdout) == (2, "")
    assert completed.stderr == (
        "[run.sh] the Windows build keeps its downloads in a cache: set HOME, XDG_CACHE_HOME or "
        "QUORVANE_WINDOWS_CACHE\n"
    )
    assert steps_of(log) == []


TEST_TOOLS = {"pytest", "pytest-timeout", "hypothesis", "selenium", "mypy", "ruff", "trio"}


def listed(name):
    """The packages of requirements/NAME.txt with the lists it includes."""
    packages = set()
    for line in (ROOT / "requirements" / f"{name}.txt").read_text().splitlines():
        line = line.split("#")[0].strip()
        if line.startswith("-r "):
            packages |= listed(line.removeprefix("-r ").removesuffix(".txt"))
        elif line:
            packages.add(line.split("==")[0].lower())
    return packages


def test_the_demo_list_holds_no_test_tools_and_the_test_list_holds_the_demo():
    assert listed("demo") & TEST_TOOLS == set()
    assert listed("runtime") | {"matplotlib", "cmake"} <= listed("demo") <= listed("test")
    assert TEST_TOOLS - {"ruff", "trio"} <= listed("test") and "ruff" in listed("lint")
    # Every pinned package of the lists is in the constraints, at the same version.
    constraints = {
        line.split("==")[0].lower(): line.split("==")[1]
        for line in (ROOT / "requirements" / "constraints.txt").read_text().splitlines()
        if "==" in line
    }
    for name in ("runtime", "build", "demo", "test", "lint"):
        for line in (ROOT / "requirements" / f"{name}.txt").read_text().splitlines():
            if "==" in line:
                package, version = line.split("==")
                assert constraints.get(package.lower()) == version, (name, line)


@pytest.mark.parametrize(
    "job, lists",
    [
        (["demo", "--help"], ["demo"]),
        (["build"], ["test"]),
        (["bench"], ["bench"]),
        (["lint"], ["lint"]),
        (["advisor"], []),
    ],
)
def test_each_job_installs_only_its_own_list(fake_venv, job, lists):
    env, log, _ = fake_venv
    for stamp in Path(env["QUORVANE_VENV"]).glob(".packages-*"):
        stamp.unlink()
    run_script(*job, env=env)
    installs = [line for line in log.read_text().splitlines() if " -m pip install " in line]
    assert [line.split(" -r ")[1].split()[0] for line in installs] == [
        str(ROOT / "requirements" / f"{name}.txt") for name in lists
    ]
    # Installed once: a second run finds the stamp.
    run_script(*job, env=env)
    assert len([line for line in log.read_text().splitlines() if " -m pip install " in line]) == len(lists)


FAKE_WINE = """\
#!/usr/bin/env bash
echo "wine $*" >>"{log}"
# A freeze leaves its bundle's folder in the --distpath it was given (a Windows path on Z:).
for ((i = 1; i < $#; i++)); do
    if [ "${{!i}}" = --distpath ]; then
        j=$((i + 1))
        dist=${{!j#Z:}}
        mkdir -p "${{dist//\\\\//}}/quorvane_host"
    fi
done
exit 0
"""


@pytest.fixture
def windows_in_place(fake_venv, tmp_path):
    """The Windows CPython and its packages in place, and a stand-in wine that records its calls:
    only the Windows build and run are left to show."""
    env, log, _ = fake_venv
    cache = tmp_path / "windows-cache"
    stamps = {
        cache / "python" / ".stamp": (ROOT / "windows" / "python.txt").read_bytes(),
        cache / "site-packages" / ".stamp": b"".join(
            path.read_bytes() for path in sorted((ROOT / "windows").glob("requirements*.txt"))
        )
        + (ROOT / "windows" / "sitecustomize.py").read_bytes(),
    }
    for stamp, wanted in stamps.items():
        stamp.parent.mkdir(parents=True, exist_ok=True)
        stamp.write_text(hashlib.sha256(wanted).hexdigest() + "\n")
    (cache / "wineprefix").mkdir()
    (cache / "wineprefix" / "system.reg").touch()
    env["WINEPREFIX"] = str(cache / "wineprefix")
    for path, text in (
        (cache / "python" / "python.exe", "#!/bin/sh\n"),
        (tmp_path / "tools" / "wine", FAKE_WINE.format(log=log)),
    ):
        path.write_text(text)
        path.chmod(0o755)
    return env, log


def steps_of(log):
    """The builds and runs of the suite that the calls show, in order."""
    steps = []
    for call in log.read_text().splitlines() if log.exists() else []:
        if call.startswith("cmake -S"):
            kind = "windows " if "zig.cmake" in call else "sanitizer " if "QUORVANE_SANITIZE=ON" in call else ""
            steps.append(kind + "build")
        elif call.startswith("python -m pytest"):
            steps.append("suite")
        elif call.startswith("wine ") and "PyInstaller" in call:
            steps.append("freeze")
        elif call.startswith("wine ") and "quorvane_host.exe" in call:
            steps.append("frozen host")
        elif call.startswith("wine "):
            steps.append("windows suite")
    return steps


@pytest.mark.parametrize(
    "skipped, steps",
    [
        (("LINT", "SANITIZE", "WINDOWS"), ["build", "suite"]),
        (("LINT", "SANITIZE"), ["build", "windows build", "suite", "windows suite", "freeze", "frozen host"]),
        # The sanitizer run stops at its wrapper (the stand-in python is no program to preload
        # into), after its build.
        (("LINT", "WINDOWS"), ["build", "suite", "sanitizer build"]),
    ],
)
def test_a_skip_variable_leaves_out_its_step_and_the_set_up(windows_in_place, skipped, steps):
    env, log = windows_in_place
    for name in skipped:
        env[f"QUORVANE_SKIP_{name}"] = "1"
    completed = run_script("test", "-x", env=env)
    assert steps_of(log) == steps, completed.stderr
    assert "under Wine" not in completed.stderr or "windows suite" in steps


def test_lint_runs_first_unless_skipped(windows_in_place):
    env, log = windows_in_place
    # The stand-in environment has no ruff: the lint step fails the job before anything is built.
    completed = run_script("test", env=env)
    assert completed.returncode != 0
    assert "[run.sh] lint failed" in completed.stderr
    assert steps_of(log) == []


def test_the_wheels_job_puts_both_wheels_in_one_folder_and_runs_no_tests(windows_in_place, tmp_path):
    env, log = windows_in_place
    dist = tmp_path / "dist"
    env["QUORVANE_DIST"] = str(dist)
    dist.mkdir()
    for name in ("quorvane-0.1.0-cp312-cp312-linux_x86_64.whl", "notes.txt"):  # an older wheel, a file of the user's
        (dist / name).touch()
    completed = run_script("wheels", env=env)
    assert completed.returncode == 0, completed.stderr
    wheels = [str(dist / f"quorvane-0-cp312-cp312-{platform}.whl") for platform in ("linux_x86_64", "win_amd64")]
    assert completed.stdout.splitlines() == wheels
    assert sorted(dist.iterdir()) == sorted([dist / "notes.txt", *map(Path, wheels)])
    assert steps_of(log) == ["windows build"]
    assert [line for line in log.read_text().splitlines() if " -m pip wheel " in line] == [
        f"python -m pip wheel -q --no-deps -w {dist} {ROOT}"
    ]
    # Its isolated build takes the pinned build backend.
    assert f"pip's constraints: {ROOT}/requirements/constraints.txt" in log.read_text().splitlines()
