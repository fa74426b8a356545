"""The form settings file: read_data_from_file, process_data and the live session's settings load."""

import json
import os
import threading
import time
import traceback
import types

import pytest

from conftest import engine_line

FORM = {
    "option_menu_ER_your_range": "low",
    "option_menu_ER_your_switch": "1",
    "option_menu_mode": "Normal",
    "option_menu_other": "x",
}


def entry_names(error):
    return [entry.name for entry in traceback.extract_tb(error.__traceback__)]


# ---- read_data_from_file ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "content, expected",
    [
        ('{"a": "1", "b": [1, 2.5]}', {"a": "1", "b": [1, 2.5]}),
        ("null", None),
        ("[1]\n", [1]),
    ],
)
def test_read_returns_the_json_value(quorvane, tmp_path, content, expected):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    assert quorvane.read_data_from_file(str(path)) == expected


def test_zero_byte_file_gives_none_without_being_opened(quorvane, monkeypatch, tmp_path):
    # The size says 0 for a file that does not exist: opening it would fail.
    monkeypatch.setattr(quorvane, "os", types.SimpleNamespace(stat=lambda path: types.SimpleNamespace(st_size=0)))
    assert quorvane.read_data_from_file(str(tmp_path / "nowhere.txt")) is None


@pytest.mark.parametrize("content", ["{", " \n", '{"a": 1} x'])
def test_invalid_json_fails_with_the_decoding_error(quorvane, tmp_path, content):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    with pytest.raises(json.JSONDecodeError) as caught:
        quorvane.read_data_from_file(str(path))
    assert "Quorvane.read_data_from_file" in entry_names(caught.value)


def test_file_is_closed_when_parsing_fails(quorvane, monkeypatch, tmp_path):
    opened = []

    def failing_load(file):
        opened.append(file)
        raise ValueError("bad form")

    monkeypatch.setattr(quorvane, "json", types.SimpleNamespace(load=failing_load))
    path = tmp_path / "form_data.txt"
    path.write_text("{}")
    with pytest.raises(ValueError, match="bad form"):
        quorvane.read_data_from_file(str(path))
    assert opened[0].closed and opened[0].mode == "r"


def test_missing_file_fails_at_the_size_query(quorvane, tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        quorvane.read_data_from_file(str(tmp_path / "form_data.txt"))
    assert "st_size" in engine_line(caught.value, "Quorvane.read_data_from_file")


# ---- process_data -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, expected",
    [
        (FORM, ("low", "1", "Normal")),
        ({}, (None, None, None)),
        ({"option_menu_ER_your_switch": False, "option_menu_mode": 3}, (None, False, 3)),
    ],
)
def test_process_data_picks_the_three_settings(quorvane, data, expected):
    assert quorvane.process_data(data) == expected


def test_process_data_calls_the_objects_own_get(quorvane):
    asked = []
    data = types.SimpleNamespace(get=lambda key: asked.append(key) or key.upper())
    assert quorvane.process_data(data) == (
        "OPTION_MENU_ER_YOUR_RANGE",
        "OPTION_MENU_ER_YOUR_SWITCH",
        "OPTION_MENU_MODE",
    )
    assert asked == ["option_menu_ER_your_range", "option_menu_ER_your_switch", "option_menu_mode"]


@pytest.mark.parametrize("data", [None, [1], "text"])
def test_process_data_without_get_fails(quorvane, data):
    with pytest.raises(AttributeError) as caught:
        quorvane.process_data(data)
    assert entry_names(caught.value)[-1] == "Quorvane.process_data"


# ---- the settings load of a live session -------------------------------------------------------


