"""Installing the strategy into the host's UI files when the installer is imported."""

import errno
import json
import os
import re
import shutil
import subprocess
import textwrap

import pytest

from conftest import BUILD_LIB, HOST, ROOT, run_python

# The four blocks, byte for byte.
CODE1 = "\n" + " " * 44 + '<option value="Quorvane">Quorvane</option>\n'
CODE2 = (
    "\n"
    + " " * 36
    + '<div id="quorvane_container" class="hidden">\n'
    + " " * 40
    + '<select id="option_menu_ER_your_range" name="option_menu_ER_your_range" >\n'
    + " " * 44
    + '<option value="" disabled selected>Select a range option:</option>\n'
    + " " * 44
    + '<option value="low">Low (1-18)</option>\n'
    + " " * 44
    + '<option value="high">High (19-36)</option>\n'
    + " " * 40
    + "</select>\n"
    + " " * 36
    + "</div>  \n"
    + "\n"
    + " " * 36
    + '<div id ="quorvane_switch_options" class="input-row hidden">\n'
    + " " * 40
    + '<div id="quorvane_switch_container">\n'
    + " " * 44
    + '<input type="number" id="option_menu_ER_your_switch" name="option_menu_ER_your_switch" '
    'placeholder="Switch after n losses" min="1">\n' + " " * 40 + "</div> \n"
)
CODE3 = "\ntoggleQuorvaneOptions();\n"
CODE4 = (
    "\n"
    "function toggleQuorvaneOptions() {\n"
    "    const strategyDropdown = document.getElementById('option_menu_strategy');\n"
    "    const EROptions = document.getElementById('quorvane_container');\n"
    "    const ERSwitchContainer = document.getElementById('quorvane_switch_options');\n"
    "    const ERSwitchInput = document.getElementById('option_menu_ER_your_switch'); \n"
    "\n"
    "    // MAIN STRATEGY CHANGE\n"
    "    strategyDropdown.addEventListener('change', function () {\n"
    '        const isER = this.value === "Quorvane";\n'
    "        EROptions.classList.toggle('hidden', !isER);\n"
    "        ERSwitchContainer.classList.toggle('hidden', !isER);\n"
    "        if (!isER) {\n"
    "            // Reset state\n"
    "            document.getElementById('option_menu_ER_your_range').selectedIndex = 0;\n"
    "            ERSwitchContainer.classList.add('hidden');\n"
    "            ERSwitchInput.value = '';    \n"
)
ANCHORS = [
    '<option value="Tessaline">Tessaline</option> ',
    " " * 40 + '<input type="number" id="morrowick_center_input" name="morrowick_center" '
    'placeholder="Your morrowick number" min="1" max="36">',
    "toggleFenlowOptions();",
    'morrowickInput.value = "";',
]
MISSING = [f"Target line '{anchor}' not found in file. Code not added." for anchor in ANCHORS]
SAMPLE_HTML = (HOST / "index.html").read_text()
SAMPLE_JS = (HOST / "scripts.js").read_text()


def by_hand(text, anchor, copied, block):
    """`text` after one insertion of `block` behind the anchor's line and `copied` lines after it."""
    lines = text.splitlines(keepends=True)
    at = next((i for i, line in enumerate(lines) if anchor in line), None)
    if at is None:
        return text
    following = lines[at + 1 : at + 1 + copied]
    head = lines[at].removesuffix("\n") if copied == 0 else lines[at]
    return "".join(lines[:at] + [head] + following + [block] + lines[at + 1 :])


def installed(html, js):
    """The two files after one installation."""
    html = by_hand(by_hand(html, ANCHORS[0], 0, CODE1), ANCHORS[1], 1, CODE2)
    js = by_hand(by_hand(js, ANCHORS[2], 0, CODE3), ANCHORS[3], 3, CODE4)
    return html, js


def on_disk(text):
    return text.replace("\n", os.linesep).encode()


