"""Builds the advisor page: the exact solver compiled to WebAssembly with emscripten, and one
self-contained HTML file that holds it with the page's script, style and the casino's tables, so
that it works from file:// with no server and no network.

    python advisor/build.py [OUTPUT] [--build DIR]

DIR (the compiled solver, rebuilt only when a source or a flag changes) defaults to build-advisor/,
OUTPUT to advisor.html in DIR (the demo's folder is the demo's own: ./run.sh demo copies the page
there). run.sh's `advisor` and `demo` jobs install the pinned emscripten and run this."""

import argparse
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
DEFAULT_BUILD = ROOT / "build-advisor"
PAGE_NAME = "advisor.html"

# The solver's sources: the page's entry and the statistics module's solver, which includes the
# shared rules (common/) and the chain (stats/).
SOURCES = (HERE / "exact_entry.cpp", ROOT / "stats" / "exact_solver.cpp")
HEADER_FOLDERS = (HERE, ROOT / "common", ROOT / "stats")
FLAGS = (
    "-std=c++20",
    "-O2",
    # The solver reports its bound and its errors as C++ exceptions.
    "-fexceptions",
    # The host rounds a product before adding to it (live_rules.hpp).
    "-ffp-contract=off",
    "-Wall",
    "-Wextra",
    "-include",
    str(HERE / "compat.hpp"),
    *(f"-I{folder}" for folder in HEADER_FOLDERS),
    "--bind",
    # A factory (createQuorvane) for a Web Worker, given the compiled module by the page.
    "-sENVIRONMENT=worker",
    "-sMODULARIZE=1",
    "-sEXPORT_NAME=createQuorvane",
    "-sALLOW_MEMORY_GROWTH=1",
    "-sMAXIMUM_MEMORY=2GB",
    "-sFILESYSTEM=0",
)
PAGE_PARTS = ("page.html", "page.css", "page.js", "worker.js")
# The charts' library: Chart.js from Debian's libjs-chart.js, pinned in run.sh.
CHART = Path("/usr/share/javascript/chart.js/chart.min.js")
# The page's block of starting settings, empty as built: the demo fills it with the player's
# settings (it finds the block by this text, which the page holds once).
START = '<script type="application/json" id="start">{}</script>'


def _inputs_digest():
    """A digest of everything the compiled solver depends on: its flags and every source and header
    of its folders."""
    digest = hashlib.sha256("\0".join(FLAGS).encode())
    files = sorted({*SOURCES, *(p for folder in HEADER_FOLDERS for p in folder.glob("*.hpp"))})
    for path in files:
        digest.update(str(path.relative_to(ROOT)).encode() + b"\0" + path.read_bytes())
    return digest.hexdigest()


def compile_solver(build):
    """solver.js and solver.wasm in `build`, compiled again when an input changed."""
    build.mkdir(parents=True, exist_ok=True)
    stamp, glue, wasm = build / "stamp", build / "solver.js", build / "solver.wasm"
    wanted = _inputs_digest()
    if glue.exists() and wasm.exists() and stamp.exists() and stamp.read_text() == wanted:
        return glue, wasm
    print("[advisor] compiling the solver to WebAssembly (em++)", file=sys.stderr)
    env = dict(os.environ)
    # Debian's emscripten finds its JavaScript packages (acorn) there whichever node runs it.
    env["NODE_PATH"] = os.pathsep.join(filter(None, ["/usr/share/nodejs", env.get("NODE_PATH")]))
    with tempfile.TemporaryDirectory(dir=build) as scratch:
        out = Path(scratch) / "solver.js"
        subprocess.run(["em++", *FLAGS, *map(str, SOURCES), "-o", str(out)], check=True, env=env)
        os.replace(out, glue)
        os.replace(Path(scratch) / "solver.wasm", wasm)
    stamp.write_text(wanted)
    return glue, wasm


def casino_tables():
    """The demo casino's tables as the host reports them: name, base units, limits, la partage."""
    sys.path[:0] = [str(ROOT / "host"), str(ROOT / "demo")]
    import casino_table
    import Spinwright
    from report import table

    return [
        {"name": t.name, "base_units": list(t.base_units), "limits": list(t.limits), "la_partage": t.la_partage}
        for t in table.tables(Spinwright, "Demo Casino", "USD", list(casino_table.TABLES))
    ]


def _inline(text, what):
    """Text to put inside a <script> or <style> element, which must not close it early."""
    if "</script" in text.lower() or "</style" in text.lower() or "<!--" in text:
        raise ValueError(f"{what} holds a sequence that would end its element early")
    return text


def page(glue, wasm, tables):
    """The page's HTML: the parts of this folder with the solver and the tables inlined."""
    parts = {name: (HERE / name).read_text(encoding="utf-8") for name in PAGE_PARTS}
    replacements = {
        "/*STYLE*/": _inline(parts["page.css"], "page.css"),
        "/*SCRIPT*/": _inline(parts["page.js"], "page.js"),
        "/*WORKER*/": _inline(glue.read_text(encoding="utf-8") + "\n" + parts["worker.js"], "the worker"),
        "/*WASM*/": base64.b64encode(wasm.read_bytes()).decode("ascii"),
        "/*TABLES*/": _inline(json.dumps(tables), "the tables"),
        "/*CHART*/": _inline(CHART.read_text(encoding="utf-8"), "Chart.js"),
    }
    text = parts["page.html"]
    for marker, value in replacements.items():
        if text.count(marker) != 1:
            raise ValueError(f"page.html must hold {marker} once")
        before, after = text.split(marker)
        text = before + value + after
    if text.count(START) != 1:
        raise ValueError(f"the page must hold {START} once")
    return text


def write_page(output, build=DEFAULT_BUILD):
    """Compiles the solver when needed and writes the page to `output`; returns its path."""
    glue, wasm = compile_solver(Path(build))
    output = Path(output)
    output.parent.mkdir(parents=True, exist_ok=True)
    text = page(glue, wasm, casino_tables())
    # Written in place: a page there stays the same file (its links, mode and owner).
    output.write_text(text, encoding="utf-8")
    return output


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", type=Path, help=f"the page to write (default: {PAGE_NAME} in --build)")
    parser.add_argument("--build", default=DEFAULT_BUILD, type=Path, help="the folder of the compiled solver")
    args = parser.parse_args(argv)
    if args.output is None:
        args.output = args.build / PAGE_NAME
    try:
        print(write_page(args.output, args.build).resolve())
    except subprocess.CalledProcessError:
        sys.exit("advisor: the solver did not compile (em++'s messages above)")
    except FileNotFoundError as error:
        if error.filename == "em++":
            sys.exit("advisor: em++ not found: ./run.sh advisor installs emscripten")
        sys.exit(f"advisor: {error.filename}: {error.strerror}")
    except OSError as error:
        sys.exit(f"advisor: cannot write {args.output}: {error.strerror}")


if __name__ == "__main__":
    main()
