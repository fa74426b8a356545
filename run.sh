#!/usr/bin/env bash
# Sets up everything the project needs, builds both modules and runs a job:
#   ./run.sh demo [options]   the main job (see README)
#   ./run.sh test [pytest options]
#   ./run.sh build            only set up and build
# A second run reuses the packages, the virtual environment and the build that are there.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VENV=${QUORVANE_VENV:-$ROOT/.venv}
BUILD=${QUORVANE_BUILD:-$ROOT/build}
DEBIAN_PACKAGES=(xvfb xauth chromium chromium-driver)

log() { printf '[run.sh] %s\n' "$*" >&2; }

ensure_debian_packages() {
    local missing=() package
    for package in "${DEBIAN_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    log "installing Debian packages: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

is_python312() {
    [ -x "$1" ] && "$1" -c 'import sys, venv, tkinter; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null
}

find_python312() {
    local candidate root
    root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
    for candidate in ${QUORVANE_PYTHON:-} "$root"/versions/3.12*/bin/python3.12 \
        "$(command -v python3.12 2>/dev/null || true)" /usr/local/bin/python3.12 /usr/bin/python3.12; do
        if is_python312 "$candidate"; then
            echo "$candidate"
            return 0
        fi
    done
    log "no Python 3.12 with tkinter and venv found (set QUORVANE_PYTHON)"
    return 1
}

ensure_venv() {
    local wanted stamp="$VENV/.requirements.sha256"
    wanted=$(cat "$ROOT/requirements.txt" "$ROOT/constraints.txt" | sha256sum | cut -d' ' -f1)
    if [ -x "$VENV/bin/python" ] && is_python312 "$VENV/bin/python" && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ]; then
        return 0
    fi
    local python
    python=$(find_python312)
    log "creating the virtual environment with $python"
    rm -rf "$VENV"
    "$python" -m venv "$VENV"
    "$VENV/bin/python" -m pip install -q -r "$ROOT/requirements.txt" -c "$ROOT/constraints.txt"
    echo "$wanted" >"$stamp"
}

build() {
    local extra=()
    [ "${QUORVANE_SANITIZE:-0}" = 1 ] && extra+=(-DQUORVANE_SANITIZE=ON)
    "$VENV/bin/cmake" -S "$ROOT" -B "$BUILD" -DPython_EXECUTABLE="$VENV/bin/python" "${extra[@]}" >/dev/null
    "$VENV/bin/cmake" --build "$BUILD" -j 2 >/dev/null
}

# pyautogui and pynput need an X display when they are imported.
with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s '-screen 0 1280x1024x24' "$@"
    fi
}

setup() {
    ensure_debian_packages
    ensure_venv
    build
}

job=${1:-}
[ $# -gt 0 ] && shift
case "$job" in
build)
    setup
    ;;
test)
    setup
    export QUORVANE_BUILD_LIB="$BUILD/lib"
    with_display "$VENV/bin/python" -m pytest "$ROOT/tests" "$@"
    ;;
demo)
    setup
    export QUORVANE_BUILD_LIB="$BUILD/lib"
    with_display "$VENV/bin/python" "$ROOT/demo.py" "$@"
    ;;
*)
    echo "usage: $0 {demo|test|build} [options]" >&2
    exit 2
    ;;
esac
