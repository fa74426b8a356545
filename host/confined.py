"""Files written inside a folder held open, so that no link planted on the way is ever followed.

A held folder (`hold`) is opened once and kept as a descriptor; every file under it is opened
relative to that descriptor, each folder on the way opened without following a link (O_NOFOLLOW,
O_DIRECTORY), so a link put in place of any folder or file at any moment is refused, not followed.
A file is written whole to a temporary name beside it and renamed into place: a failed write (a
full disk) leaves the old file as it was, and the error names the file that could not be written.
A rewritten file keeps its permissions; a link, a FIFO, a folder or a file with other names (hard
links) where a file is written is refused.

Where the platform has no descriptor-relative calls (Windows), a held folder is kept by its path
and each part of the way is checked not to be a link or a junction just before the write.
"""

import errno
import os
import secrets
import stat
from pathlib import PurePath

NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
DIRECTORY = getattr(os, "O_DIRECTORY", 0)
BINARY = getattr(os, "O_BINARY", 0)
NONBLOCK = getattr(os, "O_NONBLOCK", 0)
# Descriptor-relative opening, making, renaming and removing, refusing links.
RELATIVE = bool(NOFOLLOW and DIRECTORY) and {os.open, os.mkdir, os.rename, os.stat, os.unlink} <= os.supports_dir_fd
REPARSE_POINT = getattr(stat, "FILE_ATTRIBUTE_REPARSE_POINT", 0x400)


def _error(error, path):
    """`error` as the OSError of the file `path`."""
    return OSError(error.errno, error.strerror or str(error), os.fspath(path))


def _is_link(status):
    return stat.S_ISLNK(status.st_mode) or bool(getattr(status, "st_file_attributes", 0) & REPARSE_POINT)


class Folder:
    """A folder held open: by its descriptor, or (without descriptor-relative calls) by its path."""

    def __init__(self, path, descriptor=None):
        self.path = os.path.abspath(path)
        self.descriptor = descriptor

    def close(self):
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None

    def stat(self):
        """The folder's status, of the very folder held."""
        return os.fstat(self.descriptor) if self.descriptor is not None else os.stat(self.path)

    def _open_folder(self, parts, create):
        """A descriptor of the folder `parts` below this one (the caller closes it), each opened
        without following a link; made if missing and `create`. FileNotFoundError otherwise."""
        current = os.dup(self.descriptor)
        try:
            for part in parts:
                try:
                    below = os.open(part, os.O_RDONLY | DIRECTORY | NOFOLLOW, dir_fd=current)
                except FileNotFoundError:
                    if not create:
                        raise
                    try:
                        os.mkdir(part, 0o777, dir_fd=current)
                    except FileExistsError:  # made meanwhile: opened as it is
                        pass
                    below = os.open(part, os.O_RDONLY | DIRECTORY | NOFOLLOW, dir_fd=current)
                os.close(current)
                current = below
        except BaseException:
            os.close(current)
            raise
        return current

    def _checked_path(self, parts, create):
        """The path of the folder `parts` below this one, each part checked not to be a link."""
        path = self.path
        for part in ("", *parts):
            path = os.path.join(path, part) if part else path
            try:
                status = os.lstat(path)
            except FileNotFoundError:
                if not create:
                    raise
                os.mkdir(path)
                status = os.lstat(path)
            if _is_link(status):
                raise OSError(errno.ELOOP, "a link, which is not followed", path)
            if not stat.S_ISDIR(status.st_mode):
                raise NotADirectoryError(errno.ENOTDIR, "not a folder", path)
        return path

    def folder(self, relative):
        """The folder `relative` below this one, made if missing, held open."""
        parts = _parts(relative)
        path = os.path.join(self.path, *parts)
        try:
            if self.descriptor is None:
                return Folder(self._checked_path(parts, create=True))
            return Folder(path, self._open_folder(parts, create=True))
        except OSError as error:
            raise _error(error, path) from None

    def read(self, relative):
        """The bytes of the regular file `relative`, or None if there is none."""
        parts = _parts(relative)
        path = os.path.join(self.path, *parts)
        try:
            if self.descriptor is None:
                at, name = None, os.path.join(self._checked_path(parts[:-1], create=False), parts[-1])
                if os.path.lexists(name) and _is_link(os.lstat(name)):
                    raise OSError(errno.ELOOP, "a link, which is not followed", path)
            else:
                at, name = self._open_folder(parts[:-1], create=False), parts[-1]
            try:
                flags = os.O_RDONLY | NOFOLLOW | NONBLOCK | BINARY
                descriptor = os.open(name, flags) if at is None else os.open(name, flags, dir_fd=at)
            finally:
                if at is not None:
                    os.close(at)
            with open(descriptor, "rb") as file:
                if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                    raise OSError(errno.EINVAL, "not a regular file", path)
                return file.read()
        except FileNotFoundError:
            return None
        except OSError as error:
            raise _error(error, path) from None

    def write(self, relative, data, *, new=False):
        """Writes `data` (text as UTF-8, or bytes) into the file `relative`, its folders made if
        missing; with new=True the file must not exist yet. Whole or not at all."""
        parts = _parts(relative)
        path = os.path.join(self.path, *parts)
        if isinstance(data, str):
            data = data.encode("utf-8")
        try:
            if self.descriptor is None:
                _write_by_path(self._checked_path(parts[:-1], create=True), parts[-1], data, new)
            else:
                at = self._open_folder(parts[:-1], create=True)
                try:
                    _write_at(at, parts[-1], data, new)
                finally:
                    os.close(at)
        except OSError as error:
            raise _error(error, path) from None


