"""Stand-in for the host's live graph: a Tk window drawing a session's balance spin by spin.

The window shows the balance curve, the starting balance, the goal and loss lines (when
`configure` was told the session's goal and loss limit), the stake of the coming spin and, once the
session is over, its outcome (`session_ended`, from the session's record). The same
picture is drawn with Pillow for `save_png`, so no PostScript converter is needed.
"""

import io
import math
import os
import sys
import tkinter as tk

from PIL import Image, ImageDraw, ImageFont, ImageTk

import confined

_DEFAULTS = {
    "goal": None,  # the session's goal (profit), for the goal line
    "max_loss": None,  # the session's loss limit, for the loss line
    "close_after": None,  # seconds after which `run` closes the window itself; None waits for the user
    "png_path": None,  # where `run` saves the graph as PNG before it hands over the window
    "headless": False,  # True: draw no window (the graph is still kept and can be saved)
    "currency": None,  # the currency of the amounts, named on the balance axis
}
_config = dict(_DEFAULTS)
windows = []  # every graph made in this process, latest last

WIDTH, HEIGHT = 760, 440
LEFT, TOP, RIGHT, BOTTOM = 70, 48, 120, 44
COLOURS = {
    "curve": "#1f5fbf",
    "start": "#777777",
    "goal": "#2e8b3e",
    "loss": "#c0392b",
    "stake": "#e08a00",
    "axis": "#333333",
    "grid": "#e4e4e4",
    "text": "#222222",
    "background": "#ffffff",
}
OUTCOME_COLOURS = {"Won": COLOURS["goal"], "Lost": COLOURS["loss"]}


def _number(name, value, least=None):
    if value is None:
        return
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number or None, not {type(value).__name__}")
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, not {value!r}")
    if least is not None and value < least:
        raise ValueError(f"{name} must not be below {least}, not {value!r}")


def _png_path(name, value):
    if value is None:
        return
    if not isinstance(value, (str, os.PathLike)) or not isinstance(os.fspath(value), str):
        raise TypeError(f"{name} must be a path or None, not {type(value).__name__}")
    if os.path.isdir(value):
        raise ValueError(f"{name} names a folder, not a file: {os.fspath(value)!r}")


# What each option must be, so that the graph can draw, close and save with it.
_CHECKS = {
    "goal": _number,
    "max_loss": _number,
    "close_after": lambda name, value: _number(name, value, least=0),
    "png_path": _png_path,
}


def configure(**options):
    """Sets the graph options (see _DEFAULTS) for the windows made from now on. Options the graph
    cannot work with are refused (TypeError or ValueError) and nothing changes."""
    unknown = set(options) - set(_DEFAULTS)
    if unknown:
        raise TypeError(f"unknown option(s): {', '.join(sorted(unknown))}")
    for name, value in options.items():
        if name in _CHECKS:
            _CHECKS[name](name, value)
    _config.update(options)
    return dict(_config)


def reset():
    _config.clear()
    _config.update(_DEFAULTS)


def pump():
    """Keeps every open window responsive (for waits that happen outside the graph's calls)."""
    for window in windows:
        window.keep_alive()


def session_ended(outcome):
    """Shows the outcome of the session on the latest graph (the host passes the record's outcome)."""
    if windows:
        windows[-1].outcome = outcome
        windows[-1].draw()


def amount_text(value):
    """An amount with two decimals, as money is shown."""
    return f"{value:.2f}"


def nice_step(span, count):
    """A round step (1, 2 or 5 times a power of ten) giving about `count` intervals over `span`."""
    raw = span / count
    power = 10 ** len(str(int(raw))) / 10 if raw >= 1 else 1.0
    while power > raw:
        power /= 10
    for factor in (1, 2, 5, 10):
        if power * factor >= raw:
            return power * factor
    return power * 10


