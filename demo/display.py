"""The demo's own virtual X display, for a Linux machine without one: an Xvfb server that only the
demo's processes can reach and that ends with the demo.

- Locked: the server takes a fresh random MIT-MAGIC-COOKIE-1 from a private XAUTHORITY file
  (mode 0600, in a folder of mode 0700); a client without the cookie is refused. `xauth` writes the
  file, reading the cookie from its standard input, so that it never shows in a process list.
- Ended with the demo: `stop` ends the server and removes the folder; a demo that dies without
  running it (SIGKILL, a crash) takes the server along, which the kernel sends SIGTERM when the
  demo's thread that started it ends (PR_SET_PDEATHSIG). The server runs in a session of its own,
  so that Ctrl+C in the terminal reaches only the demo, which then ends the server itself.
"""

import ctypes
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass

SCREEN = "1280x1024x24"
# Where the cookie is filed until the server has chosen its display number: a host name that no
# client looks up (removed once the display's own entry is in).
PLACEHOLDER = "quorvane-demo.invalid/unix:0"
PR_SET_PDEATHSIG = 1


def needed():
    """True where the demo starts a display of its own: Linux without a DISPLAY."""
    return sys.platform.startswith("linux") and not os.environ.get("DISPLAY")


@dataclass
class Display:
    name: str  # ":N"
    authority: str  # the XAUTHORITY file holding the cookie
    server: subprocess.Popen
    folder: str  # the private folder of the file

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
    folder = tempfile.mkdtemp(prefix="quorvane-display-")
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
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as answer:
            number = answer.readline().strip()
        if not number.isdigit():
            raise OSError(f"Xvfb gave no display number ({number!r})")
        display = Display(f":{number}", authority, server, folder)
        _xauth(authority, f"add {display.name} MIT-MAGIC-COOKIE-1 {cookie}")
        _xauth(authority, f"remove {PLACEHOLDER}")
        return display
    except BaseException as error:  # a signal's exit included: nothing of the display stays behind
        _abandon(server, folder)
        if isinstance(error, (OSError, subprocess.SubprocessError)):
            return None  # as on a machine without Xvfb: the demo says in one line that it has no screen
        raise


def _abandon(server, folder):
    if server is not None:
        server.kill()
        server.wait()
    shutil.rmtree(folder, ignore_errors=True)
