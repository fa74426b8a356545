"""The wheel: pip builds it from the sources as a clean clone holds them, it installs into a fresh
virtual environment, and the host's code runs and type-checks against what it installed; the
freezer finds the modules' hook through the installed entry point; the Windows wheel that run.sh
packs from the cross-build holds the same files for Windows."""

import base64
import collections
import email.parser
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import tomllib
import zipfile
from pathlib import Path

import pytest

from conftest import HOST, ROOT

pytestmark = [
    pytest.mark.slow,
    pytest.mark.linux_only("builds the wheel with the Linux compiler"),
    # The fixture's steps have bounds of their own (900 s each): pip's build and its install.
    pytest.mark.timeout(2700),
]

VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
MODULES = ("Quorvane", "Add_strategy_Quorvane")
HOOK_FILES = ("quorvane_pyinstaller/__init__.py", "quorvane_pyinstaller/hook-Quorvane.py")
WINDOWS_SUFFIX = ".cp312-win_amd64.pyd"
# run.sh names the Windows wheel's folder; without it the default one is looked at, if it was built.
WINDOWS_DIST = Path(os.environ.get("QUORVANE_WINDOWS_DIST", ROOT / "build-windows" / "dist"))


def run(*command, env=None, timeout=900):
    completed = subprocess.run([str(c) for c in command], env=env, capture_output=True, text=True, timeout=timeout)
    assert completed.returncode == 0, f"{command}\n{completed.stdout}\n{completed.stderr}"
    return completed.stdout


