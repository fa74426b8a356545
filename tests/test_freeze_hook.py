"""The freeze hook names every module that the engine imports when it loads, as the engine's own
import table lists them: the modules themselves, and the submodules that its from-imports take."""

import importlib.util
import re
import runpy
import types

from conftest import ROOT

HOOK = ROOT / "hook" / "quorvane_pyinstaller" / "hook-Quorvane.py"


def hidden_imports():
    return runpy.run_path(str(HOOK))["hiddenimports"]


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
    assert set(hidden) == expected


def test_every_module_that_the_loaded_engine_binds_is_named(quorvane):
    bound = {value.__name__ for value in vars(quorvane).values() if isinstance(value, types.ModuleType)}
    bound.discard("builtins")
    assert bound and bound <= set(hidden_imports())