def _parts(relative):
    """The names of the path `relative`, which must lie inside the folder."""
    parts = [part for part in PurePath(os.path.normpath(relative)).parts if part != "."]
    if not parts or ".." in parts or os.path.isabs(relative) or PurePath(relative).drive:
        raise ValueError(f"a path inside the folder is needed, not {relative!r}")
    return parts


def _status(name, at):
    """The status of `name` (not through a link), or None."""
    try:
        return os.stat(name, dir_fd=at, follow_symlinks=False) if at is not None else os.lstat(name)
    except FileNotFoundError:
        return None


def _replaceable(status):
    """Refuses what may not be replaced by a file: anything but a regular file with one name."""
    if status is None:
        return
    if _is_link(status):
        raise OSError(errno.ELOOP, "a link, which is not followed")
    if not stat.S_ISREG(status.st_mode):
        raise OSError(errno.EEXIST, "not a regular file")
    if status.st_nlink > 1:
        raise OSError(errno.EMLINK, "has other names (hard links)")


def _fill(descriptor, data):
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view) :]
    os.fsync(descriptor)


def _keep_owner(descriptor, old):
    """Gives the new file the old one's owner and group where the system lets this process."""
    now = os.fstat(descriptor)
    if (now.st_uid, now.st_gid) != (old.st_uid, old.st_gid):
        try:
            os.fchown(descriptor, old.st_uid, old.st_gid)
        except PermissionError:
            pass  # only root gives a file away: it stays the writer's, in the writer's own folder


def _write_at(at, name, data, new):
    old = _status(name, at)
    if new and old is not None:
        raise FileExistsError(errno.EEXIST, "exists already")
    _replaceable(old)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | NOFOLLOW | BINARY
    # A new file is written in place (a failure removes it); an old one beside it, then renamed.
    temporary = name if new else f".{name}.{secrets.token_hex(4)}.tmp"
    descriptor = os.open(temporary, flags, 0o666, dir_fd=at)
    try:
        try:
            if old is not None:
                _keep_owner(descriptor, old)
                os.fchmod(descriptor, stat.S_IMODE(old.st_mode))
            _fill(descriptor, data)
        finally:
            os.close(descriptor)
        if not new:
            _replaceable(_status(name, at))
            os.rename(temporary, name, src_dir_fd=at, dst_dir_fd=at)
    except BaseException:
        try:
            os.unlink(temporary, dir_fd=at)
        except OSError:
            pass
        raise


def _write_by_path(folder, name, data, new):
    path = os.path.join(folder, name)
    old = _status(path, None)
    if new and old is not None:
        raise FileExistsError(errno.EEXIST, "exists already")
    _replaceable(old)
    temporary = path if new else os.path.join(folder, f".{name}.{secrets.token_hex(4)}.tmp")
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | BINARY, 0o666)
    try:
        try:
            _fill(descriptor, data)
        finally:
            os.close(descriptor)
        if old is not None:
            os.chmod(temporary, stat.S_IMODE(old.st_mode))
        if not new:
            _replaceable(_status(path, None))
            os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


# The folders held, by path (`hold`).
_held = {}


def _enclosing(path):
    """The held folder that `path` lies in (the deepest), and the path relative to it; or (None, None)."""
    best = None
    for root in _held:
        if path != root and os.path.commonpath([root, path]) == root:
            if best is None or len(root) > len(best):
                best = root
    return (None, None) if best is None else (_held[best], os.path.relpath(path, best))


def open_folder(path):
    """`path` as a Folder held open, made with its parents if missing: through a held folder that
    holds it (no link followed below that one), else by its path (the links of the path as named
    followed, the folder itself not a link)."""
    path = os.path.abspath(path)
    if path in _held:
        return _held[path]
    enclosing, relative = _enclosing(path)
    if enclosing is not None:
        return enclosing.folder(relative)
    try:
        os.makedirs(path, exist_ok=True)
        if not RELATIVE:
            return Folder(path)
        return Folder(path, os.open(path, os.O_RDONLY | DIRECTORY | NOFOLLOW))
    except OSError as error:
        raise _error(error, path) from None


def hold(path):
    """Holds the folder `path` open (see open_folder) until `release`; returns it."""
    folder = open_folder(path)
    _held[folder.path] = folder
    return folder


def release(path):
    folder = _held.pop(os.path.abspath(path), None)
    if folder is not None:
        folder.close()


def _at(path):
    """The Folder that the file `path` is reached through, and its name there; the caller closes
    the Folder when it is not held."""
    path = os.path.abspath(path)
    enclosing, relative = _enclosing(path)
    if enclosing is not None:
        return enclosing, relative, False
    folder = open_folder(os.path.dirname(path))
    return folder, os.path.basename(path), folder.path not in _held


def write(path, data, *, new=False):
    """Writes the file `path` whole (see Folder.write), through the held folder that holds it."""
    folder, relative, opened = _at(path)
    try:
        folder.write(relative, data, new=new)
    finally:
        if opened:
            folder.close()


def read(path):
    """The bytes of the regular file `path` (see Folder.read), or None."""
    folder, relative, opened = _at(path)
    try:
        return folder.read(relative)
    finally:
        if opened:
            folder.close()
