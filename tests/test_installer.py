"""The installer's three insertion operations: placement, errors, and the file left intact."""

import contextlib
import errno
import io
import locale
import os
import stat
import subprocess
import sys
import traceback
import types

import pytest

from leakcheck import assert_no_leak

OPERATIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
BODY = "a\nANCHOR\nb\nc\nd\ne\n"


@pytest.fixture(scope="module")
def installer():
    # Importing runs the installation against build/lib, which holds no UI files: keep its
    # lines out of the tests' output.
    with contextlib.redirect_stdout(io.StringIO()):
        import Add_strategy_Quorvane
    return Add_strategy_Quorvane


# The host's default text encoding: UTF-8 on Linux, the ANSI code page (cp1252) on Windows.
ENCODING = locale.getpreferredencoding(False)


def on_disk(text):
    """What the host's text mode writes for `text` on this platform."""
    return text.replace("\n", os.linesep).encode(ENCODING)


# (calls as (operation, block, anchor), content before, content after)
INSERTIONS = {
    "after line": ([("add_code_after_line", "\nX\n", "ANCHOR")], BODY, "a\nANCHOR\nX\nb\nc\nd\ne\n"),
    "after two lines": ([("add_code_after_two_lines", "\nX\n", "ANCHOR")], BODY, "a\nANCHOR\nb\n\nX\nb\nc\nd\ne\n"),
    "after three lines": (
        [("add_code_after_three_lines", "\nX\n", "ANCHOR")],
        BODY,
        "a\nANCHOR\nb\nc\nd\n\nX\nb\nc\nd\ne\n",
    ),
    "block without line ends": ([("add_code_after_line", "X", "ANCHOR")], "ANCHOR\nb\n", "ANCHORXb\n"),
    "anchor inside a line": ([("add_code_after_line", "\nX\n", "NCHO")], "ANCHOR\nb\n", "ANCHOR\nX\nb\n"),
    "only the first of three anchors": (
        [("add_code_after_two_lines", "\nX\n", "ANCHOR")],
        "ANCHOR 1\nANCHOR 2\nANCHOR 3\n",
        "ANCHOR 1\nANCHOR 2\n\nX\nANCHOR 2\nANCHOR 3\n",
    ),
    "last line without line end": ([("add_code_after_line", "\nX\n", "ANCHOR")], "a\nANCHOR", "a\nANCHOR\nX\n"),
    "last line, after line": ([("add_code_after_line", "\nX\n", "ANCHOR")], "a\nANCHOR\n", "a\nANCHOR\nX\n"),
    "last line, after two lines": (
        [("add_code_after_two_lines", "\nX\n", "ANCHOR")],
        "a\nANCHOR\n",
        "a\nANCHOR\n\nX\n",
    ),
    "last line, after three lines": (
        [("add_code_after_three_lines", "\nX\n", "ANCHOR")],
        "a\nANCHOR\n",
        "a\nANCHOR\n\nX\n",
    ),
    # Fewer than three lines after the anchor: those that are there are copied.
    "one line left, after three lines": (
        [("add_code_after_three_lines", "\nX\n", "ANCHOR")],
        "ANCHOR\nb\n",
        "ANCHOR\nb\n\nX\nb\n",
    ),
    "two lines left, after three lines": (
        [("add_code_after_three_lines", "X\n", "ANCHOR")],
        "ANCHOR\nb\nc",
        "ANCHOR\nb\ncX\nb\nc",
    ),
    # The page ends without a line end: the block's first line feed ends the last copied line.
    "no line end at the page's end, after three lines": (
        [("add_code_after_three_lines", "\nX\n", "ANCHOR")],
        "ANCHOR\nb\nc",
        "ANCHOR\nb\nc\nX\nb\nc",
    ),
    "no line end at the page's end, after two lines": (
        [("add_code_after_two_lines", "\nX\n", "ANCHOR")],
        "ANCHOR\nb",
        "ANCHOR\nb\nX\nb",
    ),
    "empty anchor matches the first line": ([("add_code_after_line", "\nX\n", "")], "a\nb\n", "a\nX\nb\n"),
    "indented call, not the definition": (
        [("add_code_after_line", "\nX();\n", "toggleFenlowOptions();")],
        "function toggleFenlowOptions() {\n  toggleFenlowOptions();\n}\n",
        "function toggleFenlowOptions() {\n  toggleFenlowOptions();\nX();\n}\n",
    ),
    "CR LF and lone CR read as line feeds": (
        [("add_code_after_line", "\nX\n", "ANCHOR")],
        "a\r\nANCHOR\r\nb\rc\r\n",
        "a\nANCHOR\nX\nb\nc\n",
    ),
    # Another block goes in front of the first one; the same block again changes nothing (below).
    "another block, after line": (
        [("add_code_after_line", "\nX\n", "ANCHOR"), ("add_code_after_line", "\nY\n", "ANCHOR")],
        "ANCHOR\nb\n",
        "ANCHOR\nY\nX\nb\n",
    ),
    "another block, after two lines": (
        [("add_code_after_two_lines", "\nX\n", "ANCHOR"), ("add_code_after_two_lines", "\nY\n", "ANCHOR")],
        "ANCHOR\nb\n",
        "ANCHOR\nb\n\nY\nb\n\nX\nb\n",
    ),
    "another block, after three lines": (
        [("add_code_after_three_lines", "\nX\n", "ANCHOR"), ("add_code_after_three_lines", "\nY\n", "ANCHOR")],
        "ANCHOR\nb\nc\nd\ne\n",
        "ANCHOR\nb\nc\nd\n\nY\nb\nc\nd\n\nX\nb\nc\nd\ne\n",
    ),
    "text beyond ASCII": ([("add_code_after_line", "\nÉ€\n", "ANCHOR")], "ä\nANCHOR\n", "ä\nANCHOR\nÉ€\n"),
    # The same block again goes in again, even where it already stands after the anchor: the
    # operations never look for it (only the installation does).
    "the same block again, after line": (
        [("add_code_after_line", "\nX\n", "ANCHOR")] * 2,
        "ANCHOR\nb\n",
        "ANCHOR\nX\nX\nb\n",
    ),
    "the same block again, after two lines": (
        [("add_code_after_two_lines", "\nX\n", "ANCHOR")] * 2,
        "ANCHOR\nb\n",
        "ANCHOR\nb\n\nX\nb\n\nX\nb\n",
    ),
    "a block already in place, after three lines": (
        [("add_code_after_three_lines", "\nX\n", "ANCHOR")],
        "ANCHOR\nb\nc\nd\n\nX\nb\nc\nd\ne\n",
        "ANCHOR\nb\nc\nd\n\nX\nb\nc\nd\n\nX\nb\nc\nd\ne\n",
    ),
    # Blocks that always stand after a copied line: a line feed, or nothing.
    "a line feed alone, after two lines": (
        [("add_code_after_two_lines", "\n", "ANCHOR")],
        "ANCHOR\nb\n",
        "ANCHOR\nb\n\nb\n",
    ),
    "a line feed alone, after line": ([("add_code_after_line", "\n", "ANCHOR")], "ANCHOR\nb\n", "ANCHOR\nb\n"),
    "an empty block, after line": ([("add_code_after_line", "", "ANCHOR")], "ANCHOR\nb\n", "ANCHORb\n"),
    "an empty block, after three lines": (
        [("add_code_after_three_lines", "", "ANCHOR")],
        "ANCHOR\nb\nc\nd\n",
        "ANCHOR\nb\nc\nd\nb\nc\nd\n",
    ),
}


