"""The advisor page (advisor/), built with emscripten and driven in headless Chromium: its
window.quorvane.exact against quorvane_stats.exact, the settings in its address, its figures as
the settings change, and no request leaving the file."""

import json
import math
import os
import re
import shutil
from urllib.parse import quote

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from conftest import ROOT
from report import words
from test_browser import CHROMEDRIVER, CHROMIUM, chromium

pytestmark = pytest.mark.linux_only("builds with Debian's emscripten and drives Debian's chromium")


@pytest.fixture(scope="module")
def page_path(advisor_page):
    return advisor_page


@pytest.fixture(scope="module")
def stats():
    return pytest.importorskip("quorvane_stats", reason="the statistics module is not built here")


@pytest.fixture(scope="module")
def driver(page_path):
    if not os.path.exists(CHROMIUM) or shutil.which(CHROMEDRIVER) is None:
        pytest.skip("Debian's chromium and chromium-driver are not installed (./run.sh test installs them)")
    driver = chromium(performance_log=True)
    driver.set_script_timeout(120)
    try:
        yield driver
    finally:
        driver.quit()


def open_page(driver, page_path, fragment=""):
    driver.get("about:blank")  # a fresh load, not a change of the fragment alone
    driver.get(page_path.as_uri() + fragment)
    return settled(driver)


def settled(driver):
    """The page once its figures are shown (or its error): "done" or "error"."""
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return document.body.dataset.state") != "solving")
    return driver.execute_script("return document.body.dataset.state")