class Host:
    """A folder holding a copy of the installer beside copies of the sample UI files."""

    def __init__(self, folder, html=SAMPLE_HTML, js=SAMPLE_JS):
        self.folder = folder
        folder.mkdir(exist_ok=True)
        (library,) = BUILD_LIB.glob("Add_strategy_Quorvane.*")
        shutil.copy(library, folder)
        for name, text in (("index.html", html), ("scripts.js", js)):
            if text is not None:
                (folder / name).write_bytes(text.encode())

    def files(self, folder=None):
        folder = folder or self.folder

        def content(path):
            if not path.exists():
                return None
            return path.read_bytes() if path.is_file() else "not a regular file"  # a FIFO is not read

        return tuple(content(folder / name) for name in ("index.html", "scripts.js"))

    def import_installer(self, before="", after=""):
        """Imports the installer in a fresh interpreter; returns its console lines."""
        code = f"import sys\nsys.path.insert(0, {str(self.folder)!r})\n{textwrap.dedent(before)}\n"
        code += "import Add_strategy_Quorvane\n"
        code += f"assert Add_strategy_Quorvane.__file__.startswith({str(self.folder)!r})\n"
        code += textwrap.dedent(after)
        return run_python(code).stdout.splitlines()


def test_the_sample_ui_holds_each_anchor_once():
    assert [SAMPLE_HTML.count(anchor) for anchor in ANCHORS[:2]] == [1, 1]
    assert [SAMPLE_JS.count(anchor) for anchor in ANCHORS[2:]] == [1, 1]


def test_installation_against_the_sample_ui(tmp_path):
    host = Host(tmp_path)
    output = host.import_installer(
        after="""
        import json, os
        m = Add_strategy_Quorvane
        names = [name for name in vars(m) if not name.startswith("__")]
        here = os.path.dirname(os.path.abspath(m.__file__))
        print(json.dumps([names, m.code1, m.code2, m.code3, m.code4, m.base_path, m.file_path_html,
                          m.file_path_js, here, m.os is os, m.sys is sys]))
    """
    )
    assert len(output) == 1, output  # nothing else is printed
    names, *blocks, base_path, html_path, js_path, here, same_os, same_sys = json.loads(output[0])
    assert names == [
        "os",
        "sys",
        "add_code_after_line",
        "add_code_after_two_lines",
        "add_code_after_three_lines",
        "code1",
        "code2",
        "code3",
        "code4",
        "base_path",
        "file_path_html",
        "file_path_js",
    ]
    assert blocks == [CODE1, CODE2, CODE3, CODE4]
    assert base_path == here == str(tmp_path)
    assert (html_path, js_path) == (os.path.join(here, "index.html"), os.path.join(here, "scripts.js"))
    assert same_os and same_sys

    html, js = installed(SAMPLE_HTML, SAMPLE_JS)
    assert host.files() == (on_disk(html), on_disk(js))
    # The choice lands right below the anchor's line, and the sibling's closing line occurs
    # before and after the controls.
    assert '<option value="Tessaline">Tessaline</option> \n' + CODE1[1:] in html
    assert ANCHORS[1] + "\n" + " " * 36 + "</div>\n" + CODE2 + " " * 36 + "</div>\n" in html


def test_second_import_changes_nothing_and_a_new_process_leaves_the_same_bytes(tmp_path):
    host = Host(tmp_path)
    assert (
        host.import_installer(
            after=f"""
        import importlib, os
        def files():
            return [open(os.path.join({str(tmp_path)!r}, name), "rb").read() for name in ("index.html", "scripts.js")]
        first, before = Add_strategy_Quorvane, files()
        del sys.modules["Add_strategy_Quorvane"]
        assert importlib.import_module("Add_strategy_Quorvane") is first
        import Add_strategy_Quorvane
        assert Add_strategy_Quorvane is first and files() == before
    """
        )
        == []
    )
    once = installed(SAMPLE_HTML, SAMPLE_JS)
    assert host.files() == tuple(map(on_disk, once))

    # A host that keeps its files imports the installer at every start: the blocks go in once.
    for _ in range(2):
        assert host.import_installer() == []
        assert host.files() == tuple(map(on_disk, once))


