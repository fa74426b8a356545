"""The demo's output folder (--output): which folder it may write into, and how it writes there.

The demo writes only into a folder of its own: a new one, an empty one, or one that an earlier run
marked with MARK. A folder that holds anything else is refused, so that no file of the user's is
overwritten or appended to. In its own folder the demo rewrites the files it wrote before (the
names in WRITTEN) and adds files named by the time under data/; anything else there is left alone.
Where it writes there must be a regular file or nothing: a link, a FIFO, a device or a folder in
the place of a file, or among the files named by the time, is refused before any work. The folder
must be the user's own, and neither it nor the folder it lies in writable by anyone else (a folder
in a sticky one such as /tmp is safe: no one else can move it); on Windows, whose permissions are
access lists, this is not checked. Once checked, the folder is held open for the whole run, and
every file of the demo and of the host's stand-ins under it is written through that descriptor
(confined, in host/): a link planted in the folder at any depth, at any moment, is never followed.
A run holds its folder (a lock on MARK) until it ends: a second run into the same folder is
refused, since the live session takes the settings form that the other run saved there.
"""

import errno
import os
import stat
from pathlib import Path

import confined

MARK = ".quorvane-demo"
MARK_TEXT = (
    "This folder holds the output of the Quorvane demo (demo/demo.py); each run rewrites the files it\n"
    "wrote here and adds new ones under data/. Anything else here is left alone.\n"
)
# What the demo writes under the folder, besides files named by the time in data/ (folders end in /).
WRITTEN = (
    MARK,
    "ui/",
    "ui/index.html",
    "ui/scripts.js",
    "appdata/",
    "appdata/Harbenko_Roulette/",
    "appdata/Harbenko_Roulette/form_data.txt",
    "report/",
    "report/index.html",
    "report/session.html",
    "report/figures.json",
    "report/success.png",
    "report/expected.png",
    "report/balances.png",
    "report/graph.png",
    "graph.png",
    "data/",
    "data/sessions.csv",
    "data/balances/",
    "data/outbox/",
)
# The folders where the demo adds files named by the time (data/balances/<time>-001.csv, ...).
ADDED = ("data/balances", "data/outbox")
KINDS = {
    stat.S_IFDIR: "a folder",
    stat.S_IFREG: "a file",
    stat.S_IFLNK: "a link",
    stat.S_IFIFO: "a FIFO",
    stat.S_IFSOCK: "a socket",
    stat.S_IFCHR: "a device",
    stat.S_IFBLK: "a device",
}


class Refused(Exception):
    """The folder is not the demo's to write into (one line, naming --output)."""


def shown(path):
    """The path as it was named, not through its links, relative to the current folder when inside it."""
    path = Path(os.path.abspath(path))
    here = Path(os.getcwd())
    return str(path.relative_to(here)) if path.is_relative_to(here) else str(path)


def unwritable(folder):
    """Why the demo may not write into `folder`, or None; creates nothing."""
    folder = Path(os.path.abspath(folder))
    try:
        return _unwritable(folder)
    except OSError as error:  # a name too long, a folder that may not be read, ...
        return f"--output: cannot use {shown(folder)}: {error.strerror or error}"


def _kind(path):
    """What is at `path` ("a file", "a link", ...), or None for nothing."""
    try:
        mode = os.lstat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):  # nothing there, or a file above it
        return None
    return KINDS.get(stat.S_IFMT(mode), "a special file")


def _unwritable(folder):
    if _kind(folder) == "a link":
        return f"--output: {shown(folder)} is a link; name the folder itself"
    existing = folder
    while _kind(existing) is None:
        existing = existing.parent
    if not existing.is_dir():
        return f"--output: {shown(existing)} is not a folder"
    if not os.access(existing, os.W_OK | os.X_OK):
        return f"--output: {shown(existing)} is not writable"
    if existing != folder:  # the demo makes the folders below it, its own
        return _not_private(existing, None, os.stat(existing))
    problem = _not_private(folder, os.stat(folder), os.stat(folder.parent))
    if problem:
        return problem
    names = os.listdir(folder)
    if names and MARK not in names:
        return (
            f"--output: {shown(folder)} holds files that the demo did not write (it has no {MARK}); "
            f"name a new or empty folder"
        )
    for name in WRITTEN:
        problem = _in_the_way(folder / name.rstrip("/"), "a folder" if name.endswith("/") else "a file")
        if problem:
            return problem
    for name in ADDED:  # the host's own writes there follow links and open FIFOs
        names = sorted(os.listdir(folder / name)) if _kind(folder / name) == "a folder" else []
        for problem in (_in_the_way(folder / name / entry, "a file") for entry in names):
            if problem:
                return problem
    return None