def js(value):
    """A Python value as JavaScript source: NaN and the infinities as such, an int beyond 2**53 a
    BigInt."""
    if isinstance(value, dict):
        return "{" + ", ".join(f"{json.dumps(k)}: {js(v)}" for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ", ".join(js(v) for v in value) + "]"
    if isinstance(value, int) and not isinstance(value, bool) and abs(value) > 2**53:
        return f"{value}n"
    return json.dumps(value)


def page_exact(driver, settings):
    """window.quorvane.exact(settings) as Python values: the dict, or (exception name, message)."""
    script = (
        "const done = arguments[arguments.length - 1];"
        f"quorvane.exact({js(settings)}).then("
        "  (r) => done({...r, final_balances: [...r.final_balances], spins: r.spins && [...r.spins]}),"
        "  (e) => done({error: [e.name, e.message]}));"
    )
    result = driver.execute_async_script(script)
    if "error" in result:
        return tuple(result["error"])
    result["final_balances"] = {float(balance): p for balance, p in result["final_balances"]}
    if result["spins"] is not None:
        result["spins"] = {int(spins): p for spins, p in result["spins"]}
    return result


def python_exact(stats, settings):
    try:
        return stats.exact(**settings)
    except Exception as error:  # the page gives the same exception's name and message
        return type(error).__name__, str(error)


def assert_same_figures(page, native):
    assert isinstance(page, dict), page
    assert page.keys() == native.keys()
    for key, value in native.items():
        if key in ("final_balances", "spins") and value is not None:
            assert page[key].keys() == value.keys()
            for balance, p in value.items():
                assert math.isclose(page[key][balance], p, rel_tol=1e-12, abs_tol=1e-12), (balance, p)
        elif isinstance(value, float):
            assert math.isclose(page[key], value, rel_tol=1e-12, abs_tol=1e-12), (key, page[key], value)
        else:
            assert page[key] == value, key


STANDARD, MICRO = [100, 200, 300, 400, 600, 2000], [10, 20, 30, 1, 60, 200]
AMOUNTS = {"base_unit": 1, "initial_balance": 100, "goal": 10, "max_loss": 50}
PARTAGE = {"la_partage": True, "limits": STANDARD}  # French Roulette


@pytest.mark.parametrize(
    "settings",
    [
        AMOUNTS,
        # French Roulette (la partage) in both modes, with its limits.
        {**AMOUNTS, "la_partage": True, "limits": STANDARD},
        {**AMOUNTS, "la_partage": True, "conservative": True, "limits": STANDARD},
        # Micro Roulette's corner limit of 1: sessions that stop at the table's limit.
        {**AMOUNTS, "base_unit": 0.5, "limits": MICRO},
        # A reachable refusal by a corner limit.
        {
            "base_unit": 2,
            "initial_balance": 150,
            "goal": 20,
            "max_loss": 100,
            "conservative": True,
            "limits": [100, 200, 300, 1.5, 600, 2000],
        },
        # Odd cents: the account drifts from the balance (la partage's half cents).
        {"base_unit": 0.05, "initial_balance": 3.77, "goal": 0.53, "max_loss": 1.33, "la_partage": True},
        {
            "base_unit": 0.37,
            "initial_balance": 27.77,
            "goal": 3.33,
            "max_loss": 11.11,
            "conservative": True,
            "la_partage": True,
        },
        # A drift too rare to count: the chain without it, and the bound.
        {
            "base_unit": 0.05,
            "initial_balance": 7.77,
            "goal": 0.93,
            "max_loss": 3.33,
            "conservative": True,
            "la_partage": True,
        },
        # The simulator's rules; the whole chain, the half and its switch in the state.
        {**AMOUNTS, "rules": "simulator"},
        {**AMOUNTS, "rules": "simulator", "half": "high", "goal": 7.77},
        # Without the spins' distribution (None in both).
        {**AMOUNTS, "conservative": True, "spins": False},
        # A switch past a long long: never.
        {**AMOUNTS, "half": "high", "switch": 2**70, "reduce": False},
        {
            "base_unit": 1,
            "initial_balance": 60,
            "goal": 7,
            "max_loss": 30,
            "half": "high",
            "switch": 3,
            "reduce": False,
            "conservative": True,
        },
    ],
)
def test_the_page_computes_exacts_figures(driver, page_path, stats, settings):
    if not driver.current_url.startswith(page_path.as_uri()):
        open_page(driver, page_path)
    assert_same_figures(page_exact(driver, settings), stats.exact(**settings))


@pytest.mark.parametrize(
    "settings",
    [
        {},
        {"base_unit": 1, "initial_balance": 100, "goal": 10},
        {**AMOUNTS, "bogus": 1},
        {**AMOUNTS, "rules": 3},
        {**AMOUNTS, "half": None},
        {**AMOUNTS, "half": "a\0b"},
        {**AMOUNTS, "rules": "x"},
        {**AMOUNTS, "rules": "simulator", "half": "low"},
        {**AMOUNTS, "rules": "simulator", "conservative": 1},
        {**AMOUNTS, "conservative": "no"},
        {**AMOUNTS, "la_partage": 0},
        {**AMOUNTS, "reduce": None},
        {**AMOUNTS, "spins": 0},
        {**AMOUNTS, "base_unit": "1"},
        {**AMOUNTS, "base_unit": True},
        {**AMOUNTS, "goal": None},
        {**AMOUNTS, "base_unit": 0.001},
        {**AMOUNTS, "base_unit": 1e-7},
        {**AMOUNTS, "max_loss": float("nan")},
        {**AMOUNTS, "initial_balance": float("inf")},
        {**AMOUNTS, "goal": -5},
        {**AMOUNTS, "goal": 2**40},
        {**AMOUNTS, "goal": 1e300},
        # Ints beyond 2**53 (BigInts in the page).
        {**AMOUNTS, "goal": 2**60},
        {**AMOUNTS, "goal": 10**400},
        {**AMOUNTS, "half": "mid"},
        {**AMOUNTS, "switch": "3"},
        {**AMOUNTS, "switch": 2.5},
        {**AMOUNTS, "switch": False},
        {**AMOUNTS, "switch": 0},
        {**AMOUNTS, "switch": -3},
        {**AMOUNTS, "switch": -(2**70)},
        {**AMOUNTS, "limits": 5},
        {**AMOUNTS, "limits": [1, 2, 3]},
        {**AMOUNTS, "limits": {"a": 1}},
        {**AMOUNTS, "limits": "abcdef"},
        {**AMOUNTS, "limits": [1, 2, 3, -1, 5, 6]},
        {**AMOUNTS, "limits": [1, 2, 3, None, 5, 6]},
        {**AMOUNTS, "limits": [1, 2, 3, float("nan"), 5, 6]},
        {**AMOUNTS, "limits": [1, 2, 3, 4, 5, 6, 7]},
    ],
)
def test_the_page_refuses_what_exact_refuses_with_its_message(driver, page_path, stats, settings):
    if not driver.current_url.startswith(page_path.as_uri()):
        open_page(driver, page_path)
    native = python_exact(stats, settings)
    assert isinstance(native, tuple)
    assert page_exact(driver, settings) == native


def test_a_new_request_cancels_the_one_in_flight(driver, page_path, stats):
    open_page(driver, page_path)
    slow = {"base_unit": 0.1, "initial_balance": 100, "goal": 10, "max_loss": 50, "la_partage": True}
    script = (
        "const done = arguments[arguments.length - 1];"
        f"const first = quorvane.exact({json.dumps(slow)});"
        f"const second = quorvane.exact({json.dumps(AMOUNTS)});"
        "Promise.allSettled([first, second]).then(([a, b]) => done("
        "  [a.status, a.reason && a.reason.name, b.status, b.value && b.value.won]));"
    )
    assert driver.execute_async_script(script) == ["rejected", "AbortError", "fulfilled", stats.exact(**AMOUNTS)["won"]]


def figure(driver, term):
    """The text of the player's figure named `term`."""
    terms = driver.find_elements(By.CSS_SELECTOR, "#figures dt")
    texts = driver.find_elements(By.CSS_SELECTOR, "#figures dd")
    return {dt.text: dd.text for dt, dd in zip(terms, texts)}[term]


def percent(p):
    """As the page and the console say a probability: only a certainty is 0% or 100%."""
    return words.percent(p)


def test_the_settings_come_from_the_address_and_go_back_there(driver, page_path, stats):
    fragment = (
        "#table=Speed%20Roulette&base_unit=0.5&balance=80&goal=8&max_loss=40&mode=Normal&currency=EUR&priority=hour"
    )
    assert open_page(driver, page_path, fragment) == "done"
    form = {
        name: driver.find_element(By.ID, name).get_attribute("value")
        for name in (
            "table",
            "base_unit",
            "balance",
            "goal",
            "max_loss",
            "mode",
            "currency",
            "round_seconds",
            "sessions",
            "priority",
        )
    }
    assert form == {
        "table": "Speed Roulette",
        "base_unit": "0.5",
        "balance": "80",
        "goal": "8",
        "max_loss": "40",
        "mode": "Normal",
        "currency": "EUR",
        "round_seconds": "2",
        "sessions": "10",
        "priority": "hour",
    }
    native = stats.exact(0.5, 80, 8, 40, limits=STANDARD)
    assert figure(driver, "Reach the goal") == f"{percent(native['won'])} of sessions"
    assert f"{abs(native['mean_account_result']):.2f} EUR a session" in figure(driver, "Expected result")
    # Written back whole, the defaults included, so that the address holds the page's settings.
    assert driver.current_url.endswith(
        "#table=Speed%20Roulette&base_unit=0.5&balance=80&goal=8&max_loss=40&mode=Normal&currency=EUR"
        "&round_seconds=2&sessions=10&priority=hour"
    )
    # Edited by hand: applied at once; what is not a setting keeps its default.
    driver.execute_script("location.hash = arguments[0]", "#table=Micro%20Roulette&base_unit=1&balance=abc")
    WebDriverWait(driver, 60).until(lambda d: d.find_element(By.ID, "table").get_attribute("value") == "Micro Roulette")
    assert settled(driver) == "done"
    native = stats.exact(1, 100, 10, 50, conservative=True, limits=MICRO)
    assert figure(driver, "Reach the goal") == f"{percent(native['won'])} of sessions"
    assert driver.execute_script("return quorvane.settings()")["balance"] == 100
    assert driver.find_element(By.ID, "priority").get_attribute("value") == "reach"


def test_the_demos_page_starts_from_the_players_settings(driver, page_path, monkeypatch, tmp_path):
    """The page the demo writes (report/index.html) opens on the demo's settings without an
    address (a double click), links to the page of the session beside it, and the address still
    wins over them."""
    monkeypatch.syspath_prepend(str(ROOT / "demo"))
    import demo

    args = demo.options(
        ["--table", "Speed Roulette", "--base-unit", "0.2", "--balance", "80.5", "--goal", "8", "--max-loss", "40",
         "--mode", "Normal", "--currency", "GBP", "--bet-seconds", "2.1", "--figures-only",
         "--output", str(tmp_path / "out")]
    )  # fmt: skip
    written = tmp_path / "index.html"
    written.write_bytes(demo.advisor_page(page_path.read_bytes(), args))
    assert open_page(driver, written) == "done"
    players = {
        "table": "Speed Roulette",
        "base_unit": 0.2,
        "balance": 80.5,
        "goal": 8,
        "max_loss": 40,
        "mode": "Normal",
        "currency": "GBP",
        "round_seconds": 2.6,
        "sessions": 10,
        "priority": "reach",
    }
    assert driver.execute_script("return quorvane.settings()") == players
    link = driver.find_element(By.CSS_SELECTOR, "#session-page a")
    assert (link.text, link.get_attribute("href")) == ("session.html", (tmp_path / "session.html").as_uri())
    assert open_page(driver, written, "#goal=20&mode=Conservative") == "done"
    assert driver.execute_script("return quorvane.settings()") == {**players, "goal": 20, "mode": "Conservative"}
    # The page as built starts from the defaults and links to nothing.
    open_page(driver, page_path)
    assert driver.execute_script("return quorvane.settings()")["table"] == "French Roulette"
    assert not driver.find_element(By.ID, "session-page").is_displayed()


def test_the_starting_settings_cannot_end_their_block(driver, page_path, tmp_path):
    """Settings that hold what would end the page's script element early stay settings."""
    import types

    from demo import advisor_page  # the demo folder is on the path (conftest)

    args = types.SimpleNamespace(
        table="Micro Roulette", base_unit=1, balance=100, goal=10, max_loss=50, mode="Normal",
        currency="</script><!--", bet_seconds=1.5, spin_seconds=0.5, priority="hour",
    )  # fmt: skip
    written = tmp_path / "index.html"
    written.write_bytes(advisor_page(page_path.read_bytes(), args))
    assert open_page(driver, written) == "done"
    assert driver.execute_script("return quorvane.settings()")["currency"] == "</script><!--"
    assert driver.find_element(By.ID, "priority").get_attribute("value") == "hour"


def test_a_loss_under_half_a_cent_is_a_figure(driver, page_path, stats):
    """One spin of base unit 0.1 loses a fraction of a cent on average: the page gives it to two
    significant digits, as the console does, never as a loss of 0.00."""
    fragment = "#table=French%20Roulette&base_unit=0.1&balance=1&goal=0.1&max_loss=0.1&mode=Normal"
    assert open_page(driver, page_path, fragment) == "done"
    native = stats.exact(0.1, 1, 0.1, 0.1, la_partage=True, limits=STANDARD)["mean_account_result"]
    shown = figure(driver, "Expected result")
    assert f"{words.minus(native)} USD a session" in shown and "0.00 USD a session" not in shown, shown


def enter(driver, name, text):
    """A field's new value, committed as the player commits it (the change event)."""
    driver.execute_script(
        "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change', {bubbles: true}))",
        driver.find_element(By.ID, name),
        text,
    )


def test_a_change_of_settings_updates_the_figures_and_the_address(driver, page_path, stats):
    open_page(
        driver,
        page_path,
        "#" + "&".join(f"{k}={quote(str(v))}" for k, v in {"table": "French Roulette", "mode": "Conservative"}.items()),
    )
    native = stats.exact(1, 100, 10, 50, conservative=True, la_partage=True, limits=STANDARD)
    assert figure(driver, "Reach the goal") == f"{percent(native['won'])} of sessions"
    Select(driver.find_element(By.ID, "mode")).select_by_value("Normal")
    assert settled(driver) == "done"
    native = stats.exact(1, 100, 10, 50, la_partage=True, limits=STANDARD)
    assert figure(driver, "Reach the goal") == f"{percent(native['won'])} of sessions"
    assert "mode=Normal" in driver.current_url
    enter(driver, "goal", "20")
    WebDriverWait(driver, 60).until(lambda d: "goal=20" in d.current_url)
    assert settled(driver) == "done"
    native = stats.exact(1, 100, 20, 50, la_partage=True, limits=STANDARD)
    assert figure(driver, "Reach the goal") == f"{percent(native['won'])} of sessions"
    # A setting exact refuses says so, with exact's message.
    Select(driver.find_element(By.ID, "base_unit")).select_by_value("5")
    enter(driver, "goal", "0.004")
    assert settled(driver) == "error"
    assert driver.find_element(By.ID, "status").text == (
        "ValueError: goal must be finite, at least 0.005 and at most 2**36, not 0.004"
    )


def test_no_request_leaves_the_file(driver, page_path):
    driver.get_log("performance")  # what came before
    open_page(driver, page_path)
    assert page_exact(driver, AMOUNTS)["states"] > 0
    requests = [
        json.loads(entry["message"])["message"]["params"]["request"]["url"]
        for entry in driver.get_log("performance")
        if json.loads(entry["message"])["message"]["method"] == "Network.requestWillBeSent"
    ]
    assert requests and all(url.startswith((page_path.as_uri(), "blob:", "data:")) for url in requests), requests
    assert driver.execute_script("return performance.getEntriesByType('resource').map((e) => e.name)") == []
    # And the page forbids any (its workers inherit the policy).
    policy = driver.find_element(By.CSS_SELECTOR, "meta[http-equiv='Content-Security-Policy']")
    assert policy.get_attribute("content").startswith("default-src 'none';")
    assert "connect-src" not in policy.get_attribute("content")


def night_figures(finals, start, max_loss, sessions):
    """A night of `sessions` sessions by a direct convolution of the session's results in cents."""
    night = {0: 1.0}
    session = {round((balance - start) * 100): p for balance, p in finals.items() if p > 0}
    for _ in range(sessions):
        total = {}
        for a, q in night.items():
            for b, p in session.items():
                total[a + b] = total.get(a + b, 0.0) + q * p
        night = total
    return {
        "Down at the end of the night": sum(p for c, p in night.items() if c < 0),
        "Up at the end of the night": sum(p for c, p in night.items() if c > 0),
        f"Down more than one loss limit (−{max_loss:.2f} USD)": sum(
            p for c, p in night.items() if c < -round(max_loss * 100)
        ),
    }, sum(c * p for c, p in night.items()) / 100


@pytest.mark.parametrize(
    "fragment, settings, sessions",
    [
        ("", (1, 100, 10, 50, {"conservative": True, "la_partage": True, "limits": STANDARD}), 10),
        (
            "#table=Micro%20Roulette&base_unit=0.5&balance=40&goal=5&max_loss=20&mode=Normal&sessions=3",
            (0.5, 40, 5, 20, {"limits": MICRO}),
            3,
        ),
    ],
)
def test_a_night_is_the_convolution_of_its_sessions(driver, page_path, stats, fragment, settings, sessions):
    assert open_page(driver, page_path, fragment) == "done"
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return document.body.dataset.night") == "done")
    base_unit, start, goal, max_loss, keywords = settings
    shares, expected = night_figures(
        stats.exact(base_unit, start, goal, max_loss, **keywords)["final_balances"], start, max_loss, sessions
    )
    terms = driver.find_elements(By.CSS_SELECTOR, "#night-figures dt")
    texts = driver.find_elements(By.CSS_SELECTOR, "#night-figures dd")
    shown = {dt.text: dd.text for dt, dd in zip(terms, texts)}
    for term, p in shares.items():
        assert shown[term] == f"{percent(p)} of nights"
    assert shown["Expected result"] == f"{'−' if expected < 0 else ''}{abs(expected):.2f} USD for the night"
    assert f"{sessions} sessions one after another" in driver.find_element(By.ID, "night-intro").text


def comparison(driver):
    """The comparison's rows once every setting is solved: {column title: text} each."""
    WebDriverWait(driver, 300).until(lambda d: d.execute_script("return document.body.dataset.compare") == "done")
    titles = [th.text.rstrip(" ▲▼") for th in driver.find_elements(By.CSS_SELECTOR, "#comparison thead th")]
    return [
        dict(zip(titles, [cell.text for cell in tr.find_elements(By.CSS_SELECTOR, "th, td")]))
        for tr in driver.find_elements(By.CSS_SELECTOR, "#comparison tbody tr")
    ]


def amount(text):
    return float(text.replace("−", "-").split()[0])


def test_what_to_play_covers_every_setting_and_sorts_by_keyboard(driver, page_path, stats):
    from selenium.webdriver.common.keys import Keys

    assert open_page(driver, page_path, "#balance=20&goal=2&max_loss=10&table=Micro%20Roulette") == "done"
    rows = comparison(driver)
    # Every table × base unit × mode, a row for each, modes that play alike merged into one.
    import casino_table

    settings = {(name, unit) for name, spec in casino_table.TABLES.items() for unit in spec.base_units}
    named = [row["Setting"] for row in rows]
    for name, unit in settings:
        alike = f"{name}, base unit {unit}: Normal and Conservative play alike"
        modes = [f"{name}, base unit {unit}, {mode}" for mode in ("Normal", "Conservative")]
        found = [n.removesuffix(" (yours)") for n in named if n.removesuffix(" (yours)") in (alike, *modes)]
        assert found in ([alike], modes, modes[::-1]), (name, unit, found)
        limits = STANDARD if name != "Micro Roulette" else MICRO
        partage = name == "French Roulette"
        normal, conservative = (
            stats.exact(unit, 20, 2, 10, conservative=c, la_partage=partage, limits=limits) for c in (False, True)
        )
        assert (found == [alike]) == all(
            math.isclose(normal[k], conservative[k], rel_tol=1e-12, abs_tol=1e-12) for k in ("won", "mean_spins")
        )
    assert sum(name.endswith("(yours)") for name in named) == 1
    # Sorted by the priority first (reach the goal), then by a heading chosen with the keyboard.
    reach = [float(row["Reach the goal"].rstrip("%")) for row in rows if row["Reach the goal"]]
    assert reach == sorted(reach, reverse=True)
    assert driver.find_element(By.ID, "criterion").text.startswith("Best first: the settings whose sessions reach")
    hour = driver.find_element(By.XPATH, "//table[@id='comparison']//th/button[text()='An hour']")
    hour.send_keys(Keys.ENTER)
    hours = [amount(row["An hour"]) for row in comparison(driver) if row["An hour"]]
    assert hours == sorted(hours, reverse=True)
    assert driver.switch_to.active_element.text.startswith("An hour")
    driver.switch_to.active_element.send_keys(Keys.SPACE)
    hours = [amount(row["An hour"]) for row in comparison(driver) if row["An hour"]]
    assert hours == sorted(hours)
    Select(driver.find_element(By.ID, "priority")).select_by_value("session")
    sessions = [amount(row["A session"]) for row in comparison(driver) if row["A session"]]
    assert sessions == sorted(sessions, reverse=True)
    assert driver.current_url.endswith("&priority=session")
    # A priority given in the address alone sorts the rows again, without solving them again.
    driver.execute_script("location.hash = location.hash.replace('priority=session', 'priority=hour')")
    WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "priority").get_attribute("value") == "hour")
    assert driver.execute_script("return document.body.dataset.compare") == "done"
    hours = [amount(row["An hour"]) for row in comparison(driver) if row["An hour"]]
    assert hours == sorted(hours, reverse=True)