@pytest.mark.parametrize("calls, before, after", INSERTIONS.values(), ids=INSERTIONS.keys())
def test_insertion(installer, tmp_path, capsys, calls, before, after):
    path = tmp_path / "page.txt"
    path.write_bytes(before.encode(ENCODING))
    for operation, block, anchor in calls:
        assert getattr(installer, operation)(str(path), block, anchor) is None
    assert path.read_bytes() == on_disk(after)
    assert capsys.readouterr().out == ""
    assert os.listdir(tmp_path) == ["page.txt"]


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize(
    "content, anchor",
    [
        ("", ""),  # an empty file has no line, not even for the empty anchor
        ("a\nanchor\nb\n", "ANCHOR"),  # case counts
        ("a\n  ANCHOR\n", "   ANCHOR"),  # every space counts
        ("a\r\nANCHOR\r\n", "ANCHOR\r"),  # line ends arrive as line feeds
    ],
)
def test_missing_anchor_leaves_the_file_untouched(installer, tmp_path, capsys, operation, content, anchor):
    path = tmp_path / "page.txt"
    path.write_bytes(content.encode())
    before = os.stat(path)
    getattr(installer, operation)(str(path), "\nX\n", anchor)
    assert capsys.readouterr().out == f"Target line '{anchor}' not found in file. Code not added.\n"
    after = os.stat(path)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert path.read_bytes() == content.encode()


