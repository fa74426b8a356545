"""How the demo is stopped: Ctrl+C (SIGINT), SIGTERM, or SIGHUP when its terminal is closed.

Each raises `Interrupted`, a SystemExit: it unwinds the demo through its `finally` blocks (which
end the virtual display), and if nothing catches it, as during the imports, the process ends
quietly with 128 + the signal's number. A SystemExit, unlike a KeyboardInterrupt, also leaves a
Tk callback (which reports and swallows other exceptions) and so ends the graph's window loop.
"""

import signal

# SIGHUP does not exist on Windows.
SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))
# How often a waiting Tk loop wakes up, so that a signal's handler runs: Tk waits in C.
TICK_MS = 100


class Interrupted(SystemExit):
    def __init__(self, signum):
        super().__init__(128 + signum)
        self.signum = signum


def _interrupt(signum, frame):
    raise Interrupted(signum)


def install():
    """From now on each of the signals raises Interrupted. A signal ignored from the start (under
    nohup, in a background job) stays ignored. A file grown past the size limit (ulimit -f) is an
    error that names it, as a full disk is, not the end of the demo (SIGXFSZ ignored)."""
    for signum in SIGNALS:
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, _interrupt)
    if hasattr(signal, "SIGXFSZ"):
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def keep_responsive(root):
    """Wakes the Tk window's loop every TICK_MS while the window lives, so that Ctrl+C ends a loop
    that waits for the window to close."""

    def tick():
        root.after(TICK_MS, tick)

    root.after(TICK_MS, tick)
