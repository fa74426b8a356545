"""The demo's own virtual X display, for a Linux machine without one: an Xvfb server that only the
demo's processes can reach and that ends with the demo.

- Locked: the server takes a fresh random MIT-MAGIC-COOKIE-1 from a private XAUTHORITY file
  (mode 0600, in a folder of mode 0700); a client without the cookie is refused. `xauth` writes the
  file, reading the cookie from its standard input, so that it never shows in a process list.
- Ended with the demo: `stop` ends the server and removes the folder; a demo that dies without
  running it (SIGKILL, a crash) takes the server along, which the kernel sends SIGTERM when the
  demo's thread that started it ends (PR_SET_PDEATHSIG). The server runs in a session of its own,
  so that Ctrl+C in the terminal reaches only the demo, which then ends the server itself. The
  folder is locked while its demo lives; the next start removes any folder left unlocked (its demo
  killed outright).
- Never waited for in vain: a server that gives no display number within START_SECONDS is ended
  and the demo stops with one line (Unstarted); so does a DISPLAY whose server takes the connection
  and does not answer within ANSWER_SECONDS (`unanswered`), where an X client would wait for ever.
"""

import ctypes
import os
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
from dataclasses import dataclass

SCREEN = "1280x1024x24"
# Where the cookie is filed until the server has chosen its display number: a host name that no
# client looks up (removed once the display's own entry is in).
PLACEHOLDER = "quorvane-demo.invalid/unix:0"
PR_SET_PDEATHSIG = 1
# The cookie folders: made under a name of their own, locked, then given the name the next start
# looks for.
PREFIX = "quorvane-display-"
# How long the server may take to give its display number, and an X server to answer a connection.
START_SECONDS = 10
ANSWER_SECONDS = 5
# An X client's first request: byte order, protocol 11.0, no authorization.
SETUP_REQUEST = b"l\0\x0b\0\0\0\0\0\0\0\0\0"


class Unstarted(Exception):
    """The display did not start (one line)."""


def needed():
    """True where the demo starts a display of its own: Linux without a DISPLAY."""
    return sys.platform.startswith("linux") and not os.environ.get("DISPLAY")


@dataclass
class Display:
    name: str  # ":N"
    authority: str  # the XAUTHORITY file holding the cookie
    server: subprocess.Popen
    folder: str  # the private folder of the file
    lock: int  # a descriptor of the folder, locked while the demo lives

    def environment(self):
        """What a client needs to connect: DISPLAY and XAUTHORITY."""
        return {"DISPLAY": self.name, "XAUTHORITY": self.authority}

    def stop(self):
        """Ends the server and removes the cookie's folder, also when a second signal interrupts the
        wait for the server's end."""
        try:
            if self.server.poll() is None:
                self.server.terminate()
            self.server.wait()
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
            os.close(self.lock)


