"""The form settings file: read_data_from_file, process_data and the live session's settings load."""

import collections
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


def replace_as_a_host_does(staged, form_file):
    """`os.replace(staged, form_file)`, tried again while Windows refuses it: it does while any
    other handle has the form open, the engine's read included, as a host must expect."""
    while True:
        try:
            return os.replace(staged, form_file)
        except PermissionError:
            time.sleep(0.01)


@pytest.mark.parametrize("waiting_content", ["", "null"])
@pytest.mark.parametrize("written_by", ["replace", "write"])
def test_session_waits_for_a_form_written_later_by_the_host(host, quorvane, form_file, waiting_content, written_by):
    form_file.write_text(waiting_content)
    pauses = []

    def sleep(seconds):
        # The host writes the form while the session waits for it, in its third pause.
        pauses.append(seconds)
        host.clock += seconds
        if len(pauses) != 3:
            return
        if written_by == "write":
            form_file.write_text(json.dumps(FORM))
        else:
            # The form arrives whole: written aside, then moved into place.
            staged = form_file.with_name("staged.txt")
            staged.write_text(json.dumps(FORM))
            os.replace(staged, form_file)

    host.respond("sleep", sleep)
    assert halves_played(host, quorvane, losses=2) == "LHL"
    assert pauses[:3] == [0.1] * 3
    assert form_file.stat().st_size == 0
    assert sorted(os.listdir(form_file.parent)) == ["form_data.txt"]


class WatchedOs:
    """The host's `os`, with every size query of the settings file recorded in `events`."""

    def __init__(self, events, form_file):
        self.events, self.form_file = events, str(form_file)

    def __getattr__(self, name):
        return getattr(os, name)

    def stat(self, path, *args, **kwargs):
        if str(path) == self.form_file:
            self.events.append("stat")
        return os.stat(path, *args, **kwargs)


def test_the_wait_pauses_between_reads(host, quorvane, form_file, monkeypatch):
    """A tenth of a second between two size queries, not a core kept busy; a form submitted while
    the session waits is taken."""
    events = []
    monkeypatch.setattr(quorvane, "os", WatchedOs(events, form_file))
    form_file.write_text("")

    def pause(seconds):
        events.append(f"sleep({seconds})")
        if len(events) == 6:
            form_file.write_text(json.dumps(FORM))

    host.respond("sleep", pause)
    assert halves_played(host, quorvane, losses=1) == "LH"
    assert events[:7] == ["stat", "sleep(0.1)"] * 3 + ["stat"]
    assert form_file.stat().st_size == 0


def test_a_form_written_in_two_pieces_is_taken_whole(host, quorvane, form_file):
    """The host writes its form through one open file in two pieces; a read in between cannot
    parse it and is repeated after a pause."""
    text = json.dumps(FORM)
    writing = open(form_file, "w")
    writing.write(text[:20])
    writing.flush()
    pauses = []

    def pause(seconds):
        pauses.append(seconds)
        if len(pauses) == 3:
            writing.write(text[20:])
            writing.close()

    host.respond("sleep", pause)
    try:
        assert halves_played(host, quorvane, losses=1) == "LH"
    finally:
        writing.close()
    assert pauses[:3] == [0.1] * 3
    assert form_file.stat().st_size == 0
    assert sorted(os.listdir(form_file.parent)) == ["form_data.txt"]


class Broken(Exception):
    pass


def broken_load(file):
    raise Broken("json.load")


def refused_open(file):
    raise PermissionError(13, "Permission denied")  # Windows, while the host replaces the file


@pytest.mark.parametrize(
    "content, load, error, pauses",
    [
        ("{", json.load, json.JSONDecodeError, [0.1] * 10),  # still unparseable after a second
        (b'{"a": "\x81', json.load, UnicodeDecodeError, [0.1] * 10),  # in UTF-8 and in cp1252
        (json.dumps(FORM), refused_open, PermissionError, [0.1] * 10),
        (json.dumps(FORM), broken_load, Broken, []),  # neither: at once
    ],
)
def test_a_form_that_cannot_be_read_fails_and_stays(
    host, quorvane, form_file, monkeypatch, content, load, error, pauses
):
    if isinstance(content, bytes):
        form_file.write_bytes(content)
    else:
        form_file.write_text(content)
    kept = form_file.read_bytes()
    monkeypatch.setattr(quorvane, "json", types.SimpleNamespace(load=load))
    with pytest.raises(error) as caught:
        host.run(quorvane, number=0)
    names = entry_names(caught.value)
    assert names.index("Quorvane.Quorvane_Strategy") + 1 == names.index("Quorvane.read_data_from_file")
    assert [c.args[0] for c in host.named("sleep")] == pauses
    assert [c.name for c in host.records if c.name != "sleep"] == []
    assert form_file.read_bytes() == kept  # the form stays where the host wrote it
    assert sorted(os.listdir(form_file.parent)) == ["form_data.txt"]