def layout(
    strategy,
    spins,
    balances,
    stake,
    initial_balance,
    goal,
    max_loss,
    width=WIDTH,
    height=HEIGHT,
    *,
    currency=None,
    outcome=None,
):
    """The picture as shapes: ("line", points, colour, width, dashed), ("text", x, y, text, colour, anchor)
    and ("dot", x, y, radius, colour), in drawing order. `currency` names the balance axis; `outcome`
    is shown once the session is over."""
    levels = {"start": initial_balance}
    if goal is not None:
        levels["goal"] = initial_balance + goal
    if max_loss is not None:
        levels["loss"] = initial_balance - max_loss
    last_x, last_y = (spins[-1], balances[-1]) if spins and balances else (0, initial_balance)
    ys = [*balances, *levels.values(), last_y - (stake or 0)]
    low, high = min(ys), max(ys)
    pad = (high - low) * 0.06 or 1
    low, high = low - pad, high + pad
    x_max = max(10, last_x + 1)
    plot_w, plot_h = width - LEFT - RIGHT, height - TOP - BOTTOM

    def px(x):
        return LEFT + plot_w * x / x_max

    def py(y):
        return TOP + plot_h * (high - y) / (high - low)

    shapes = []
    step = nice_step(high - low, 6)
    tick = step * -(-low // step)
    while tick <= high:
        shapes.append(("line", [(LEFT, py(tick)), (LEFT + plot_w, py(tick))], COLOURS["grid"], 1, False))
        shapes.append(("text", LEFT - 6, py(tick), amount_text(round(tick, 2)), COLOURS["text"], "e"))
        tick += step
    x_step = max(1, int(nice_step(x_max, 8)))
    for x in range(0, int(x_max) + 1, x_step):
        shapes.append(("text", px(x), TOP + plot_h + 6, str(x), COLOURS["text"], "n"))
    shapes.append(
        ("line", [(LEFT, TOP), (LEFT, TOP + plot_h), (LEFT + plot_w, TOP + plot_h)], COLOURS["axis"], 1, False)
    )
    shapes.append(("text", LEFT + plot_w / 2, height - 6, "spin", COLOURS["text"], "s"))
    shapes.append(("text", LEFT, TOP - 14, f"balance ({currency})" if currency else "balance", COLOURS["text"], "w"))
    for name, level in levels.items():
        label = {"start": "start", "goal": "goal", "loss": "loss limit"}[name]
        shapes.append(("line", [(LEFT, py(level)), (LEFT + plot_w, py(level))], COLOURS[name], 1, True))
        shapes.append(
            ("text", LEFT + plot_w + 6, py(level), f"{label} {amount_text(round(level, 2))}", COLOURS[name], "w")
        )
    points = [(px(x), py(y)) for x, y in zip(spins, balances)]
    if len(points) > 1:
        shapes.append(("line", points, COLOURS["curve"], 2, False))
    shapes.extend(("dot", x, y, 2.5, COLOURS["curve"]) for x, y in points)
    if stake:
        shapes.append(
            ("line", [(px(last_x), py(last_y)), (px(last_x), py(last_y - stake))], COLOURS["stake"], 4, False)
        )
    status = f"spin {last_x}   balance {amount_text(last_y)}   "
    if stake:
        status += f"next stake {amount_text(stake)}"
    else:
        status += f"session over: {outcome}" if outcome else "session over"
    shapes.append(("text", LEFT, 14, f"{strategy}: balance by spin", COLOURS["text"], "w"))
    colour = COLOURS["stake"] if stake else OUTCOME_COLOURS.get(outcome, COLOURS["text"])
    shapes.append(("text", width - 10, 14, status, colour, "e"))
    return shapes


_PIL_ALIGN = {"e": (1, 0.5), "w": (0, 0.5), "n": (0.5, 0), "s": (0.5, 1), "center": (0.5, 0.5)}


def _font():
    try:
        return ImageFont.load_default(size=12)
    except TypeError:  # a Pillow without FreeType
        return ImageFont.load_default()


def render_png(shapes, path, width=WIDTH, height=HEIGHT):
    image = Image.new("RGB", (width, height), COLOURS["background"])
    draw = ImageDraw.Draw(image)
    font = _font()
    for shape in shapes:
        kind = shape[0]
        if kind == "line":
            _, points, colour, line_width, dashed = shape
            if dashed:
                for (x0, y0), (x1, y1) in zip(points, points[1:]):
                    length = max(abs(x1 - x0), abs(y1 - y0))
                    for start in range(0, int(length), 10):
                        a, b = start / length, min(start + 6, length) / length
                        draw.line(
                            [(x0 + (x1 - x0) * a, y0 + (y1 - y0) * a), (x0 + (x1 - x0) * b, y0 + (y1 - y0) * b)],
                            fill=colour,
                            width=line_width,
                        )
            else:
                draw.line(points, fill=colour, width=line_width, joint="curve")
        elif kind == "dot":
            _, x, y, radius, colour = shape
            draw.ellipse([x - radius, y - radius, x + radius, y + radius], fill=colour)
        else:
            _, x, y, text, colour, anchor = shape
            left, top, right, bottom = draw.textbbox((0, 0), text, font=font)
            fx, fy = _PIL_ALIGN[anchor]
            draw.text((x - (right - left) * fx, y - (bottom - top) * fy - top), text, fill=colour, font=font)
    picture = io.BytesIO()
    image.save(picture, "PNG")
    confined.write(path, picture.getvalue())  # whole, through no link; its folder made if missing
    return path


class StatScope:
    """The live graph window of one session."""

    def __init__(self, title, strategy, icon, initial_balance):
        self.title, self.strategy = title, strategy
        self.initial_balance = initial_balance
        self.goal, self.max_loss = _config["goal"], _config["max_loss"]
        self.spins, self.balances, self.stake = [0], [initial_balance], 0
        self.updates = 0
        self.outcome = None
        self.saved = None
        self.root = self.canvas = self._icon = None
        windows.append(self)
        if _config["headless"]:
            return
        try:
            self.root = tk.Tk()
        except tk.TclError as error:
            print(f"[Stat_Scope] no window ({error}); the graph is kept and saved only", file=sys.stderr)
            return
        self.root.title(f"{title} - {strategy}")
        self.root.resizable(False, False)
        self.root.protocol("WM_DELETE_WINDOW", self.close)
        self._set_icon(icon)
        self.canvas = tk.Canvas(
            self.root, width=WIDTH, height=HEIGHT, background=COLOURS["background"], highlightthickness=0
        )
        self.canvas.pack()
        self.draw()

    def _set_icon(self, icon):
        if not os.path.isfile(icon):
            return  # the host's icon lies beside the host; without it the window keeps Tk's
        try:
            self._icon = ImageTk.PhotoImage(Image.open(icon), master=self.root)
            self.root.iconphoto(True, self._icon)
        except (OSError, tk.TclError):
            self._icon = None

    @property
    def is_open(self):
        return self.root is not None

    def shapes(self):
        return layout(
            self.strategy,
            self.spins,
            self.balances,
            self.stake,
            self.initial_balance,
            self.goal,
            self.max_loss,
            currency=_config["currency"],
            outcome=self.outcome,
        )

    def update_graph(self, strategy, spins, balances, stake):
        # The caller goes on changing its lists: keep copies.
        self.strategy, self.spins, self.balances, self.stake = strategy, list(spins), list(balances), stake
        self.updates += 1
        self.draw()

    def draw(self):
        if not self.is_open:
            return
        try:
            self._draw_on_canvas()
        except tk.TclError:  # the window was destroyed behind our back
            self.root = None

    def _draw_on_canvas(self):
        self.canvas.delete("all")
        for shape in self.shapes():
            kind = shape[0]
            if kind == "line":
                _, points, colour, line_width, dashed = shape
                self.canvas.create_line(
                    *[c for point in points for c in point],
                    fill=colour,
                    width=line_width,
                    dash=(6, 4) if dashed else None,
                )
            elif kind == "dot":
                _, x, y, radius, colour = shape
                self.canvas.create_oval(x - radius, y - radius, x + radius, y + radius, fill=colour, outline=colour)
            else:
                _, x, y, text, colour, anchor = shape
                self.canvas.create_text(x, y, text=text, fill=colour, anchor=anchor, font=("TkDefaultFont", 9))

    def keep_alive(self):
        if self.is_open:
            try:
                self.root.update()
            except tk.TclError:
                self.root = None

    def save_png(self, path):
        self.saved = render_png(self.shapes(), path)
        return self.saved

    def run(self):
        """Hands control to the window until it is closed (by the user, or after close_after seconds)."""
        if _config["png_path"]:
            self.save_png(_config["png_path"])
        if not self.is_open:
            return
        if _config["close_after"] is not None:
            self.root.after(int(_config["close_after"] * 1000), self.close)
        self.root.mainloop()
        self.close()

    def close(self):
        if self.root is not None:
            root, self.root = self.root, None
            try:
                root.destroy()
            except tk.TclError:
                pass
