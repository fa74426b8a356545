"""The Windows modules as the host loads them: each exports only its entry point and imports only
the interpreter's DLL, KERNEL32.dll and the Universal C runtime's sets, the C runtime of the
interpreter itself (libc++ is linked in; the legacy msvcrt.dll is not used)."""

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
MODULES = ("Quorvane", "Add_strategy_Quorvane", "quorvane_stats")


def pe_headers(module):
    path = WINDOWS_LIB / f"{module}.cp312-win_amd64.pyd"
    if not path.exists() and "QUORVANE_WINDOWS_BUILD_LIB" not in os.environ:
        pytest.skip(f"no Windows build in {WINDOWS_LIB} (./run.sh windows makes one)")
    return subprocess.run([OBJDUMP, "-p", str(path)], capture_output=True, text=True, check=True).stdout


def exported_names(headers):
    table = headers.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^\s+\[\s*\d+\] (\S+)$", table, re.MULTILINE)


def is_ucrt_set(dll):
    return re.fullmatch(r"api-ms-win-crt-[a-z0-9]+-l\d+-\d+-\d+\.dll", dll) is not None


@pytest.mark.parametrize("module", MODULES)
def test_each_module_exports_only_its_entry_point(module):
    headers = pe_headers(module)
    assert "file format pei-x86-64" in headers
    assert exported_names(headers) == [f"PyInit_{module}"]


@pytest.mark.parametrize("module", MODULES)
def test_each_module_imports_the_interpreter_kernel32_and_the_ucrt_only(module):
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", pe_headers(module))}
    assert {"python312.dll", "kernel32.dll"} <= imported
    assert "msvcrt.dll" not in imported
    others = imported - {"python312.dll", "kernel32.dll"}
    assert others and all(is_ucrt_set(dll) for dll in others), sorted(others)


def test_no_debug_files_beside_the_modules():
    pe_headers("Quorvane")
    assert not list(WINDOWS_LIB.glob("*.pdb"))