@pytest.mark.parametrize("width", [360, 600, 1280])
def test_no_page_wide_horizontal_scroll(driver, page_path, width):
    assert open_page(driver, page_path, "#balance=20&goal=2&max_loss=10") == "done"
    try:
        driver.set_window_size(width, 900)
        comparison(driver)
        scroll, client = driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]"
        )
        assert scroll <= client
        # The comparison scrolls inside its own box, its first column kept in view.
        first = driver.find_element(By.CSS_SELECTOR, "#comparison tbody th")
        assert first.value_of_css_property("position") == "sticky"
    finally:
        driver.set_window_size(1000, 800)


def spins_words(spins):
    """The median and the 95 in 100 of a spins' distribution."""
    found, total = {}, 0.0
    for n, p in sorted(spins.items()):
        total += p
        for name, q in (("median", 0.5), ("p95", 0.95)):
            if name not in found and total >= q - 1e-12:
                found[name] = n
    return found["median"], found["p95"]


@pytest.mark.parametrize(
    "fragment, base_unit, width",
    [
        ("", 1, None),
        # 750 numbers of spins: bars of 2 spins.
        ("#base_unit=0.1", 0.1, 2),
    ],
)
def test_the_spins_chart_is_the_exact_distribution(driver, page_path, stats, fragment, base_unit, width):
    assert open_page(driver, page_path, fragment) == "done"
    spins = stats.exact(base_unit, 100, 10, 50, conservative=True, **PARTAGE)["spins"]
    chart = driver.execute_script(
        "const c = Chart.getChart(document.getElementById('spins-chart'));"
        "return {points: c.data.datasets[0].data, x: c.options.scales.x.title.text,"
        "        y: c.options.scales.y.title.text, zero: [c.scales.x.min, c.scales.y.min]};"
    )
    assert chart["x"] == "spins" and chart["zero"] == [0, 0]
    if width is None:
        assert chart["y"] == "share of sessions, %"
        exact = {n: 100 * p for n, p in spins.items() if p > 0}
        assert [point["x"] for point in chart["points"]] == sorted(exact)
        assert {point["x"]: point["y"] for point in chart["points"]} == pytest.approx(exact, rel=1e-12)
    else:
        assert chart["y"] == f"share of sessions, %, by {width} spins"
        low = min(spins)
        bins = {}
        for n, p in spins.items():
            start = low + (n - low) // width * width
            bins[start] = bins.get(start, 0.0) + 100 * p
        assert {point["x"]: point["y"] for point in chart["points"]} == pytest.approx(bins, rel=1e-9)
    median, p95 = spins_words(spins)
    caption = driver.find_element(By.ID, "spins-caption").text
    assert f"Half the sessions end within {median} spins" in caption and f"95 in 100 within {p95} " in caption
    assert f"half the sessions take {median} or fewer, 95 in 100 take {p95} or fewer" in figure(driver, "Spins")


