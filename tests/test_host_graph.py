"""The live graph behind the Stat_Scope stand-in: what it draws, the Tk window, the PNG."""

import os
import subprocess
import sys

import pytest
from PIL import Image

import Spinwright
import Stat_Scope

ICON = "assets/Spinwright_logo.ico"


@pytest.fixture
def graph_options():
    yield Stat_Scope.configure
    Stat_Scope.reset()


# (options, the error, its text): what the graph cannot draw, close or save with.
BAD_GRAPH_OPTIONS = {
    "unknown": ({"colour": "red"}, TypeError, "unknown option(s): colour"),
    "NaN close_after": ({"close_after": float("nan")}, ValueError, "close_after must be finite, not nan"),
    "endless close_after": ({"close_after": float("inf")}, ValueError, "close_after must be finite, not inf"),
    "negative close_after": ({"close_after": -1}, ValueError, "close_after must not be below 0, not -1"),
    "close_after as text": ({"close_after": "5"}, TypeError, "close_after must be a number or None, not str"),
    "NaN goal": ({"goal": float("nan")}, ValueError, "goal must be finite, not nan"),
    "max_loss as text": ({"max_loss": "50"}, TypeError, "max_loss must be a number or None, not str"),
    "png_path as a number": ({"png_path": 3}, TypeError, "png_path must be a path or None, not int"),
}


@pytest.mark.parametrize("options, error, message", BAD_GRAPH_OPTIONS.values(), ids=BAD_GRAPH_OPTIONS.keys())
def test_configure_refuses_what_the_graph_cannot_work_with(graph_options, options, error, message):
    before = graph_options()
    with pytest.raises(error) as caught:
        graph_options(headless=True, **options)
    assert str(caught.value) == message
    assert graph_options() == before


def test_configure_refuses_a_folder_as_png_path(graph_options, tmp_path):
    with pytest.raises(ValueError, match="png_path names a folder, not a file"):
        graph_options(png_path=tmp_path)
    graph_options(png_path=tmp_path / "graph.png", close_after=0, goal=10.5, max_loss=None)


def texts(shapes):
    return {shape[3]: shape for shape in shapes if shape[0] == "text"}


def level_y(shapes, label):
    return texts(shapes)[label][2]


def test_layout_places_levels_curve_and_stake_on_one_scale():
    shapes = Stat_Scope.layout("Quorvane", [0, 1, 2], [100, 95, 97.5], 5, 100, 20, 60)
    labels = texts(shapes)
    assert {"start 100.00", "goal 120.00", "loss limit 40.00", "spin 2   balance 97.50   next stake 5.00"} <= set(
        labels
    )
    assert "balance" in labels  # the balance axis, without a currency
    y_goal, y_start, y_loss = (level_y(shapes, text) for text in ("goal 120.00", "start 100.00", "loss limit 40.00"))
    per_unit = (y_start - y_goal) / 20
    assert y_loss - y_start == pytest.approx(60 * per_unit)
    curve = next(shape[1] for shape in shapes if shape[0] == "line" and shape[2] == Stat_Scope.COLOURS["curve"])
    assert [y for _, y in curve] == pytest.approx([y_start, y_start + 5 * per_unit, y_start + 2.5 * per_unit])
    assert curve[0][0] < curve[1][0] < curve[2][0]
    ((top, bottom),) = [shape[1] for shape in shapes if shape[0] == "line" and shape[2] == Stat_Scope.COLOURS["stake"]]
    assert top[1] == pytest.approx(curve[-1][1]) and bottom[1] - top[1] == pytest.approx(5 * per_unit)


def test_layout_without_goal_and_loss_and_at_the_end():
    shapes = Stat_Scope.layout("Quorvane", [0], [100], 0, 100, None, None)
    labels = set(texts(shapes))
    assert "start 100.00" in labels and not any(text.startswith(("goal", "loss")) for text in labels)
    assert "spin 0   balance 100.00   session over" in labels
    assert not any(shape[0] == "line" and shape[2] == Stat_Scope.COLOURS["stake"] for shape in shapes)


@pytest.mark.parametrize(
    "value, text", [(100, "100.00"), (100.0, "100.00"), (96.5, "96.50"), (0.1, "0.10"), (-3, "-3.00"), (2.675, "2.67")]
)
def test_amount_text(value, text):
    assert Stat_Scope.amount_text(value) == text


@pytest.mark.parametrize(
    "outcome, colour", [("Won", "goal"), ("Lost", "loss"), ("Tied", "text"), ("Table Limit", "text")]
)
def test_the_end_shows_the_outcome_and_the_axis_its_currency(graph_options, tmp_path, outcome, colour):
    graph_options(headless=True, currency="EUR", goal=10, max_loss=50)
    scope = Stat_Scope.StatScope("Live Stats", "Quorvane", ICON, 100)
    scope.update_graph("Quorvane", [0, 1, 2], [100, 97, 111.5], 0)
    assert "spin 2   balance 111.50   session over" in texts(scope.shapes())
    # The host shows the outcome once the session's record is saved.
    Spinwright.configure(on_record=lambda record: Stat_Scope.session_ended(record[7]), verbose=False, data_dir=tmp_path)
    try:
        Spinwright.save_data(["16/12/2026", "c", "Quorvane", 1, 100, 10, 111.5, outcome, "00:00:05"])
    finally:
        Spinwright.reset()
    labels = texts(scope.shapes())
    status = labels[f"spin 2   balance 111.50   session over: {outcome}"]
    assert status[4] == Stat_Scope.COLOURS[colour]
    assert "balance (EUR)" in labels and "goal 110.00" in labels