def test_path_like_file_path(installer, tmp_path):
    path = tmp_path / "page.txt"
    path.write_text("ANCHOR\n")
    installer.add_code_after_line(path, "\nX\n", "ANCHOR")
    assert path.read_bytes() == on_disk("ANCHOR\nX\n")


def error_line(error):
    return f"An error occurred: {error}\n"


def host_error(action):
    """The host's own error of `action`, as the interpreter renders it."""
    try:
        action()
    except Exception as error:  # noqa: BLE001 - any error is what is rendered
        return error
    raise AssertionError("no error")


def test_missing_file_is_reported_and_not_created(installer, tmp_path, capsys):
    path = tmp_path / "missing.html"
    for operation in OPERATIONS:
        getattr(installer, operation)(str(path), "\nX\n", "ANCHOR")
    assert capsys.readouterr().out == error_line(f"[Errno 2] No such file or directory: {str(path)!r}") * 3
    assert os.listdir(tmp_path) == []


def test_undecodable_file_is_reported_and_left_alone(installer, tmp_path, capsys):
    path = tmp_path / "page.txt"
    # 0x81 is undecodable in UTF-8 and in cp1252 alike.
    path.write_bytes(b"ANCHOR\n\x81\xfe\x80\n")
    expected = host_error(lambda: open(path).readlines())
    installer.add_code_after_line(str(path), "\nX\n", "ANCHOR")
    assert capsys.readouterr().out == error_line(expected)
    assert path.read_bytes() == b"ANCHOR\n\x81\xfe\x80\n"


def test_anchor_that_is_not_a_string_is_reported(installer, tmp_path, capsys):
    path = tmp_path / "page.txt"
    path.write_text("ANCHOR\n")
    installer.add_code_after_line(str(path), "\nX\n", 7)
    assert capsys.readouterr().out == error_line("'in <string>' requires string as left operand, not int")
    assert path.read_text() == "ANCHOR\n"


# Failures while writing: the page keeps its bytes and nothing is left beside it.
WRITTEN = {
    "add_code_after_line": "a\nANCHOR\nX\nb\n",
    "add_code_after_two_lines": "a\nANCHOR\nb\n\nX\nb\n",
    "add_code_after_three_lines": "a\nANCHOR\nb\n\nX\nb\n",
}


def unencodable(installer, monkeypatch, page):
    # A lone surrogate: no default encoding holds it.
    block = "\nX\ud800\n"
    with open(os.devnull, "w") as text_mode:  # line ends translated before encoding, as the host writes
        return block, host_error(lambda: text_mode.write(block)), []