def test_the_package_pages_usage_installs_into_the_folder_it_names(tmp_path):
    """The usage of docs/pypi.md, run as it stands outside a frozen host (it once printed each
    file's error twice and went on)."""
    (code,) = re.findall(r"```python\n(.*?)```", (ROOT / "docs" / "pypi.md").read_text(), re.DOTALL)
    (folder,) = re.findall(r'sys\._MEIPASS = "(\w+)"', code)
    host = Host(tmp_path / folder)
    completed = run_python(code, cwd=tmp_path)
    lines = completed.stdout.splitlines()
    assert lines[:-1] == ["Please wait while calculating the probability ..."], completed.stdout
    assert 0 < float(lines[-1]) < 100
    assert host.files() == tuple(map(on_disk, installed(SAMPLE_HTML, SAMPLE_JS)))


def test_frozen_application_uses_its_bundle_folder(tmp_path):
    beside = Host(tmp_path / "beside")
    bundle = Host(tmp_path / "bundle")
    (bundle.folder / next(bundle.folder.glob("Add_strategy_Quorvane.*")).name).unlink()
    output = beside.import_installer(
        before=f"sys._MEIPASS = {str(bundle.folder)!r}",
        after="print(Add_strategy_Quorvane.base_path, Add_strategy_Quorvane.file_path_js)",
    )
    assert output == [f"{bundle.folder} {os.path.join(bundle.folder, 'scripts.js')}"]
    assert bundle.files() == tuple(map(on_disk, installed(SAMPLE_HTML, SAMPLE_JS)))
    assert beside.files() == (SAMPLE_HTML.encode(), SAMPLE_JS.encode())  # untouched, as written


@pytest.mark.parametrize(
    "html, js, lines",
    [
        ("<html>\n</html>\n", "// nothing here\n", MISSING),
        ("", "", MISSING),
        (SAMPLE_HTML, SAMPLE_JS.replace(ANCHORS[3], 'morrowickInput.value = "0";'), MISSING[3:]),
        (SAMPLE_HTML, SAMPLE_JS.replace(ANCHORS[2], "toggleFenlowOptions ();"), MISSING[2:3]),
    ],
    ids=["no anchors", "empty files", "no anchor 4", "no anchor 3"],
)
def test_missing_anchors(tmp_path, html, js, lines):
    host = Host(tmp_path, html, js)
    # A file without its anchors is left as it was written; the others are written anew, once.
    expected = [
        text.encode() if after == text else on_disk(after) for text, after in zip((html, js), installed(html, js))
    ]
    for _ in range(2):
        assert host.import_installer() == lines
        assert host.files() == tuple(expected)


def test_missing_files(tmp_path):
    host = Host(tmp_path, html=None, js=None)
    lines = host.import_installer()
    assert lines == [
        f"An error occurred: [Errno 2] No such file or directory: {str(tmp_path / name)!r}"
        for name in ("index.html", "index.html", "scripts.js", "scripts.js")
    ]
    assert host.files() == (None, None)
    # One page missing: the other is left as it was too, each insertion saying why.
    for present, missing in (("index.html", "scripts.js"), ("scripts.js", "index.html")):
        (tmp_path / present).write_bytes(SAMPLE_HTML.encode() if present == "index.html" else SAMPLE_JS.encode())
        (tmp_path / missing).unlink(missing_ok=True)
        before = host.files()
        assert host.import_installer() == not_installed(
            tmp_path, missing, f"[Errno 2] No such file or directory: {str(tmp_path / missing)!r}"
        )
        assert host.files() == before


def not_installed(folder, failed, error):
    """The console of an installation that changed neither page since page `failed` could not be:
    its insertions print `error`, the other page's say why they did not take place."""
    other = "scripts.js" if failed == "index.html" else "index.html"
    left = f"An error occurred: {str(folder / other)!r} left as it was, since {str(folder / failed)!r} could not be changed"
    lines = {failed: [f"An error occurred: {error}"] * 2, other: [left] * 2}
    return lines["index.html"] + lines["scripts.js"]


