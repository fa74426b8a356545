"""Stand-in for the host's table automation module, playing on a simulated table.

Every operation the strategy engine calls acts on a `casino_table.Table`: the clicks put chips on
its bet slip, the double button doubles the slip, the wheel spins on the table's clock and the
table pays the slip and keeps the player's account. The session's record, balance series and
report are written as files under a data folder (see `configure`); nothing goes over a network.
The data folder is held open from the first write after `configure`, and each file is written
whole through it without following a link (confined).
"""

import csv
import io
import math
import os
import random
from datetime import datetime
from email.message import EmailMessage
from email.utils import formatdate

import casino_table
import confined
from casino_table import TABLES, chip_split, chips_for, doubling_plan, to_cents

RECORD_FIELDS = (
    "date",
    "casino",
    "strategy",
    "base_unit",
    "initial_balance",
    "goal",
    "final_balance",
    "outcome",
    "duration",
)

_DEFAULTS = {
    "seed": None,  # the wheel's seed; None for an unpredictable wheel
    "data_dir": None,  # None: %APPDATA%/Harbenko_Roulette/Spinwright, else ./spinwright-data
    "bet_seconds": 1.5,  # betting window of a round
    "spin_seconds": 0.5,  # from "no more bets" to the winning number
    "warp": True,  # the table skips its own waits (the engine's pauses still take their time); False: real time
    "account": 1000,  # the player's account at each table, in the currency
    "light_polls": 0,  # how many times `is_light` answers true before the table fills up
    "on_wait": None,  # called about every 50 ms while the table waits (e.g. to keep a window alive)
    "verbose": True,  # print the spoken message
    "on_record": None,  # called with each session record once it is saved (e.g. to show the outcome)
}
_config = dict(_DEFAULTS)
_tables = {}
spoken = []  # every message spoken, in order
outputs = {}  # the latest file written of each kind: "record", "balances", "report"
records = []  # the session records saved since `configure`, as passed
_series = None  # (path, name in the data folder, spins) between the two save_balance calls of a session
_stamps = 0
_data_folder = None  # the data folder (a confined.Folder), held open from the first write after `configure`


