"""The installer's three insertion operations: placement, errors, and the file left intact."""

import contextlib
import gc
import io
import locale
import os
import sys
import traceback

import pytest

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
    "second call, after line": (
        [("add_code_after_line", "\nX\n", "ANCHOR"), ("add_code_after_line", "\nY\n", "ANCHOR")],
        "ANCHOR\nb\n",
        "ANCHOR\nY\nX\nb\n",
    ),
    "second call, after two lines": (
        [("add_code_after_two_lines", "\nX\n", "ANCHOR")] * 2,
        "ANCHOR\nb\n",
        "ANCHOR\nb\n\nX\nb\n\nX\nb\n",
    ),
    "second call, after three lines": (
        [("add_code_after_three_lines", "\nX\n", "ANCHOR")] * 2,
        "ANCHOR\nb\nc\nd\ne\n",
        "ANCHOR\nb\nc\nd\n\nX\nb\nc\nd\n\nX\nb\nc\nd\ne\n",
    ),
    "text beyond ASCII": ([("add_code_after_line", "\nÉ€\n", "ANCHOR")], "ä\nANCHOR\n", "ä\nANCHOR\nÉ€\n"),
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


# Failures while writing: the original keeps its content and nothing else is left beside it.
WRITTEN = {
    "add_code_after_line": "a\nANCHOR\nX\nb\n",
    "add_code_after_two_lines": "a\nANCHOR\nb\n\nX\nb\n",
    "add_code_after_three_lines": "a\nANCHOR\nb\n\nX\nb\n",
}


def unencodable(path, monkeypatch):
    # A lone surrogate: no default encoding holds it.
    block = "\nX\ud800\n"
    with open(os.devnull, "w") as text_mode:  # line ends translated before encoding, as the host writes
        return block, host_error(lambda: text_mode.write(block))


def temporary_path_is_a_folder(path, monkeypatch):
    os.mkdir(f"{path}.tmp")
    # The host's own error of opening a folder for writing (EISDIR on Linux, EACCES on Windows).
    return "\nX\n", host_error(lambda: open(f"{path}.tmp", "w"))


def replace_refused(path, monkeypatch):
    def refuse(source, target):
        replaced.append(open(source).read())
        raise PermissionError(13, "Permission denied", str(target))

    replaced = []
    monkeypatch.setattr(os, "replace", refuse)
    return "\nX\n", f"[Errno 13] Permission denied: {str(path)!r}", replaced


@pytest.mark.parametrize("failure", [unencodable, temporary_path_is_a_folder, replace_refused])
@pytest.mark.parametrize("operation", OPERATIONS)
def test_failed_write_leaves_the_original_intact(installer, tmp_path, capsys, monkeypatch, failure, operation):
    path = tmp_path / "page.txt"
    path.write_bytes(b"a\nANCHOR\nb\n")
    block, message, *replaced = failure(path, monkeypatch)
    getattr(installer, operation)(str(path), block, "ANCHOR")
    assert capsys.readouterr().out == error_line(message)
    assert path.read_bytes() == b"a\nANCHOR\nb\n"
    expected = ["page.txt", "page.txt.tmp"] if failure is temporary_path_is_a_folder else ["page.txt"]
    assert sorted(os.listdir(tmp_path)) == expected
    if replaced:
        # The new content was complete before it was to take the original's place.
        assert replaced[0] == [WRITTEN[operation]]


def test_a_stale_temporary_file_is_overwritten(installer, tmp_path):
    path = tmp_path / "page.txt"
    path.write_text("ANCHOR\n")
    (tmp_path / "page.txt.tmp").write_text("left over from an interrupted run\n" * 100)
    installer.add_code_after_line(str(path), "\nX\n", "ANCHOR")
    assert path.read_bytes() == on_disk("ANCHOR\nX\n")
    assert os.listdir(tmp_path) == ["page.txt"]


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

    def every_path(times):
        with contextlib.redirect_stdout(io.StringIO()):
            for _ in range(times):
                path.write_text("a\nANCHOR\nb\nc\nd\n")
                installer.add_code_after_line(str(path), "\nX\n", "ANCHOR")
                installer.add_code_after_three_lines(str(path), "\nX\n", "ANCHOR")
                installer.add_code_after_two_lines(str(path), "\nX\n", "absent")
                installer.add_code_after_two_lines(str(tmp_path / "missing"), "\nX\n", "ANCHOR")
                installer.add_code_after_line(str(path), "\nX\ud800\n", "ANCHOR")
                with pytest.raises(TypeError):
                    installer.add_code_after_line(str(path))

    every_path(20)
    gc.collect()
    before = sys.getallocatedblocks()
    every_path(300)
    gc.collect()
    assert sys.getallocatedblocks() - before < 100