def _not_private(folder, status, parent):
    """Why another user could put a link in the place of `folder` or write into it, or None: it
    (`status`, None for a folder still to be made) is not the user's own or others may write into
    it, or its parent (`parent`) is another user's or others may write into it (unless sticky)."""
    if not hasattr(os, "geteuid"):  # Windows: access lists, not owners and modes
        return None
    user = os.geteuid()
    if status is not None:
        if status.st_uid != user:
            return (
                f"--output: {shown(folder)} is not yours (its owner is user {status.st_uid}); name a folder of your own"
            )
        if status.st_mode & 0o022:
            return f"--output: others can write into {shown(folder)}; name a folder that only you can write"
    where = folder.parent if status is not None else folder
    if parent.st_uid not in (user, 0):
        return f"--output: {shown(where)} is not yours (its owner is user {parent.st_uid}); name a folder of your own"
    if parent.st_mode & 0o022 and not parent.st_mode & stat.S_ISVTX:
        return f"--output: others can write into {shown(where)}; name a folder that only you can write"
    return None


def _in_the_way(path, wanted):
    """Why the demo may not write `wanted` ("a file", "a folder") at `path`, or None."""
    kind = _kind(path)
    if kind == "a link":
        return f"--output: {shown(path)} is a link; the demo does not write through links"
    if kind not in (None, wanted):
        return f"--output: {shown(path)} is in the way ({kind}, where the demo writes {wanted})"
    if kind == "a file" and os.lstat(path).st_nlink > 1:
        return f"--output: {shown(path)} has other names (hard links); the demo does not write through links"
    return None


def claim(folder):
    """Makes `folder` the demo's: creates it with its parents if need be and marks it. Refused if it
    is not the demo's to write into; OSError if it cannot be made."""
    folder = Path(os.path.abspath(folder))
    problem = unwritable(folder)
    if problem:
        raise Refused(problem)
    held = confined.hold(folder)
    try:
        # Again, now that the folder is there, and of the very folder held.
        problem = unwritable(folder)
        if not problem and held.descriptor is not None:
            problem = _not_private(folder, held.stat(), os.stat("..", dir_fd=held.descriptor))
        if problem:
            raise Refused(problem)
        if _kind(folder / MARK) is None:
            held.write(MARK, MARK_TEXT, new=True)
        if not _hold(folder / MARK, held):
            raise Refused(
                f"--output: {shown(folder)} is in use by another run of the demo; wait for it to end or name another "
                "folder"
            )
    except BaseException:
        confined.release(folder)
        raise


# The marks' handles that this process holds locked, by path (a lock ends with the process).
_held = {}
# Where Windows' byte lock lies: far beyond the mark's text.
WINDOWS_LOCK_OFFSET = 0x7FFFFFF0


def _hold(mark, held):
    """Locks the mark for this process, without waiting: False if another run holds it. A file
    system without locks leaves it unlocked."""
    if str(mark) in _held:
        return True
    # A lock held elsewhere; on Windows EACCES, EDEADLOCK, or errno 0 from Wine's runtime.
    busy = (errno.EACCES, errno.EDEADLOCK, 0) if os.name == "nt" else (errno.EAGAIN, errno.EWOULDBLOCK, errno.EACCES)
    flags = os.O_RDONLY | confined.NOFOLLOW | confined.NONBLOCK | confined.BINARY
    if held.descriptor is None:
        descriptor = os.open(mark, flags)
    else:
        descriptor = os.open(MARK, flags, dir_fd=held.descriptor)
    try:
        if os.name == "nt":
            import msvcrt

            os.lseek(descriptor, WINDOWS_LOCK_OFFSET, os.SEEK_SET)
            msvcrt.locking(descriptor, msvcrt.LK_NBLCK, 1)
        else:
            import fcntl

            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        os.close(descriptor)
        return error.errno not in busy
    _held[str(mark)] = descriptor
    return True


def write(path, data, *, new=False):
    """Writes `data` (text, or bytes as they are) into the regular file `path` in the held output
    folder, whole or not at all (confined.write): through no link, over no FIFO; with new=True the
    file must not exist. An OSError names the file."""
    confined.write(path, data, new=new)


def read(path):
    """The bytes of the regular file `path` in the held output folder (through no link), or None."""
    return confined.read(path)