def test_a_setting_without_a_first_stake_says_so(driver, page_path):
    assert open_page(driver, page_path, "#table=Speed%20Roulette&base_unit=5&goal=1&max_loss=4") == "done"
    assert figure(driver, "No session plays").startswith("the first stake, 5.00 USD, cannot be placed")


@pytest.mark.parametrize(
    "fragment, settings, estimate, pick, apart, best",
    [
        # French Roulette in Conservative mode is not the simulator's game: its estimate of base unit
        # 1 and its pick (0.1) are both off.
        ("", (1, 100, 10, 50, {"conservative": True, **PARTAGE}), True, 0.1, True, None),
        # Speed Roulette in Normal mode plays as the simulator does.
        ("#table=Speed%20Roulette&mode=Normal", (1, 100, 10, 50, {"limits": STANDARD}), False, 0.1, False, None),
        # There the pick (0.1) reaches the goal as the simulator says, but 5 reaches it more often.
        (
            "#table=Speed%20Roulette&mode=Normal&balance=15&goal=3&max_loss=15",
            (1, 15, 3, 15, {"limits": STANDARD}),
            False,
            0.1,
            False,
            5,
        ),
        # Micro Roulette's corner limit of 1: its pick (1) is not its best (0.2).
        (
            "#table=Micro%20Roulette&mode=Conservative&base_unit=0.5&balance=20&goal=5&max_loss=20",
            (0.5, 20, 5, 20, {"conservative": True, "limits": MICRO}),
            False,
            1,
            False,
            0.2,
        ),
        # And its pick (0.1) reaches the goal less often there than under the simulator's rules.
        (
            "#table=Micro%20Roulette&mode=Normal&base_unit=0.1&balance=50&goal=20&max_loss=40",
            (0.1, 50, 20, 40, {"limits": MICRO}),
            True,
            0.1,
            True,
            None,
        ),
    ],
)
def test_a_warning_where_the_hosts_estimate_or_pick_is_not_the_players_table(
    driver, page_path, stats, fragment, settings, estimate, pick, apart, best
):
    """`estimate`: whether the host's estimate of the player's base unit is off; `pick`: the base
    unit that the host picks, `apart` whether its estimate is off, `best` the base unit that
    reaches the goal more often at the player's table (None: the pick)."""
    assert open_page(driver, page_path, fragment) == "done"
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return document.body.dataset.warning") == "done")
    warning = driver.find_element(By.ID, "warning")
    assert warning.is_displayed() == (estimate or apart or best is not None)
    base_unit, start, goal, max_loss, keywords = settings
    text = warning.text if warning.is_displayed() else ""

    def reach(unit, **rules):
        return percent(stats.exact(unit, start, goal, max_loss, spins=False, **rules)["won"])

    said = f"base unit {base_unit} reaches the goal in {reach(base_unit, rules='simulator')} of sessions"
    assert (said in text and f"it is {reach(base_unit, **keywords)}." in text) == estimate
    said = (
        f"it picks base unit {pick}, which reaches the goal in {reach(pick, rules='simulator')} of sessions under "
        "the simulator's rules"
    )
    assert said in text if apart else "Quorvane_Optimal_Base_Unit" not in text
    if apart:
        assert f"base unit {pick} reaches it in {reach(pick, **keywords)}." in text
    if best is None:
        assert "is not the base unit that reaches the goal most often" not in text
    else:
        assert (
            f"base unit {best} reaches it in {reach(best, **keywords)} of sessions, the host's pick, base unit "
            f"{pick}, in {reach(pick, **keywords)}."
        ) in text