def write_fails_halfway(installer, monkeypatch, page):
    """The page's first write puts half its bytes on disk, then the disk is full: the error names
    the page."""
    real_open = open
    written = []

    class Halfway:
        def __init__(self, file):
            self.file = file

        def write(self, data):
            if not written:
                written.append(bytes(data))
                self.file.write(data[: len(data) // 2])
                self.file.flush()
                raise OSError(28, "No space left on device")
            return self.file.write(data)

        def __getattr__(self, name):
            return getattr(self.file, name)

    def host_open(file, mode="r", *args, **kwargs):
        opened = real_open(file, mode, *args, **kwargs)
        return Halfway(opened) if mode == "r+b" else opened

    monkeypatch.setattr(installer, "open", host_open, raising=False)
    return "\nX\n", f"[Errno 28] No space left on device: {str(page)!r}", written


@pytest.mark.parametrize("failure", [unencodable, write_fails_halfway])
@pytest.mark.parametrize("operation", OPERATIONS)
def test_failed_write_leaves_the_page_intact(installer, tmp_path, capsys, monkeypatch, failure, operation):
    path = tmp_path / "page.txt"
    path.write_bytes(b"a\nANCHOR\nb\n")
    block, message, written = failure(installer, monkeypatch, path)
    getattr(installer, operation)(str(path), block, "ANCHOR")
    assert capsys.readouterr().out == error_line(message)
    assert path.read_bytes() == b"a\nANCHOR\nb\n"
    assert os.listdir(tmp_path) == ["page.txt"]
    # The new content was encoded in full before the page was touched; the bytes past the old end
    # are written first.
    assert written in ([], [on_disk(WRITTEN[operation])[len(b"a\nANCHOR\nb\n") :]])


# The rewrite keeps the file: (prepare the page in `folder`, check it afterwards)
def symlinked(page, folder):
    target = folder / "real" / "index.html"
    target.parent.mkdir()
    target.write_bytes(page.read_bytes())
    page.unlink()
    page.symlink_to(target)
    return lambda: page.is_symlink() and target.read_bytes() == on_disk("a\nANCHOR\nX\nb\n")


def hard_linked(page, folder):
    other = folder / "other.html"
    os.link(page, other)
    return lambda: os.path.samefile(page, other) and other.read_bytes() == page.read_bytes()


def with_mode(mode):
    def prepare(page, folder):
        page.chmod(mode)
        return lambda: (page.stat().st_mode & 0o777) == mode

    prepare.__name__ = f"mode {mode:o}"
    return prepare


def owned_by_another(page, folder):
    if not hasattr(os, "chown") or os.geteuid() != 0:
        pytest.skip("only root gives a file another owner")
    os.chown(page, 4321, 4321)
    return lambda: (page.stat().st_uid, page.stat().st_gid) == (4321, 4321)


@pytest.mark.skipif(sys.platform == "win32", reason="symbolic links, mode bits and owners as POSIX has them")
@pytest.mark.parametrize("prepare", [symlinked, hard_linked, with_mode(0o640), with_mode(0o600), owned_by_another])
def test_rewrite_keeps_the_file_what_it_was(installer, tmp_path, capsys, prepare):
    page = tmp_path / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    check = prepare(page, tmp_path)
    inode = os.stat(page).st_ino
    installer.add_code_after_line(str(page), "\nX\n", "ANCHOR")
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == on_disk("a\nANCHOR\nX\nb\n")
    assert os.stat(page).st_ino == inode
    assert check()


def without_permission_override():
    """The command prefix under which root, too, meets the permission bits: setpriv (util-linux)
    drops the capabilities that let root pass them by."""
    if os.geteuid() != 0:
        return []
    prefix = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]
    try:
        subprocess.run([*prefix, "true"], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        pytest.skip("root cannot drop its permission override here (setpriv missing or not permitted)")
    return prefix


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="permission bits, and root made to meet them")
@pytest.mark.parametrize("refused", ["the page", "new files in the folder"])
def test_what_the_user_may_not_write(tmp_path, refused):
    folder = tmp_path / "ui"
    folder.mkdir()
    page = folder / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    (page if refused == "the page" else folder).chmod(0o444 if refused == "the page" else 0o555)
    try:
        completed = subprocess.run(
            [*without_permission_override(), sys.executable, "-c", INSERT_ONCE, str(page)],
            capture_output=True,
            text=True,
            timeout=60,
        )
    finally:
        folder.chmod(0o755)
    assert completed.returncode == 0, completed.stderr
    if refused == "the page":
        assert completed.stdout == error_line(f"[Errno 13] Permission denied: '{page}'")
        assert page.read_bytes() == b"a\nANCHOR\nb\n"
    else:
        assert completed.stdout == ""
        assert page.read_bytes() == on_disk("a\nANCHOR\nX\nb\n")
    assert os.listdir(folder) == ["index.html"]


# One insertion into the page named by the first argument, in a fresh interpreter.
INSERT_ONCE = """
import contextlib, io, sys
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Quorvane
Add_strategy_Quorvane.add_code_after_line(sys.argv[1], "\\nX\\n", "ANCHOR")
"""


def planted_file(beside):
    beside.write_text("somebody else's\n")
    return lambda: beside.read_text() == "somebody else's\n"


def planted_symlink(beside):
    victim = beside.parent.parent / "victim.txt"
    victim.write_text("not to be overwritten\n")
    beside.symlink_to(victim)
    return lambda: beside.is_symlink() and victim.read_text() == "not to be overwritten\n"


def planted_fifo(beside):
    os.mkfifo(beside)
    return lambda: stat.S_ISFIFO(os.lstat(beside).st_mode)


@pytest.mark.skipif(sys.platform == "win32", reason="symbolic links and FIFOs as POSIX has them")
@pytest.mark.parametrize("plant", [planted_file, planted_symlink, planted_fifo])
@pytest.mark.parametrize("name", ["index.html.tmp", "index.html.new", ".index.html.tmp"])
def test_names_beside_the_page_are_left_alone(tmp_path, plant, name):
    """Whatever lies beside the page, under names a rewrite might use, is neither followed,
    opened nor removed (a FIFO opened for writing would block the import for ever)."""
    folder = tmp_path / "ui"
    folder.mkdir()
    page = folder / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    intact = plant(folder / name)
    completed = subprocess.run(
        [sys.executable, "-c", INSERT_ONCE, str(page)], capture_output=True, text=True, timeout=60
    )
    assert (completed.returncode, completed.stdout) == (0, ""), completed.stderr
    assert page.read_bytes() == on_disk("a\nANCHOR\nX\nb\n")
    assert intact()
    assert sorted(os.listdir(folder)) == sorted(["index.html", name])


def fifo_page(page):
    os.mkfifo(page)


def folder_page(page):
    page.mkdir()


@pytest.mark.linux_only("FIFOs and folders opened as POSIX opens them")
@pytest.mark.parametrize("make", [fifo_page, folder_page])
def test_a_page_that_is_no_regular_file_is_refused_at_once(tmp_path, make):
    """A FIFO in the page's place (which a blocking open would wait on for ever) or a folder: one
    line, and the page left as it is."""
    page = tmp_path / "index.html"
    make(page)
    completed = subprocess.run(
        [sys.executable, "-c", INSERT_ONCE, str(page)], capture_output=True, text=True, timeout=60
    )
    assert (completed.returncode, completed.stdout) == (0, error_line(f"not a regular file: {str(page)!r}"))
    assert os.listdir(tmp_path) == ["index.html"]


# One insertion into the page named by the first argument, in a fresh interpreter whose files may
# grow to no more than the second argument's bytes (the write past it fails with EFBIG).
INSERT_WITHIN_SIZE = """
import contextlib, io, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), int(sys.argv[2])))
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Quorvane
Add_strategy_Quorvane.add_code_after_line(sys.argv[1], "\\nX\\n", "ANCHOR")
"""


@pytest.mark.linux_only("a file size limit set with setrlimit")
@pytest.mark.parametrize("room", [0, 1])
def test_a_write_beyond_the_room_left_keeps_the_page_and_names_it(tmp_path, room):
    """The disk (here the size limit) takes no more than `room` bytes past the page's end."""
    page = tmp_path / "index.html"
    page.write_bytes(b"a\nANCHOR\nb\n")
    limit = len(b"a\nANCHOR\nb\n") + room
    completed = subprocess.run(
        [sys.executable, "-c", INSERT_WITHIN_SIZE, str(page), str(limit)], capture_output=True, text=True, timeout=60
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == error_line(f"[Errno {errno.EFBIG}] {os.strerror(errno.EFBIG)}: {str(page)!r}")
    assert page.read_bytes() == b"a\nANCHOR\nb\n"
    assert os.listdir(tmp_path) == ["index.html"]


# Installers in several processes at once, each inserting its own numbered blocks as soon as the
# starting file appears.
CONCURRENT = """
import contextlib, io, os, sys, time
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Quorvane
page, me, start = sys.argv[1:]
while not os.path.exists(start):
    time.sleep(0.001)
for k in range(30):
    Add_strategy_Quorvane.add_code_after_two_lines(page, f"\\n{me}-{k}\\n", "ANCHOR")
"""


def test_installers_at_once_leave_each_block_exactly_once(tmp_path):
    page = tmp_path / "page.txt"
    page.write_text("head\nANCHOR\ntail\n")
    start = tmp_path / "start"
    processes = [
        subprocess.Popen(
            [sys.executable, "-c", CONCURRENT, str(page), str(me), str(start)],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for me in range(4)
    ]
    start.touch()
    for process in processes:
        out, err = process.communicate(timeout=120)
        assert (process.returncode, out) == (0, ""), err
    content = page.read_text()
    for me in range(4):
        for k in range(30):
            assert content.count(f"\n{me}-{k}\n") == 1, (me, k)
    assert content.count("tail\n") == 1 + 4 * 30
    assert sorted(os.listdir(tmp_path)) == ["page.txt", "start"]


def test_a_process_that_dies_holding_the_lock_leaves_it_free(installer, tmp_path, capsys):
    page = tmp_path / "page.txt"
    page.write_bytes(b"a\nANCHOR\nb\n")
    dying = """
import contextlib, io, os, sys
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Quorvane
real_open = open
def host_open(file, mode="r", *args, **kwargs):
    if mode == "r+b":
        os._exit(3)          # locked, read, about to write
    return real_open(file, mode, *args, **kwargs)
Add_strategy_Quorvane.open = host_open
Add_strategy_Quorvane.add_code_after_line(sys.argv[1], "\\nX\\n", "ANCHOR")
"""
    completed = subprocess.run([sys.executable, "-c", dying, str(page)], capture_output=True, text=True, timeout=60)
    assert completed.returncode == 3, completed.stderr
    assert page.read_bytes() == b"a\nANCHOR\nb\n"
    installer.add_code_after_line(str(page), "\nX\n", "ANCHOR")
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == on_disk("a\nANCHOR\nX\nb\n")


class FakeLocks:
    """Stands in for msvcrt or fcntl: records each lock call with the handle's position."""

    LK_UNLCK, LK_LOCK, LOCK_EX, LOCK_UN = 0, 1, 2, 8

    def __init__(self, refusals):
        self.calls, self.refusals = [], list(refusals)

    def record(self, fd, mode, *size):
        self.calls.append((mode, *size, os.lseek(fd, 0, os.SEEK_CUR)))
        if self.refusals:
            raise self.refusals.pop(0)

    locking = flock = record


LOCK_AT = 0x7FFFFFF0

# (the host's os.name, the lock module, refusals of the first calls, the calls, output)
LOCKS = {
    "Windows": ("nt", "msvcrt", [], [(1, 1, LOCK_AT), (0, 1, LOCK_AT)], ""),
    "Windows, ten seconds held elsewhere": (
        "nt",
        "msvcrt",
        [OSError(errno.EDEADLOCK, "Resource deadlock avoided")] * 2,
        [(1, 1, LOCK_AT)] * 3 + [(0, 1, LOCK_AT)],
        "",
    ),
    "Windows, held elsewhere, other runtimes' EACCES or errno 0": (
        "nt",
        "msvcrt",
        [OSError(errno.EACCES, "Permission denied"), OSError(0, "Error")],
        [(1, 1, LOCK_AT)] * 3 + [(0, 1, LOCK_AT)],
        "",
    ),
    "POSIX": ("posix", "fcntl", [], [(2, 0), (8, 0)], ""),
    "POSIX, no locks on this file system": (
        "posix",
        "fcntl",
        [OSError(errno.ENOLCK, "No locks available")],
        [(2, 0)],
        "",
    ),
    "Windows, not an OSError": ("nt", "msvcrt", [ValueError("bad")], [(1, 1, LOCK_AT)], "An error occurred: bad\n"),
}


@pytest.mark.parametrize("os_name, module, refusals, calls, output", LOCKS.values(), ids=LOCKS.keys())
def test_lock_of_the_hosts_platform(installer, tmp_path, capsys, monkeypatch, os_name, module, refusals, calls, output):
    page = tmp_path / "page.txt"
    page.write_bytes(b"ANCHOR\n")
    locks = FakeLocks(refusals)
    monkeypatch.setitem(sys.modules, module, locks)
    monkeypatch.setattr(installer, "os", types.SimpleNamespace(name=os_name))
    installer.add_code_after_line(str(page), "\nX\n", "ANCHOR")
    assert capsys.readouterr().out == output
    assert locks.calls == calls
    assert page.read_bytes() == (b"ANCHOR\n" if output else on_disk("ANCHOR\nX\n"))


# Host code run by the walk shrinks the list that readlines() returned: (lines, which line's `in`
# test empties the list behind it, output, content written)
SHRINKING = {
    "at the anchor": ("ANCHOR", 0, "", "ANCHOR\n\nX\n"),
    "before the anchor": ("a", 0, "Target line 'ANCHOR' not found in file. Code not added.\n", None),
    "after the anchor": ("ANCHOR", 2, "", "ANCHOR\nb\n\nX\nb\nc\n"),
}


@pytest.mark.parametrize("first, at, output, written", SHRINKING.values(), ids=SHRINKING.keys())
def test_walk_survives_host_code_that_shrinks_the_lines(tmp_path, first, at, output, written):
    page = tmp_path / "page.txt"
    page.write_bytes(b"untouched\n")
    completed = subprocess.run(
        [sys.executable, "-c", SHRINKING_HOST, str(page), first, str(at)], capture_output=True, text=True, timeout=60
    )
    assert (completed.returncode, completed.stdout) == (0, output), completed.stderr
    assert page.read_bytes() == (on_disk(written) if written else b"untouched\n")


# The host's `open` hands the walk lines whose `in` test runs host code. The lines live only in
# the list, so shrinking it frees them.
SHRINKING_HOST = """
import contextlib, gc, io, sys
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Quorvane
path, first, at = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = []

class Line(str):
    def __contains__(self, item):
        if self.shrinks:
            del lines[at + 1:]
            gc.collect()
            [bytearray(64) for _ in range(1000)]
        return str.__contains__(self, item)

def line(text):
    made = Line(text)
    made.shrinks = False
    return made

class Page:
    def readlines(self):
        lines[:] = [line(first + "\\n"), line("b\\n"), line("c\\n")] + [line(f"{k}\\n") for k in range(200)]
        lines[at].shrinks = True
        return lines

    def close(self):
        pass

real_open = open
Add_strategy_Quorvane.open = lambda file, mode="r", **kwargs: Page() if mode == "r" else real_open(file, mode, **kwargs)
Add_strategy_Quorvane.add_code_after_two_lines(path, "\\nX\\n", "ANCHOR")
"""


def count_text(name, given):
    return f"{name}() takes exactly 3 positional arguments ({given} given)"


@pytest.mark.parametrize("name", OPERATIONS)
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, lambda name: count_text(name, 0)),
        (("p", "c"), {}, lambda name: count_text(name, 2)),
        (("p", "c", "t", "x"), {}, lambda name: count_text(name, 4)),
        (("p",), {"target_line": "t"}, lambda name: count_text(name, 1)),
        (
            ("p", "c", "t"),
            {"file_path": "p"},
            lambda name: f"{name}() got multiple values for keyword argument 'file_path'",
        ),
        (("p", "c", "t"), {"anchor": "t"}, lambda name: f"{name}() got an unexpected keyword argument 'anchor'"),
    ],
)
def test_argument_errors(installer, tmp_path, capsys, name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(installer, name)(*args, **kwargs)
    assert str(caught.value) == message(name)
    assert traceback.extract_tb(caught.value.__traceback__)[-1].name == f"Add_strategy_Quorvane.{name}"
    assert capsys.readouterr().out == ""


def test_arguments_by_keyword(installer, tmp_path):
    path = tmp_path / "page.txt"
    path.write_text("ANCHOR\nb\n")
    installer.add_code_after_two_lines(target_line="ANCHOR", code_to_add="X\n", file_path=str(path))
    assert path.read_bytes() == on_disk("ANCHOR\nb\nX\nb\n")


def test_no_references_leak(installer, tmp_path):
    """Every path of the operations, repeated: the interpreter's allocated blocks stay level."""
    path = tmp_path / "page.txt"

    def every_path():
        path.write_text("a\nANCHOR\nb\nc\nd\n")
        installer.add_code_after_line(str(path), "\nX\n", "ANCHOR")
        installer.add_code_after_line(str(path), "\nX\n", "ANCHOR")  # in place: inserted again
        installer.add_code_after_three_lines(str(path), "\nX\n", "ANCHOR")
        installer.add_code_after_two_lines(str(path), "\nX\n", "absent")
        installer.add_code_after_two_lines(str(tmp_path / "missing"), "\nX\n", "ANCHOR")
        installer.add_code_after_line(str(path), "\nX\ud800\n", "ANCHOR")
        with pytest.raises(TypeError):
            installer.add_code_after_line(str(path))

    assert_no_leak(every_path, calls=300)
