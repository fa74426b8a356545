"""The plain transcription (tests/transcription.py) compiled with Cython: the benchmark's peer.

How plug-ins of this kind are commonly built: the Python source, unchanged, compiled by Cython
into an extension module. Built into build/bench (again when the source is newer) under the name
`transcription_cy`, so that it loads beside the plain transcription.
"""

import importlib
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "tests" / "transcription.py"
NAME = "transcription_cy"


def load(build=ROOT / "build" / "bench"):
    build.mkdir(parents=True, exist_ok=True)
    library = build / (NAME + sysconfig.get_config_var("EXT_SUFFIX"))
    if not library.exists() or library.stat().st_mtime < SOURCE.stat().st_mtime:
        c_source = build / f"{NAME}.c"
        subprocess.run(
            [sys.executable, "-m", "cython", "-3", "--module-name", NAME, "-o", str(c_source), str(SOURCE)], check=True
        )
        compiler = os.environ.get("CC") or sysconfig.get_config_var("CC").split()[0]
        subprocess.run(
            [
                compiler,
                "-O2",
                "-shared",
                "-fPIC",
                "-I",
                sysconfig.get_paths()["include"],
                str(c_source),
                "-o",
                str(library),
            ],
            check=True,
        )
    if str(build) not in sys.path:
        sys.path.insert(0, str(build))
    return importlib.import_module(NAME)
