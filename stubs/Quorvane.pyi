"""The Quorvane strategy engine, an extension module of the host's Python 3.12.

`Quorvane_Strategy` plays one live session on the casino table through the host's automation
module; `Quorvane_Simulator` plays one simulated session; `Quorvane_Percentage` estimates the
share of sessions that reach the goal; `Quorvane_Optimal_Base_Unit` picks the best of the host's
base units for a table. Every roulette bet loses the house edge on average, so no setting has a
positive expected result.
"""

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

type _Number = int | float

tk = _tkinter

# Bound at load: the host's modules and the packages the engine imports, typed loosely so that a
# checker needs no stubs of the host or of the packages.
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

report_sender_address: str | None
"""The sender of the session report, set by the host after import; absent, None or "" skips the report."""

def read_data_from_file(file_path: FileDescriptorOrPath, /) -> Any:
    """The JSON value of the file, or None for an empty file."""

def process_data(data: Any, /) -> tuple[Any, Any, Any]:
    """The settings (range, switch, mode) of a saved form: each value as the form wrote it, None when absent."""

@overload
def ceil_to_nearest_13(value: _Number, precision: int) -> int:
    """`value` rounded up to a whole multiple of `precision`, then to two decimals.

    An integer for an integer step, a float for a float step; ValueError for a zero step.
    """

@overload
def ceil_to_nearest_13(value: _Number, precision: float) -> float:
    """`value` rounded up to a whole multiple of `precision`, then to two decimals.

    An integer for an integer step, a float for a float step; ValueError for a zero step.
    """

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
) -> None:
    """Plays one live session on the casino table and returns once it has ended.

    `number` is 0 (the settings come from the host's saved form) or the settings list
    [option, switch, mode]. The session plays until it reaches its goal or its loss limit, then
    records the session and sends its report to `to_addr` from `report_sender_address`.
    """

def Quorvane_Simulator(
    base_unit: _Number, initial_balance: _Number, goal: _Number, max_loss: _Number
) -> Literal["yes", "no"]:
    """Plays one simulated session: "yes" when it reached its goal, "no" when it reached its loss limit."""

def Quorvane_Percentage(base_unit: _Number, initial_balance: _Number, goal: _Number, max_loss: _Number) -> float:
    """The percentage of 10000 simulated sessions that reach the goal, drawn from the host's `random`."""

def Quorvane_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: _Number, goal: _Number, max_loss: _Number
) -> tuple[_Number, float]:
    """The host's base unit for the table whose sessions reach the goal most often, with its percentage.

    The first such unit on a tie; a unit above the balance, the goal or the loss limit scores 0.
    """
