# Type stubs of the UI installer module Add_strategy_Quorvane. Importing the module installs the
# strategy's choice, controls and script into the host's index.html and scripts.js.
import os as os
import sys as sys

from _typeshed import StrOrBytesPath

# The four blocks inserted at import.
code1: str
code2: str
code3: str
code4: str

# The folder of the host's UI files (sys._MEIPASS when the host sets it) and the two files.
base_path: str
file_path_html: str
file_path_js: str

# Each inserts `code_to_add` after the first line holding `target_line`, after copying none, one
# or three of the lines that follow it; a missing anchor or an error is printed, never raised.
def add_code_after_line(file_path: StrOrBytesPath, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: StrOrBytesPath, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: StrOrBytesPath, code_to_add: str, target_line: str) -> None: ...