def _number(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, not {value!r}")
    return value


def _seconds(name, value):
    if not _number(name, value) > 0:
        raise ValueError(f"{name} must be positive, not {value!r}")


def _count(name, value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{name} must not be negative, not {value!r}")


def _account(name, value):
    if to_cents(value) < 0:
        raise ValueError(f"{name} must not be negative, not {value!r}")


def _folder(name, value):
    if value is None:
        return
    if not isinstance(value, (str, os.PathLike)) or not isinstance(os.fspath(value), str):
        raise TypeError(f"{name} must be a path, not {type(value).__name__}")
    if os.path.exists(value) and not os.path.isdir(value):
        raise ValueError(f"{name} names a file, not a folder: {os.fspath(value)!r}")


def _callback(name, value):
    if value is not None and not callable(value):
        raise TypeError(f"{name} must be callable or None, not {type(value).__name__}")


# What each option must be, so that the table can play with it; a check raises on a bad value.
_CHECKS = {
    "seed": lambda name, value: random.Random(value),  # the wheel's own seed rules
    "data_dir": _folder,
    "bet_seconds": _seconds,
    "spin_seconds": _seconds,
    "account": _account,
    "light_polls": _count,
    "on_wait": _callback,
}


def configure(**options):
    """Sets the table's options (see _DEFAULTS) and opens every table afresh. Options the table
    cannot play with are refused (TypeError or ValueError) and nothing changes."""
    global _series, _data_folder
    unknown = set(options) - set(_DEFAULTS)
    if unknown:
        raise TypeError(f"unknown option(s): {', '.join(sorted(unknown))}")
    for name, value in options.items():
        if name in _CHECKS:
            _CHECKS[name](name, value)
    _config.update(options)
    _tables.clear()
    spoken.clear()
    outputs.clear()
    records.clear()
    _series = None
    if _data_folder is not None:
        _data_folder.close()
        _data_folder = None
    return dict(_config)


def reset():
    """Back to the default options, every table afresh."""
    _config.clear()
    configure(**_DEFAULTS)


def table_state(casino, table):
    """The simulated table that the operations on (casino, table) act on; a table name not in
    TABLES is a standard table."""
    key = (casino, table)
    if key not in _tables:
        _tables[key] = casino_table.Table(
            name=table,
            spec=TABLES.get(table, casino_table.STANDARD) if isinstance(table, str) else casino_table.STANDARD,
            clock=casino_table.Clock(_config["warp"], _config["on_wait"]),
            rng=random.Random(_config["seed"]),
            account=to_cents(_config["account"]),
            bet_seconds=_config["bet_seconds"],
            spin_seconds=_config["spin_seconds"],
            light_polls=_config["light_polls"],
        )
    return _tables[key]


def account(casino, table):
    """The player's account at the table, in the currency (exact to the cent)."""
    return table_state(casino, table).account / 100


def data_dir():
    if _config["data_dir"] is not None:
        return os.fspath(_config["data_dir"])
    appdata = os.getenv("APPDATA")
    if appdata:
        return os.path.join(appdata, "Harbenko_Roulette", "Spinwright")
    return os.path.join(os.getcwd(), "spinwright-data")


# The table.


def max_bets(casino, table):
    return list(table_state(casino, table).spec.limits)


def la_partage_tables():
    return [name for name, spec in TABLES.items() if spec.la_partage]


def get_base_units(casino, table, currency):
    return list(table_state(casino, table).spec.base_units)


def is_light(casino, table):
    return table_state(casino, table).is_light()


def mute(casino, table):
    table_state(casino, table).muted = True


def speak_message():
    message = "The table is quiet. Waiting for more players before betting."
    spoken.append(message)
    if _config["verbose"]:
        print(f"[Spinwright says] {message}")


def can_I_bet(casino, table):
    """True once the table takes bets: at once in an open window, else when the next one opens."""
    table_state(casino, table).wait_for_bets()
    return True


def bet_time_closed(casino, table):
    """True once the betting window has closed, waiting for it if need be."""
    table_state(casino, table).wait_for_close()
    return True


def result_check(casino, table, attempt):
    """The latest winning number on the table (waits for the first spin if there is none yet)."""
    return table_state(casino, table).last_number()


# Chips and clicks.


def find_best_combination(casino, table, currency, amount, version):
    """The fewest chips that make `amount` exactly: {chip: count}, placed in the order of items()."""
    split = chip_split(to_cents(amount), chips_for(currency))
    if split is None:
        raise ValueError(f"{amount!r} cannot be made with the {currency} chips")
    return dict(split)


def optimize_bet_placement(casino, table, currency, corners, amount, version):
    """A plan (bets, doubles) that puts amount / corners on each corner quicker, or "Old way"."""
    if corners not in (2, 4, 6):
        raise ValueError(f"corners must be 2, 4 or 6, not {corners!r}")
    per_corner, rest = divmod(to_cents(amount), corners)
    plan = None if rest else doubling_plan(corners, per_corner, chips_for(currency))
    return "Old way" if plan is None else plan


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    table_state(casino, table).select(chip, currency)


def click_on_first_half(casino, table):
    table_state(casino, table).place("low")


def click_on_second_half(casino, table):
    table_state(casino, table).place("high")


def click_on_square(casino, table, corner):
    casino_table.corner_numbers(corner)
    table_state(casino, table).place(corner)


def click_at_double(casino, table, initial_balance, version):
    table_state(casino, table).double()


# Records and reports.


def format_time(seconds):
    if isinstance(seconds, bool) or not isinstance(seconds, int) or seconds < 0:
        raise ValueError(f"a duration must be whole seconds, not {seconds!r}")
    minutes, seconds = divmod(seconds, 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours:02d}:{minutes:02d}:{seconds:02d}"


def _data():
    """The data folder, made if missing and held open until the next `configure`."""
    global _data_folder
    if _data_folder is None:
        _data_folder = confined.open_folder(data_dir())
    return _data_folder


def _write_new(subfolder, suffix, data):
    """Writes `data` into a new file named by the time in `subfolder` of the data folder; its path
    and its name there. A name already taken (another run in the same second) takes the next count."""
    global _stamps
    while True:
        _stamps += 1
        name = f"{subfolder}/{datetime.now():%Y%m%d-%H%M%S}-{_stamps:03d}{suffix}"
        try:
            _data().write(name, data, new=True)
        except FileExistsError:
            continue
        return os.path.join(data_dir(), subfolder, name.rpartition("/")[2]), name


def _csv(header, rows):
    """The rows (and the header, if any) as CSV bytes."""
    text = io.StringIO(newline="")
    writer = csv.writer(text)
    if header:
        writer.writerow(header)
    writer.writerows(rows)
    return text.getvalue().encode("utf-8")


def save_balance(values):
    """Saves the spins (first call of a session), then the balances beside them (second call)."""
    global _series
    values = list(values)
    if _series is None:
        path, name = _write_new("balances", ".csv", _csv(["spin"], [[v] for v in values]))
        _series = (path, name, values)
    else:
        path, name, spins = _series
        if len(spins) != len(values):
            raise ValueError(f"{len(values)} balances for {len(spins)} spins")
        _data().write(name, _csv(["spin", "balance"], zip(spins, values)))
        _series = None
    outputs["balances"] = path


def save_data(record):
    """Appends the session record to sessions.csv in the data folder."""
    record = list(record)
    if len(record) != len(RECORD_FIELDS):
        raise ValueError(f"a session record has {len(RECORD_FIELDS)} fields, not {len(record)}")
    path = os.path.join(data_dir(), "sessions.csv")
    old = _data().read("sessions.csv") or b""
    _data().write("sessions.csv", old + _csv(None if old else RECORD_FIELDS, [record]))
    records.append(record)
    outputs["record"] = path
    if _config["on_record"] is not None:
        _config["on_record"](record)


def send_email(
    casino,
    table,
    to_addr,
    outcome,
    currency,
    base_unit,
    initial_balance,
    balance,
    goal,
    total_time,
    strategy,
    *,
    from_addr,
):
    """Writes the session report as an e-mail message (.eml) into the outbox folder."""
    if not isinstance(from_addr, str) or "@" not in from_addr:
        raise ValueError(f"the report needs a sender address, not {from_addr!r}")
    message = EmailMessage()
    message["From"] = from_addr
    message["To"] = to_addr
    message["Date"] = formatdate(localtime=True)
    message["Subject"] = f"{strategy} session at {casino}: {outcome}"
    message.set_content(
        "\n".join(
            [
                f"Strategy: {strategy}",
                f"Casino: {casino}",
                f"Table: {table}",
                f"Outcome: {outcome}",
                f"Currency: {currency}",
                f"Base unit: {base_unit}",
                f"Starting balance: {initial_balance}",
                f"Final balance: {balance}",
                f"Goal: {goal}",
                f"Duration: {total_time}",
            ]
        )
        + "\n"
    )
    path, _ = _write_new("outbox", ".eml", bytes(message))
    outputs["report"] = path