def test_the_warning_follows_a_change_of_mode_midway(driver, page_path, stats):
    """A new mode at the same amounts, while the comparison and the host's pick are solving: the
    warning is the new mode's, whatever solves the two shared and the change cancelled."""
    assert open_page(driver, page_path) == "done"
    Select(driver.find_element(By.ID, "mode")).select_by_value("Normal")
    assert settled(driver) == "done"
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return document.body.dataset.warning") == "done")
    normal = stats.exact(0.1, 100, 10, 50, spins=False, **PARTAGE)["won"]
    assert f"at French Roulette in Normal mode base unit 0.1 reaches it in {percent(normal)}." in (
        driver.find_element(By.ID, "warning").text
    )
    assert comparison(driver)  # and the comparison ends


def test_settings_the_solver_cannot_be_sent_are_a_type_error(driver, page_path):
    open_page(driver, page_path)
    script = (
        "const done = arguments[arguments.length - 1];"
        "Promise.allSettled([quorvane.exact(() => 1)]).then(([a]) => done([a.status, a.reason.name]));"
    )
    assert driver.execute_async_script(script) == ["rejected", "TypeError"]


# ---- The demo's console against the page -----------------------------------------------------------

# A figure as the console and the page write it: a sign, digits, maybe a point and a percent.
NUMBER = re.compile(r"-?\d+(?:\.\d+)?%?")


