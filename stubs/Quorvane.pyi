# Type stubs of the strategy engine module Quorvane (an extension module of the host's interpreter).
import json as json
import math as math
import os as os
import random as random
import re as re
import threading as threading
import time as time
import tkinter as _tkinter
from collections import Counter as Counter
from collections.abc import Sequence
from datetime import datetime as datetime
from decimal import Decimal as Decimal
from tkinter import messagebox as messagebox
from tkinter import simpledialog as simpledialog
from types import ModuleType
from typing import Any, Literal, overload

from _typeshed import FileDescriptorOrPath

# A host number: an unbounded integer or a double.
type _Number = int | float

tk = _tkinter

# Bound at load: the host's modules and the packages the engine imports. None is used by the
# exported functions except through the host modules; they are typed loosely so that a checker
# needs no stubs of the host or of the packages.
Spinwright: ModuleType
Harbenko_Roulette: ModuleType
Oddsbook: ModuleType
Stat_Scope: ModuleType
iio: ModuleType
pyautogui: ModuleType
np: ModuleType
Image: ModuleType
ImageTk: ModuleType
Button: Any
Controller: Any
Listener: Any

__test__: dict[str, Any]

# The sender of the session report, set by the host after import; absent, None or "" skips the report.
report_sender_address: str | None

# The JSON value of the file, or None for an empty file.
def read_data_from_file(file_path: FileDescriptorOrPath, /) -> Any: ...

# The settings triple (range, switch, mode) of a form: each value as the form wrote it, None when absent.
def process_data(data: Any, /) -> tuple[Any, Any, Any]: ...

# `value` rounded up to a whole multiple of `precision`, then to two decimals: an integer for an
# integer step, a float for a float step. ValueError for a zero step.
@overload
def ceil_to_nearest_13(value: _Number, precision: int) -> int: ...
@overload
def ceil_to_nearest_13(value: _Number, precision: float) -> float: ...

# One live session on the casino table; returns once it has ended. `number` is 0 (settings from
# the host's form file) or the settings list [option, switch, mode].
def Quorvane_Strategy(
    casino: str,
    table: Any,
    currency: Any,
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    number: Literal[0] | Sequence[Any],
    to_addr: str,
    version: Any,
    liveStats: object,
) -> None: ...

# One simulated session: "yes" when it reached its goal, "no" when it reached its loss limit.
def Quorvane_Simulator(
    base_unit: _Number, initial_balance: _Number, goal: _Number, max_loss: _Number
) -> Literal["yes", "no"]: ...

# The percentage of 10000 simulated sessions that reach the goal.
def Quorvane_Percentage(base_unit: _Number, initial_balance: _Number, goal: _Number, max_loss: _Number) -> float: ...

# The best of the host's base units for the table, with its percentage.
def Quorvane_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: _Number, goal: _Number, max_loss: _Number
) -> tuple[_Number, float]: ...