# The host's `open` refusing to open PAGE for writing.
REFUSING_OPEN = """
import builtins, os
real_open = builtins.open

def host_open(file, mode="r", *args, **kwargs):
    if "+" in mode and os.path.basename(file) == PAGE:
        raise PermissionError(13, "Permission denied", file)
    return real_open(file, mode, *args, **kwargs)

builtins.open = host_open
"""


def fifo(folder, name):
    (folder / name).unlink()
    os.mkfifo(folder / name)
    return "", "not a regular file: {path!r}"


def undecodable(folder, name):
    # 0x81 is undecodable in UTF-8 and in cp1252 alike.
    (folder / name).write_bytes((folder / name).read_bytes() + b"\x81\n")
    try:
        with open(folder / name) as page:  # the host's text mode, as the fresh interpreter has it
            page.readlines()
    except UnicodeDecodeError as error:
        return "", str(error)
    raise AssertionError("decoded")


def refused_for_writing(folder, name):
    return REFUSING_OPEN + f"PAGE = {name!r}", "[Errno 13] Permission denied: {path!r}"


@pytest.mark.parametrize("failed", ["index.html", "scripts.js"])
@pytest.mark.parametrize(
    "make",
    [pytest.param(fifo, marks=pytest.mark.linux_only("FIFOs as POSIX has them")), undecodable, refused_for_writing],
)
def test_a_page_that_cannot_be_changed_leaves_both_as_they_were(tmp_path, make, failed):
    """A page that cannot be read (a FIFO, refused without waiting for a writer), decoded or
    written: the other page keeps its bytes too, so no half of the UI goes in alone."""
    host = Host(tmp_path)
    before, error = make(tmp_path, failed)
    pages = host.files()
    expected = not_installed(tmp_path, failed, error.replace("{path!r}", repr(str(tmp_path / failed))))
    assert host.import_installer(before=before) == expected
    assert host.files() == pages


# ---- A full disk --------------------------------------------------------------------------------

# The host's `open`, whose handles opened for writing count their calls and fail call number
# FAIL_AT (a number, or a set of them) as a full disk does: a write puts half its bytes in the file
# first, a close closes.
FULL_DISK_OPEN = """
import builtins, json
real_open = builtins.open
steps = []

class Handle:
    def __init__(self, file):
        self.file = file
        self.number = opened[0]
        opened[0] += 1

    def __getattr__(self, name):
        value = getattr(self.file, name)
        if name not in ("read", "seek", "write", "truncate", "flush", "close"):
            return value

        def step(*args):
            steps.append(self.number)
            if len(steps) - 1 not in (FAIL_AT if isinstance(FAIL_AT, set) else {FAIL_AT}):
                return value(*args)
            if name == "write":
                self.file.write(args[0][: len(args[0]) // 2])
                self.file.flush()
            if name == "close":
                self.file.close()
            raise OSError(28, "No space left on device")

        return step

opened = [0]

def host_open(file, mode="r", *args, **kwargs):
    handle = real_open(file, mode, *args, **kwargs)
    return Handle(handle) if "+" in mode else handle

builtins.open = host_open
"""

INSERTIONS = [(ANCHORS[0], 0, CODE1), (ANCHORS[1], 1, CODE2), (ANCHORS[2], 0, CODE3), (ANCHORS[3], 3, CODE4)]


def installed_without(skipped):
    """The two files as written after an installation whose insertion `skipped` failed."""
    files = []
    for text, insertions in ((SAMPLE_HTML, (0, 1)), (SAMPLE_JS, (2, 3))):
        after = text
        for i in insertions:
            if i != skipped:
                after = by_hand(after, *INSERTIONS[i])
        files.append(on_disk(after) if after != text else text.encode())
    return tuple(files)


@pytest.mark.parametrize("missing", range(4))
def test_a_half_installed_ui_is_completed(tmp_path, missing):
    """A page that a failure left without one block (each insertion stands alone) gets that block
    at the next start, and the others stay once."""
    half = [text.decode() for text in installed_without(missing)]
    host = Host(tmp_path, *half)
    assert host.import_installer() == []
    assert host.files() == tuple(map(on_disk, installed(SAMPLE_HTML, SAMPLE_JS)))