def numbers(text):
    """The figures of a text, with the page's sign (−) read as the console's (-); a win's + dropped,
    as the console writes a win unsigned."""
    return NUMBER.findall(re.sub(r"\+(?=\d)", "", text.replace("−", "-")))


def page_name(short):
    """A setting as the page's comparison names it, from the console's short name."""
    table, unit, mode = re.fullmatch(r"(.+ Roulette) (\S+) (Normal|Conservative|\(either mode\))", short).groups()
    alike = mode == "(either mode)"
    return f"{table}, base unit {unit}" + (": Normal and Conservative play alike" if alike else f", {mode}")


@pytest.mark.parametrize(
    "options",
    [
        # The defaults: French Roulette, base unit 1, Conservative, the page's own priority.
        (),
        # La partage in Normal mode, a longer round, the cost of an hour first.
        ("--mode", "Normal", "--bet-seconds", "2.25", "--priority", "hour"),
        # Large amounts at a base unit that solves quickly; the setting that loses least a session
        # mostly stops at the table's limit, and another is named first.
        ("--base-unit", "5", "--balance", "1000", "--goal", "100", "--max-loss", "500", "--priority", "session"),
        ("--table", "Micro Roulette", "--base-unit", "0.5", "--mode", "Normal", "--balance", "40", "--goal", "5",
         "--max-loss", "20", "--priority", "reach"),
    ],
)  # fmt: skip
def test_the_console_says_what_the_page_says(driver, advisor_page, tmp_path, options):
    """Every figure the demo's console gives of the player's setting, of a night and of what to play
    is on the advisor page that its Page line names, at the same value."""
    from test_demo import demo_env, run_demo

    output = tmp_path / "out"
    done = run_demo(
        "--output", str(output), "--figures-only", "--live-sessions", "0", *options, cwd=tmp_path, timeout=600,
        env=demo_env(QUORVANE_ADVISOR_PAGE=str(advisor_page)),
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) <= 15 and all(len(line) <= 100 for line in lines[:-1]), lines
    assert lines[-1].startswith("Page: out/report/index.html "), lines[-1]
    priority = options[options.index("--priority") + 1] if "--priority" in options else "reach"
    # Opened as a double click opens it: the player's settings, the priority among them, from the page.
    assert open_page(driver, output / "report" / "index.html") == "done"
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return document.body.dataset.night") == "done")
    rows = comparison(driver)
    assert driver.find_element(By.ID, "priority").get_attribute("value") == priority

    def text(*ids):
        return " ".join(driver.find_element(By.ID, i).text for i in ids)

    night = next(i for i, line in enumerate(lines) if line.startswith("A night of "))
    play = next(i for i, line in enumerate(lines) if line.startswith("What to play. "))
    sections = [
        (lines[3:night], text("figures")),
        (lines[night : night + 1], text("night-intro", "night-figures")),
        (lines[play:-1], text("criterion", "advice", "comparison")),
    ]
    for said, shown in sections:
        found = set(numbers(shown))
        for line in said:
            assert set(numbers(line)) <= found, (line, shown)
    # The same criterion, the same setting named first, the same verdicts.
    assert lines[play] == f"What to play. {text('criterion')}"
    pick = page_name(lines[play + 1].strip().split(":")[0])
    advice = driver.find_elements(By.CSS_SELECTOR, "#advice li")
    assert advice[0].text.split(": ", 1)[1].startswith(f"{pick} (")
    assert advice[-1].text == "Not playing is the only way not to lose."
    said = " ".join(lines[play + 1 : -1])
    verdicts = {row["Setting"].removesuffix(" (yours)"): row["Verdict"] for row in rows}
    first = re.search(r"The first(?:, yours,)? is (not beaten|beaten by (.+?))\.(?: |$)", said)
    assert verdicts[pick].startswith("not beaten" if first[2] is None else f"beaten by {page_name(first[2])}:")
    (yours,) = [row for row in rows if row["Setting"].endswith(" (yours)")]
    mine = re.search(r"Yours is (not beaten|beaten by (.+?))\.(?: |$)", said)
    if mine is None:  # the first is the player's
        assert "The first, yours," in said and yours["Setting"].removesuffix(" (yours)") == pick
    else:
        assert yours["Verdict"].startswith("not beaten" if mine[2] is None else f"beaten by {page_name(mine[2])}:")
    instead = re.search(r"  (.+) loses less only as (\S+) of sessions stop at the table's limit", done.stdout)
    assert (instead is None) == (len(advice) == 2)
    if instead:
        assert advice[1].text.startswith(f"{page_name(instead[1])} loses less only because")
        assert f"({instead[2]} of sessions)" in advice[1].text
