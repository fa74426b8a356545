"""The Quorvane strategy's UI installer.

Importing the module installs the strategy's choice, its two controls and its script into the
host's `index.html` and `scripts.js`, in the folder `base_path`. A block already in place is not
inserted again, so importing it at every start of the host leaves the files as the first import
did. Both files are changed or neither: a file that cannot be read, decoded or written leaves the
other as it was. A missing file or anchor is reported on the output stream, never raised.
"""

import os as os
import sys as sys

from _typeshed import StrOrBytesPath

code1: str
"""The strategy's choice in the page's strategy menu."""
code2: str
"""The strategy's controls in the page."""
code3: str
"""The call in the script that shows or hides the strategy's controls."""
code4: str
"""The script's function that shows or hides the strategy's controls."""

base_path: str
"""The folder of the host's UI files: `sys._MEIPASS` when the host sets it, else the module's own folder."""
file_path_html: str
"""The host's `index.html` in `base_path`."""
file_path_js: str
"""The host's `scripts.js` in `base_path`."""

def add_code_after_line(file_path: StrOrBytesPath, code_to_add: str, target_line: str) -> None:
    """Inserts `code_to_add` into the file right after the first line that holds `target_line`.

    The block goes in at every call, even where it already stands. A missing anchor or an error
    (a file that is not a regular file, a failed write, which leaves the file as it was) is
    printed, never raised.
    """

def add_code_after_two_lines(file_path: StrOrBytesPath, code_to_add: str, target_line: str) -> None:
    """Inserts `code_to_add` after the first line that holds `target_line`, behind a copy of the line that follows it.

    The block goes in at every call, even where it already stands. A missing anchor or an error
    (a file that is not a regular file, a failed write, which leaves the file as it was) is
    printed, never raised.
    """

def add_code_after_three_lines(file_path: StrOrBytesPath, code_to_add: str, target_line: str) -> None:
    """Inserts `code_to_add` after the first line that holds `target_line`, behind copies of the three lines that follow it.

    The block goes in at every call, even where it already stands. A missing anchor or an error
    (a file that is not a regular file, a failed write, which leaves the file as it was) is
    printed, never raised.
    """