def _locked_folder():
    """A new private folder for the cookie, locked (its descriptor) and named for the sweep."""
    import fcntl  # POSIX's; the display is Linux's

    made = tempfile.mkdtemp(prefix="." + PREFIX + "new-")
    folder = os.path.join(os.path.dirname(made), PREFIX + os.path.basename(made).removeprefix("." + PREFIX + "new-"))
    lock = None
    try:
        lock = os.open(made, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.rename(made, folder)
    except BaseException:
        shutil.rmtree(made, ignore_errors=True)
        if lock is not None:
            os.close(lock)
        raise
    return folder, lock


def sweep(where=None):
    """Removes the user's cookie folders that no living demo holds (a demo killed outright)."""
    import fcntl

    where = where or tempfile.gettempdir()
    try:
        entries = list(os.scandir(where))
    except OSError:
        return
    for entry in entries:
        if not entry.name.startswith(PREFIX):
            continue
        try:
            descriptor = os.open(entry.path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:  # not a folder, a link, gone
            continue
        try:
            if os.fstat(descriptor).st_uid != os.geteuid():
                continue
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:  # held: its demo lives
                continue
            shutil.rmtree(entry.path, ignore_errors=True)
        finally:
            os.close(descriptor)


def _addresses(name):
    """Where an X client of the display `name` connects: (family, address) pairs; none for a form
    not known here."""
    match = re.fullmatch(r"(?:(?P<protocol>[a-z]+)/)?(?P<host>[^:/]*):(?P<number>[0-9]+)(?:\.[0-9]+)?", name or "")
    if not match:
        return []
    number = int(match["number"])
    if match["host"] in ("", "unix") or match["protocol"] == "unix":
        local = f"/tmp/.X11-unix/X{number}"
        abstract = [(socket.AF_UNIX, "\0" + local)] if sys.platform.startswith("linux") else []
        return [*abstract, (socket.AF_UNIX, local)]
    try:
        found = socket.getaddrinfo(match["host"], 6000 + number, type=socket.SOCK_STREAM)
    except OSError:
        return []
    return [(family, address) for family, _, _, _, address in found]


def unanswered(name, seconds=ANSWER_SECONDS):
    """Why the X server of the display `name` would keep a client waiting, in one line, or None: it
    takes the connection and gives no answer to a client's first request within `seconds`. A
    display that cannot be reached at all is left to the client, which says so at once."""
    for family, address in _addresses(name):
        with socket.socket(family, socket.SOCK_STREAM) as connection:
            connection.settimeout(seconds)
            try:
                connection.connect(address)
            except TimeoutError:
                return f"the X server of DISPLAY {name} does not answer (no connection in {seconds:g} s)"
            except OSError:
                continue
            try:
                connection.sendall(SETUP_REQUEST)
                connection.recv(1)
            except TimeoutError:
                return f"the X server of DISPLAY {name} does not answer (no reply in {seconds:g} s)"
            except OSError:
                pass
            return None
    return None


def _xauth(authority, command):
    subprocess.run(
        ["xauth", "-q", "-f", authority, "source", "-"],
        input=command + "\n",
        text=True,
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )


def _ends_with_this_thread():
    """A hook for the server's process, run between fork and exec: the kernel sends it SIGTERM when
    the calling thread ends; if that has already happened, it ends at once."""
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    parent = os.getpid()

    def hook():
        if prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0) != 0 or os.getppid() != parent:
            os._exit(1)

    return hook


def start():
    """Starts a locked virtual display where one is needed and Xvfb and xauth are at hand; the
    Display (the caller exports its environment and calls `stop`), or None."""
    if not needed() or shutil.which("Xvfb") is None or shutil.which("xauth") is None:
        return None
    sweep()
    folder, lock = _locked_folder()
    server = None
    try:
        authority = os.path.join(folder, "Xauthority")
        os.close(os.open(authority, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        cookie = secrets.token_hex(16)
        _xauth(authority, f"add {PLACEHOLDER} MIT-MAGIC-COOKIE-1 {cookie}")
        read_end, write_end = os.pipe()
        try:
            server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-auth", authority, "-screen", "0", SCREEN, "-nolisten", "tcp"],
                pass_fds=(write_end,),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,
                preexec_fn=_ends_with_this_thread(),
            )
        except BaseException:
            os.close(read_end)
            raise
        finally:
            os.close(write_end)
        number = _display_number(read_end)
        display = Display(f":{number}", authority, server, folder, lock)
        _xauth(authority, f"add {display.name} MIT-MAGIC-COOKIE-1 {cookie}")
        _xauth(authority, f"remove {PLACEHOLDER}")
        return display
    except BaseException as error:  # a signal's exit included: nothing of the display stays behind
        _abandon(server, folder)
        os.close(lock)
        if isinstance(error, (OSError, subprocess.SubprocessError)):
            return None  # as on a machine without Xvfb: the demo says in one line that it has no screen
        raise


def _display_number(read_end):
    """The number that Xvfb writes on its line (-displayfd), waited for up to START_SECONDS."""
    answer = b""
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while not answer.endswith(b"\n"):
            ready, _, _ = select.select([pipe], [], [], START_SECONDS)
            if not ready:
                raise Unstarted(f"the virtual display (Xvfb) gave no display number within {START_SECONDS} s")
            chunk = pipe.read(64)
            if not chunk:
                break
            answer += chunk
    number = answer.decode("ascii", "replace").strip()
    if not (number.isascii() and number.isdigit()):
        raise OSError(f"Xvfb gave no display number ({number!r})")
    return number


def _abandon(server, folder):
    if server is not None:
        server.kill()
        server.wait()
    shutil.rmtree(folder, ignore_errors=True)