@pytest.fixture
def form_file(tmp_path, monkeypatch):
    """The settings file under APPDATA, which points at a temporary folder."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Harbenko_Roulette"
    folder.mkdir()
    return folder / "form_data.txt"


def halves_played(host, quorvane, losses=4):
    """The half clicked in each pass of a session that loses every spin (zeros at a plain table)."""
    host.script("result_check", *[0] * losses)
    assert not host.play(quorvane, number=0)
    clicks = {"click_on_first_half": "L", "click_on_second_half": "H"}
    return "".join(clicks[c.name] for c in host.records if c.name in clicks)


@pytest.mark.parametrize(
    "switch, halves",
    [
        ("absent", "HHHHH"),
        ("", "HHHHH"),
        (" ", "HHHHH"),
        (False, "HHHHH"),
        (0, "HHHHH"),  # equals False
        (0.0, "HHHHH"),
        ("0", "HHHHH"),  # the integer 0: a loss count never equals it
        ("3", "HHHLL"),
        (" 3 ", "HHHLL"),
        (3.9, "HHHLL"),
        ("1", "HLHLH"),
        (1, "HLHLH"),
    ],
)
def test_switch_from_the_form(host, quorvane, form_file, switch, halves):
    form = {"option_menu_ER_your_range": "high", "option_menu_mode": "Normal"}
    if switch != "absent":
        form["option_menu_ER_your_switch"] = switch
    form_file.write_text(json.dumps(form))
    assert halves_played(host, quorvane) == halves
    assert form_file.stat().st_size == 0


@pytest.mark.parametrize("switch", ["2.5", "  ", "three"])
def test_switch_the_integer_conversion_rejects(host, quorvane, form_file, switch):
    form_file.write_text(json.dumps({**FORM, "option_menu_ER_your_switch": switch}))
    with pytest.raises(ValueError) as caught:
        host.run(quorvane, number=0)
    assert "Quorvane.Quorvane_Strategy" in entry_names(caught.value)
    assert host.calls == []


def test_absent_range_fails_at_the_first_click_on_the_half(host, quorvane, form_file):
    form_file.write_text("{}")
    with pytest.raises(TypeError, match="'NoneType' object is not callable"):
        host.run(quorvane, number=0)
    assert form_file.stat().st_size == 0


def test_settings_list_passed_in_leaves_the_file_alone(host, quorvane, form_file):
    form_file.write_text(json.dumps(FORM))
    host.play(quorvane, number=["high", 1, "Normal"])
    assert json.loads(form_file.read_text()) == FORM


@pytest.mark.timeout(60)
@pytest.mark.parametrize("waiting_content", ["", "null"])
@pytest.mark.parametrize("written_by", ["replace", "write"])
def test_session_waits_for_a_form_written_later_by_the_host(
    host, quorvane, form_file, monkeypatch, waiting_content, written_by
):
    form_file.write_text(waiting_content)
    # The session's reads pause while the host writes: Windows refuses to open a file that is
    # being replaced, and a read between a plain write's truncation and its text finds it empty.
    due, paused, written = threading.Event(), threading.Event(), threading.Event()
    real_read = quorvane.read_data_from_file

    def read_between_writes(path):
        if due.is_set():
            paused.set()
            written.wait(10)
        return real_read(path)

    def submit_later():
        time.sleep(0.3)
        due.set()
        paused.wait(10)
        if written_by == "write":
            form_file.write_text(json.dumps(FORM))
        else:
            # The form arrives whole: written aside, then moved into place.
            staged = form_file.with_name("staged.txt")
            staged.write_text(json.dumps(FORM))
            os.replace(staged, form_file)
        written.set()

    monkeypatch.setattr(quorvane, "read_data_from_file", read_between_writes)
    writer = threading.Thread(target=submit_later)
    writer.start()
    try:
        halves = halves_played(host, quorvane, losses=2)
    finally:
        writer.join()
    assert halves == "LHL"
    assert form_file.stat().st_size == 0


def test_a_form_submitted_right_after_the_first_read_is_not_lost(host, quorvane, form_file, monkeypatch):
    form_file.write_text("")
    real_read = quorvane.read_data_from_file
    reads = []

    def read_while_the_host_submits(path):
        data = real_read(path)
        reads.append(data)
        if len(reads) == 1:
            form_file.write_text(json.dumps(FORM))
        if len(reads) > 20:
            raise AssertionError("the submitted form was lost")
        return data

    monkeypatch.setattr(quorvane, "read_data_from_file", read_while_the_host_submits)
    assert halves_played(host, quorvane, losses=1) == "LH"
    assert reads == [None, FORM]
    assert form_file.stat().st_size == 0


def test_missing_file_ends_the_session_before_it_bets(host, quorvane, tmp_path, monkeypatch):
    appdata = tmp_path / "new" / "profile"
    monkeypatch.setenv("APPDATA", str(appdata))
    with pytest.raises(FileNotFoundError) as caught:
        host.run(quorvane, number=0)
    assert entry_names(caught.value)[-2:] == ["Quorvane.Quorvane_Strategy", "Quorvane.read_data_from_file"]
    assert (appdata / "Harbenko_Roulette").is_dir()
    assert host.calls == []


def test_unset_appdata_fails_at_the_path_join(host, quorvane, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError) as caught:
        host.run(quorvane, number=0)
    assert "Quorvane.Quorvane_Strategy" in entry_names(caught.value)
