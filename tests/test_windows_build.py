"""The Windows modules as the host loads them: each exports only its entry point and imports only
the interpreter's DLL and system DLLs (GCC's runtime and libstdc++ are linked in)."""

import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import ROOT

pytestmark = pytest.mark.linux_only("inspects the cross-built files with MinGW-w64's objdump")

# run.sh names the cross-build; without it the default folder is looked at, if it was built.
WINDOWS_LIB = Path(os.environ.get("QUORVANE_WINDOWS_BUILD_LIB", ROOT / "build-windows" / "lib"))
OBJDUMP = "x86_64-w64-mingw32-objdump"
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
MODULES = ("Quorvane", "Add_strategy_Quorvane")


def pe_headers(module):
    path = WINDOWS_LIB / f"{module}.cp312-win_amd64.pyd"
    if not path.exists() and "QUORVANE_WINDOWS_BUILD_LIB" not in os.environ:
        pytest.skip(f"no Windows build in {WINDOWS_LIB} (./run.sh windows makes one)")
    return subprocess.run([OBJDUMP, "-p", str(path)], capture_output=True, text=True, check=True).stdout


def exported_names(headers):
    table = headers.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^\s+\[\s*\d+\] (\S+)$", table, re.MULTILINE)


@pytest.mark.parametrize("module", MODULES)
def test_each_module_exports_only_its_entry_point(module):
    headers = pe_headers(module)
    assert "file format pei-x86-64" in headers
    assert exported_names(headers) == [f"PyInit_{module}"]


@pytest.mark.parametrize("module", MODULES)
def test_each_module_imports_only_the_interpreter_and_system_dlls(module):
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", pe_headers(module))}
    assert "python312.dll" in imported
    assert imported - {"python312.dll"} <= SYSTEM_DLLS, imported
