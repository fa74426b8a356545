"""The freeze hook names every module that the engine imports when it loads, as the engine's own
import table lists them: the modules themselves, and the submodules that its from-imports take;
and the back ends that pynput and PyAutoGUI choose on the platform being frozen for."""

import importlib.util
import re
import runpy
import sys
import types
from pathlib import Path

import pytest

from conftest import ROOT

HOOK = ROOT / "hook" / "quorvane_pyinstaller" / "hook-Quorvane.py"
PLATFORMS = ("win32", "linux", "darwin")


def hook_names(platform=None):
    """The hook's module-level names, as it runs on `platform` (this one by default)."""
    with pytest.MonkeyPatch.context() as patch:
        if platform:
            patch.setattr(sys, "platform", platform)
        return runpy.run_path(str(HOOK))


def hidden_imports():
    return hook_names()["hiddenimports"]


def engine_import_table():
    """(module, taken names) of each row of the engine's table of imports."""
    source = (ROOT / "engine" / "module.cpp").read_text()
    table = re.search(r"const Import imports\[\] = \{\n(.*?)\n\};", source, re.DOTALL).group(1)
    rows = re.findall(r'^\s*\{"([\w.]+)", (?:"\w+"|nullptr), \{([^}]*)\}\},$', table, re.MULTILINE)
    assert len(rows) == table.count("\n") + 1, "a row of the table was not understood"
    return [(module, re.findall(r'"(\w+)"', names)) for module, names in rows]


def is_submodule(package, name):
    try:
        return importlib.util.find_spec(f"{package}.{name}") is not None
    except ModuleNotFoundError:  # `package` is a plain module
        return False


def test_the_hook_names_the_modules_of_the_engines_import_table():
    expected = set()
    for module, names in engine_import_table():
        expected.add(module)
        expected.update(f"{module}.{name}" for name in names if is_submodule(module, name))
    hidden = hidden_imports()
    assert len(hidden) == len(set(hidden))
    assert set(hidden) - set(hook_names()["BACK_ENDS"]) == expected


def test_the_hook_names_the_back_ends_that_load_here_and_those_of_each_platform():
    """pynput picks its back end by a name made at run time, which the freezer's analysis cannot
    follow, and which PyInstaller's own hook finds only by importing it (without a display on
    Linux it found none, and the bundle died at `import Quorvane`)."""
    import pyautogui  # noqa: F401
    import pynput.keyboard  # noqa: F401
    import pynput.mouse  # noqa: F401

    back_end = re.compile(r"pynput\.(keyboard|mouse)\._(?!base$)\w+|pyautogui\._pyautogui_\w+")
    loaded = {name for name in sys.modules if back_end.fullmatch(name)}
    assert set(hook_names()["BACK_ENDS"]) == loaded and loaded <= set(hidden_imports())
    # Each platform's names are modules of the installed packages.
    for platform in PLATFORMS:
        for name in hook_names(platform)["BACK_ENDS"]:
            package, module = name.rsplit(".", 1)
            (folder,) = sys.modules[package].__path__
            assert Path(folder, f"{module}.py").is_file(), (platform, name)


def test_every_module_that_the_loaded_engine_binds_is_named(quorvane):
    bound = {value.__name__ for value in vars(quorvane).values() if isinstance(value, types.ModuleType)}
    bound.discard("builtins")
    assert bound and bound <= set(hidden_imports())