def test_two_names_of_one_page_are_refused(tmp_path):
    """scripts.js a hard link to index.html: its lock would wait on the one the import holds."""
    host = Host(tmp_path, js=None)
    try:
        os.link(tmp_path / "index.html", tmp_path / "scripts.js")
    except OSError as error:
        pytest.skip(f"no hard link here: {error}")
    pages = host.files()
    html, js = (str(tmp_path / name) for name in ("index.html", "scripts.js"))
    assert host.import_installer() == not_installed(tmp_path, "scripts.js", f"{js!r} is the same file as {html!r}")
    assert host.files() == pages


def test_a_failure_at_any_step_of_a_rewrite_leaves_both_pages_as_they_were(tmp_path):
    # Each page is opened for writing once, index.html first; a page written before one that
    # fails gets its old bytes back through a further handle.
    host = Host(tmp_path / "clean")
    output = host.import_installer(before=FULL_DISK_OPEN + "FAIL_AT = None", after="print(json.dumps(steps))")
    steps = json.loads(output[-1])
    assert output[:-1] == [] and sorted(set(steps)) == [0, 1]
    for k, handle in enumerate(steps):
        host = Host(tmp_path / str(k))
        failed = ("index.html", "scripts.js")[handle]
        error = f"[Errno 28] No space left on device: {str(host.folder / failed)!r}"
        assert host.import_installer(before=FULL_DISK_OPEN + f"FAIL_AT = {k}") == not_installed(
            host.folder, failed, error
        ), k
        assert host.files() == (SAMPLE_HTML.encode(), SAMPLE_JS.encode()), k


def test_a_page_that_cannot_be_put_back_says_so(tmp_path):
    """scripts.js fails at its first step, and so does the first step of putting index.html's old
    bytes back: index.html's insertions report that error, not that the page was left alone."""
    host = Host(tmp_path / "clean")
    output = host.import_installer(before=FULL_DISK_OPEN + "FAIL_AT = None", after="print(json.dumps(steps))")
    js_first = json.loads(output[-1]).index(1)
    host = Host(tmp_path / "failing")
    # The failing step of scripts.js, its close, then the first step through a fresh handle.
    output = host.import_installer(
        before=FULL_DISK_OPEN + f"FAIL_AT = {{{js_first}, {js_first + 2}}}", after="print(json.dumps(steps))"
    )
    steps = json.loads(output[-1])
    assert steps[js_first + 2] == 2
    assert output[:-1] == [
        f"An error occurred: [Errno 28] No space left on device: {str(host.folder / name)!r}"
        for name in ("index.html", "index.html", "scripts.js", "scripts.js")
    ]
    assert host.files()[1] == SAMPLE_JS.encode()


@pytest.mark.linux_only("a small tmpfs mounted by root")
def test_on_a_full_file_system_both_pages_keep_their_bytes(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    disk = tmp_path / "disk"
    disk.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", str(disk)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"no tmpfs can be mounted here: {mounted.stderr.decode().strip()}")
    try:
        # Pages that end at a page boundary of memory: each insertion needs a page more.
        page_size = os.sysconf("SC_PAGE_SIZE")
        old = [(text + " " * (-len(text.encode()) % page_size)).encode() for text in (SAMPLE_HTML, SAMPLE_JS)]
        for name, content in zip(("index.html", "scripts.js"), old):
            (disk / name).write_bytes(content)
        with open(disk / "filler", "wb", buffering=0) as filler:
            with pytest.raises(OSError) as full:
                while True:
                    filler.write(bytes(page_size))
        assert full.value.errno == errno.ENOSPC
        host = Host(tmp_path / "installer", html=None, js=None)
        error = f"[Errno 28] No space left on device: {str(disk / 'index.html')!r}"
        assert host.import_installer(before=f"sys._MEIPASS = {str(disk)!r}") == not_installed(disk, "index.html", error)
        assert host.files(disk) == tuple(old)
    finally:
        subprocess.run(["umount", str(disk)], check=True)