def clean_clone(destination):
    """The tracked files and the new ones not ignored, as a clone of this work tree would hold them."""
    listed = run("git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0")
    for name in filter(None, listed):
        source = ROOT / name
        if source.is_file():
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, destination / name)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(wheel, python of a fresh virtual environment with the wheel installed)."""
    work = tmp_path_factory.mktemp("wheel")
    source, dist, venv = work / "source", work / "dist", work / "venv"
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        pytest.skip("needs the git work tree to list the sources")
    clean_clone(source)
    run(sys.executable, "-m", "venv", venv)
    python = venv / "bin" / "python"
    # The build backend comes from the package index (pip's cache keeps it for the next run), at
    # the version pinned.
    pinned = dict(os.environ, PIP_CONSTRAINT=str(ROOT / "requirements" / "constraints.txt"))
    run(python, "-m", "pip", "wheel", "--no-deps", "--wheel-dir", dist, source, env=pinned)
    (wheel,) = dist.glob("*.whl")
    run(python, "-m", "pip", "install", wheel, "-c", ROOT / "requirements" / "constraints.txt")
    return wheel, python


def test_the_wheel_holds_both_modules_and_their_stubs_at_the_top_level(installed):
    wheel, _ = installed
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        info = f"quorvane-{VERSION}.dist-info"
        metadata = archive.read(f"{info}/METADATA").decode()
        stubs = {name: archive.read(name).decode() for name in names if name.endswith(".pyi")}
    assert names - {name for name in names if name.startswith(f"{info}/")} == {
        *(module + SUFFIX for module in MODULES),
        *(f"{module}.pyi" for module in MODULES),
        # The same stubs as stub-only packages, where mypy looks for them among installed packages.
        *(f"{module}-stubs/__init__.pyi" for module in MODULES),
        *HOOK_FILES,
    }
    assert f"\nVersion: {VERSION}\n" in metadata
    for module in MODULES:
        source = (ROOT / "stubs" / f"{module}.pyi").read_text()
        assert stubs[f"{module}.pyi"] == stubs[f"{module}-stubs/__init__.pyi"] == source


def test_the_metadata_shows_the_licence_classifiers_and_the_package_page(installed):
    wheel, _ = installed
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    with zipfile.ZipFile(wheel) as archive:
        info = f"quorvane-{VERSION}.dist-info"
        headers, _, description = archive.read(f"{info}/METADATA").decode().partition("\n\n")
        licence = archive.read(f"{info}/licenses/LICENSE").decode()
    fields = collections.defaultdict(list)
    for line in headers.splitlines():
        name, _, value = line.partition(": ")
        fields[name].append(value)
    assert fields["License-Expression"] == ["MIT"] and licence.startswith("MIT License")
    assert set(project["classifiers"]) <= set(fields["Classifier"])
    assert {"Typing :: Typed", "Operating System :: Microsoft :: Windows", "Programming Language :: C++"} <= set(
        fields["Classifier"]
    )
    # The package page's text: no links into the source tree, which do not resolve there.
    assert fields["Description-Content-Type"] == ["text/markdown"]
    assert description.strip() == (ROOT / "docs" / "pypi.md").read_text().strip()
    assert "](" not in description
    # The packages the modules load, as the pinned list of the jobs names them.
    runtime = {
        line.split("==")[0].lower()
        for line in (ROOT / "requirements" / "runtime.txt").read_text().splitlines()
        if line and not line.startswith("#")
    }
    assert {requirement.lower() for requirement in fields["Requires-Dist"]} == runtime


def test_the_installed_modules_run(installed, tmp_path):
    _, python = installed
    for name in ("index.html", "scripts.js"):
        shutil.copy(HOST / name, tmp_path / name)
    code = f"""
        import os, random, sys, sysconfig
        sys._MEIPASS = {str(tmp_path)!r}
        import Quorvane
        import Add_strategy_Quorvane
        site = sysconfig.get_paths()["platlib"]
        for module in (Quorvane, Add_strategy_Quorvane):
            assert os.path.dirname(module.__file__) == site, module.__file__
        assert Quorvane.ceil_to_nearest_13(27, 13) == 39
        assert Quorvane.process_data({{"option_menu_ER_your_range": "low"}}) == ("low", None, None)
        random.seed(1)
        assert Quorvane.Quorvane_Simulator(1, 100, 10, 50) in ("yes", "no")
        assert 0.0 <= Quorvane.Quorvane_Percentage(1, 100, 10, 50) <= 100.0
        print("ok")
    """
    # The host's stand-in modules, and nothing of the build tree.
    env = {**os.environ, "PYTHONPATH": str(HOST)}
    assert run(python, "-c", textwrap.dedent(code), env=env).splitlines()[-1] == "ok"
    # The installation on import, from the installed module.
    assert '<option value="Quorvane">Quorvane</option>' in (tmp_path / "index.html").read_text()
    assert "toggleQuorvaneOptions();" in (tmp_path / "scripts.js").read_text()


def test_a_type_checker_finds_the_installed_stubs(installed):
    _, python = installed
    env = {name: value for name, value in os.environ.items() if name != "MYPYPATH"}
    run(
        Path(sys.executable).with_name("mypy"),
        "--strict",
        "--warn-unused-ignores",
        "--no-incremental",
        "--python-executable",
        python,
        ROOT / "tests" / "host_example.py",
        env=env,
    )


def test_the_freezer_finds_the_hook_through_the_installed_entry_point(installed):
    _, python = installed
    code = """
        import importlib.metadata, os
        entries = importlib.metadata.entry_points(group="pyinstaller40", name="hook-dirs")
        (entry,) = [entry for entry in entries if entry.dist.name == "quorvane"]
        for folder in entry.load()():
            print(os.path.join(folder, "hook-Quorvane.py"))
    """
    (hook,) = run(python, "-c", textwrap.dedent(code)).splitlines()
    assert Path(hook).read_text() == (ROOT / "hook" / "quorvane_pyinstaller" / "hook-Quorvane.py").read_text()


def wheel_files(wheel):
    with zipfile.ZipFile(wheel) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def record_entry(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def test_the_windows_wheel_holds_what_the_linux_wheel_holds(installed, tmp_path):
    wheels = list(WINDOWS_DIST.glob("*.whl"))
    if not wheels and "QUORVANE_WINDOWS_DIST" not in os.environ:
        pytest.skip(f"no Windows wheel in {WINDOWS_DIST} (./run.sh test makes one)")
    (windows_wheel,) = wheels
    assert windows_wheel.name == f"quorvane-{VERSION}-cp312-cp312-win_amd64.whl"
    linux, windows = wheel_files(installed[0]), wheel_files(windows_wheel)
    info = f"quorvane-{VERSION}.dist-info"
    generated = {f"{info}/{name}" for name in ("METADATA", "WHEEL", "RECORD")}

    # The same files with the Windows modules in place of the Linux ones, the same bytes besides.
    as_windows = {name.replace(SUFFIX, WINDOWS_SUFFIX) for name in linux if name not in generated}
    assert {name for name in windows if name not in generated} == as_windows
    for name in as_windows - {module + WINDOWS_SUFFIX for module in MODULES}:
        assert windows[name] == linux[name], name

    def headers(data):
        message = email.parser.Parser().parsestr(data.decode())
        return sorted(
            (key, value) for key, value in message.items() if key != "Metadata-Version"
        ), message.get_payload()

    assert headers(windows[f"{info}/METADATA"]) == headers(linux[f"{info}/METADATA"])
    assert "Tag: cp312-cp312-win_amd64" in windows[f"{info}/WHEEL"].decode().splitlines()
    record = windows[f"{info}/RECORD"].decode().splitlines()
    assert sorted(record) == sorted(
        [record_entry(name, data) for name, data in windows.items() if name != f"{info}/RECORD"] + [f"{info}/RECORD,,"]
    )
    # pip takes it for the Windows CPython 3.12.
    run(
        sys.executable,
        "-m",
        "pip",
        "install",
        "--dry-run",
        "--target",
        tmp_path,
        "--platform",
        "win_amd64",
        "--python-version",
        "3.12",
        "--only-binary=:all:",
        "--no-deps",
        windows_wheel,
    )