def line_colours(scope):
    canvas = scope.canvas
    return [canvas.itemcget(item, "fill") for item in canvas.find_all() if canvas.type(item) == "line"]


def canvas_texts(scope):
    canvas = scope.canvas
    return [canvas.itemcget(item, "text") for item in canvas.find_all() if canvas.type(item) == "text"]


def test_live_window_draws_keeps_alive_and_closes_itself(graph_options, tmp_path):
    png = tmp_path / "graph" / "live.png"
    graph_options(goal=20, max_loss=60, close_after=0.2, png_path=str(png))
    scope = Stat_Scope.StatScope("Live Stats", "Quorvane", ICON, 100)
    assert scope.is_open and scope.root.title() == "Live Stats - Quorvane"
    spins, balances = [0], [100]
    scope.update_graph("Quorvane", spins, balances, 1)
    spins.append(1)
    balances.append(101)  # the caller's lists go on changing
    assert (scope.spins, scope.balances) == ([0], [100])
    scope.keep_alive()
    stake_colour = Stat_Scope.COLOURS["stake"]
    assert stake_colour in line_colours(scope) and "next stake 1" in canvas_texts(scope)[-1]
    scope.update_graph("Quorvane", spins, balances, 0)
    assert stake_colour not in line_colours(scope) and "session over" in canvas_texts(scope)[-1]
    scope.run()
    assert not scope.is_open and scope.saved == str(png)
    with Image.open(png) as image:
        assert image.format == "PNG" and image.size == (Stat_Scope.WIDTH, Stat_Scope.HEIGHT)
        colours = {colour for _, colour in image.convert("RGB").getcolors(1 << 16)}
    for name in ("curve", "goal", "loss", "start"):
        assert tuple(int(Stat_Scope.COLOURS[name][i : i + 2], 16) for i in (1, 3, 5)) in colours
    # A window that is gone takes further calls quietly.
    scope.update_graph("Quorvane", [0, 1, 2], [100, 101, 99], 0)
    scope.keep_alive()
    scope.run()


@pytest.mark.parametrize("how", ["window manager", "destroyed"])
def test_window_closed_mid_session_takes_further_calls_quietly(graph_options, how):
    scope = Stat_Scope.StatScope("Live Stats", "Quorvane", ICON, 50)
    if how == "window manager":
        scope.root.tk.call(scope.root.protocol("WM_DELETE_WINDOW"))  # the user closes the window
    else:
        scope.root.destroy()
    scope.update_graph("Quorvane", [0, 1], [50, 49], 2)
    scope.keep_alive()
    scope.run()
    assert scope.updates == 1 and not scope.is_open and scope.balances == [50, 49]


@pytest.mark.parametrize("content", ["icon", "not an image", None])
def test_icon_is_used_when_it_can_be(graph_options, tmp_path, content):
    path = tmp_path / "logo.ico"
    if content == "icon":
        Image.new("RGB", (32, 32), "#1f5fbf").save(path)
    elif content:
        path.write_text(content)
    scope = Stat_Scope.StatScope("Live Stats", "Quorvane", str(path), 100)
    try:
        assert (scope._icon is not None) == (content == "icon")
    finally:
        scope.close()


def test_table_waits_keep_the_window_responsive(graph_options, tmp_path):
    scope = Stat_Scope.StatScope("Live Stats", "Quorvane", ICON, 100)
    pumps = []

    def pump():
        pumps.append(1)
        Stat_Scope.pump()

    Spinwright.configure(warp=False, bet_seconds=0.3, spin_seconds=0.3, on_wait=pump, data_dir=tmp_path)
    try:
        assert Spinwright.bet_time_closed("Casino", "Speed Roulette")
        assert len(pumps) >= 3
    finally:
        Spinwright.reset()
        scope.close()


@pytest.mark.linux_only("an X display that is not set (DISPLAY) is a Linux condition")
def test_without_a_display_the_graph_is_kept_and_saved(tmp_path):
    code = f"""
import Stat_Scope
scope = Stat_Scope.StatScope("Live Stats", "Quorvane", "{ICON}", 100)
scope.update_graph("Quorvane", [0, 1], [100, 102], 0)
scope.keep_alive()
scope.run()
print(scope.is_open, scope.save_png(r"{tmp_path / "g.png"}"))
"""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "no window" in done.stderr
    assert done.stdout.split() == ["False", str(tmp_path / "g.png")]
    assert (tmp_path / "g.png").stat().st_size > 0


def test_a_full_disk_leaves_the_old_picture_whole_and_names_it(graph_options, tmp_path, monkeypatch):
    """The PNG is written whole or not at all: a write that fails half-way keeps the earlier one."""
    import errno

    import confined

    graph_options(headless=True)
    scope = Stat_Scope.StatScope("Live Stats", "Quorvane", ICON, 100)
    path = tmp_path / "graph.png"
    scope.save_png(str(path))
    before = path.read_bytes()
    scope.update_graph("Quorvane", [0, 1], [100, 101], 1)

    def full(descriptor, data):
        os.write(descriptor, data[: len(data) // 2])
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(confined, "_fill", full)
    with pytest.raises(OSError) as raised:
        scope.save_png(str(path))
    assert (raised.value.errno, raised.value.filename) == (errno.ENOSPC, str(path))
    assert path.read_bytes() == before and [p.name for p in tmp_path.iterdir()] == ["graph.png"]