@pytest.mark.linux_only("Wine's os.symlink makes a link that its own os.stat does not follow")
def test_a_taken_form_leaves_the_same_file(host, quorvane, form_file, tmp_path):
    """Emptied where it is: a link to it keeps leading to it, a hard link stays the same file,
    the mode stays."""
    target = tmp_path / "kept" / "form.json"
    target.parent.mkdir()
    target.write_text(json.dumps(FORM))
    os.chmod(target, 0o640)
    os.link(target, tmp_path / "kept" / "other-name")
    try:
        os.symlink(target, form_file)
    except (OSError, NotImplementedError):
        pytest.skip("symbolic links are not allowed here")
    assert halves_played(host, quorvane, losses=1) == "LH"
    assert form_file.is_symlink() and target.stat().st_size == 0
    assert (tmp_path / "kept" / "other-name").stat().st_size == 0
    assert os.stat(target).st_mode & 0o777 == 0o640 or os.name == "nt"


def test_a_null_form_is_waited_past(host, quorvane, form_file):
    form_file.write_text("null")
    pauses = []

    def pause(seconds):
        pauses.append(seconds)
        if len(pauses) == 12:
            form_file.write_text(json.dumps(FORM))

    host.respond("sleep", pause)
    assert halves_played(host, quorvane, losses=1) == "LH"
    assert form_file.stat().st_size == 0
    assert sorted(os.listdir(form_file.parent)) == ["form_data.txt"]


class Took(Exception):
    """The first click of a session on the half that its form named."""


@pytest.mark.timeout(120)
def test_of_two_waiting_sessions_exactly_one_takes_each_form(quorvane, form_file, monkeypatch):
    def took(half):
        def click(casino, table):
            raise Took(half)

        return click

    table = types.SimpleNamespace(
        max_bets=lambda casino, table: [0, 0, 0, 1000],
        is_light=lambda casino, table: False,
        can_I_bet=lambda casino, table: True,
        find_best_combination=lambda casino, table, currency, amount, version: {amount: 1},
        click_at_base_unit=lambda *args: None,
        click_on_first_half=took("low"),
        click_on_second_half=took("high"),
    )
    monkeypatch.setattr(quorvane, "Spinwright", table)
    # Real pauses, each counted by the session's thread: the test waits for what the sessions did,
    # never for a time.
    changed = threading.Condition()
    pauses = collections.Counter()
    outcomes = []

    def sleep(seconds):
        with changed:
            pauses[threading.get_ident()] += 1
            changed.notify_all()
        time.sleep(seconds)

    monkeypatch.setattr(quorvane, "time", types.SimpleNamespace(sleep=sleep, time=time.time))

    def submit(half):
        staged = form_file.with_name("staged.txt")
        staged.write_text(json.dumps({**FORM, "option_menu_ER_your_range": half}))
        replace_as_a_host_does(staged, form_file)

    def wait_until(condition):
        with changed:
            changed.wait_for(condition)

    def session():
        try:
            quorvane.Quorvane_Strategy("C", "T", "$", 1, 100, 10, 50, 0, "to", "v", False)
        except Exception as error:
            with changed:
                outcomes.append((threading.get_ident(), error))
                changed.notify_all()

    for _ in range(10):
        form_file.write_text("")
        outcomes.clear()

        sessions = [threading.Thread(target=session) for _ in range(2)]
        for thread in sessions:
            thread.start()
        try:
            wait_until(lambda idents=[t.ident for t in sessions]: all(pauses[i] > 0 for i in idents))  # both wait
            submit("low")
            wait_until(lambda: outcomes)
            # The other session either took the same form or looks at the file again (it pauses
            # twice more).
            (other,) = [thread.ident for thread in sessions if thread.ident != outcomes[0][0]]
            seen = pauses[other]
            wait_until(lambda other=other, seen=seen: len(outcomes) > 1 or pauses[other] >= seen + 2)
            assert [repr(e) for _, e in outcomes] == [repr(Took("low"))]
            submit("high")
            for thread in sessions:
                thread.join()
        finally:
            # After a failure, a session still waiting takes a form and ends rather than run on
            # into the next test.
            for _ in range(3):
                if not any(thread.is_alive() for thread in sessions):
                    break
                submit("high")
                for thread in sessions:
                    thread.join(2)
        assert sorted(repr(e) for _, e in outcomes) == [repr(Took("high")), repr(Took("low"))]
        assert form_file.stat().st_size == 0
        assert sorted(os.listdir(form_file.parent)) == ["form_data.txt"]


def test_missing_file_ends_the_session_before_it_bets(host, quorvane, tmp_path, monkeypatch):
    appdata = tmp_path / "new" / "profile"
    monkeypatch.setenv("APPDATA", str(appdata))
    with pytest.raises(FileNotFoundError) as caught:
        host.run(quorvane, number=0)
    assert "stat" in engine_line(caught.value, "Quorvane.Quorvane_Strategy")
    assert (appdata / "Harbenko_Roulette").is_dir()
    assert host.calls == []


def test_a_file_missing_while_the_session_waits_is_waited_for(host, quorvane, form_file):
    form_file.write_text("")

    def pause(seconds):
        pauses = len(host.named("sleep"))
        if pauses == 2:
            form_file.unlink()
        elif pauses == 4:
            form_file.write_text(json.dumps(FORM))

    host.respond("sleep", pause)
    assert halves_played(host, quorvane, losses=1) == "LH"
    assert form_file.stat().st_size == 0


def test_unset_appdata_fails_at_the_path_join(host, quorvane, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError) as caught:
        host.run(quorvane, number=0)
    assert "Quorvane.Quorvane_Strategy" in entry_names(caught.value)
