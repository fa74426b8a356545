"""Packs the cross-built Windows modules into a wheel, as pip builds the Linux one.

    python windows/make_wheel.py STAGING DIST

STAGING is what `cmake --install` put there (the modules, their stubs, the freeze hook); the
wheel's metadata, licence files and entry points come from pyproject.toml, its description from
the package page that pyproject.toml names.
"""

import base64
import hashlib
import sys
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TAG = "cp312-cp312-win_amd64"


def metadata(project):
    readme = project["readme"]
    readme_file, content_type = (
        (readme["file"], readme["content-type"]) if isinstance(readme, dict) else (readme, "text/markdown")
    )
    lines = [
        "Metadata-Version: 2.4",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        *([f"Keywords: {','.join(project['keywords'])}"] if "keywords" in project else []),
        *(f"Author: {author['name']}" for author in project.get("authors", [])),
        *([f"License-Expression: {project['license']}"] if "license" in project else []),
        *(f"License-File: {name}" for name in project.get("license-files", [])),
        *(f"Classifier: {classifier}" for classifier in project.get("classifiers", [])),
        f"Requires-Python: {project['requires-python']}",
        *(f"Requires-Dist: {requirement}" for requirement in project.get("dependencies", [])),
        f"Description-Content-Type: {content_type}",
    ]
    return "\n".join(lines) + "\n\n" + (ROOT / readme_file).read_text(encoding="utf-8")


def entry_points(project):
    text = ""
    for group, entries in project.get("entry-points", {}).items():
        text += f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in entries.items()) + "\n"
    return text


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main(staging, dist):
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    distribution = project["name"].replace("-", "_")
    info = f"{distribution}-{project['version']}.dist-info"
    files = {
        path.relative_to(staging).as_posix(): path.read_bytes()
        for path in sorted(staging.rglob("*"))
        if path.is_file() and "__pycache__" not in path.parts
    }
    files[f"{info}/METADATA"] = metadata(project).encode()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: quorvane make_wheel\nRoot-Is-Purelib: false\nTag: {TAG}\n".encode()
    )
    files[f"{info}/entry_points.txt"] = entry_points(project).encode()
    for name in project.get("license-files", []):
        files[f"{info}/licenses/{name}"] = (ROOT / name).read_bytes()
    record = [record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    dist.mkdir(parents=True, exist_ok=True)
    wheel = dist / f"{distribution}-{project['version']}-{TAG}.whl"
    # The same bytes for the same files: the run that freezes the test host keys on them.
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, data, zipfile.ZIP_DEFLATED)
    print(wheel)


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
