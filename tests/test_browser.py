"""The sample host page after installation, as a user sees it in headless Chromium."""

import json
import shutil

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from test_installer_ui import Host

pytestmark = pytest.mark.linux_only("drives Debian's chromium through its chromedriver")

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def chromium(performance_log=False):
    """Headless Chromium driven by Debian's chromedriver; with `performance_log`, the DevTools
    events (the network's among them) kept for get_log("performance")."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1000,800"):
        options.add_argument(argument)
    if performance_log:
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    # Given the driver's path, Selenium uses Debian's driver and downloads nothing.
    return webdriver.Chrome(
        service=Service(executable_path=shutil.which(CHROMEDRIVER) or CHROMEDRIVER), options=options
    )


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    host = Host(tmp_path_factory.mktemp("host"))
    assert host.import_installer() == []
    driver = chromium()
    try:
        driver.get((host.folder / "index.html").as_uri())
        yield driver
    finally:
        driver.quit()


def shown(driver, element_id):
    return driver.find_element(By.ID, element_id).is_displayed()


def label(option):
    """An option's text, also while it is hidden."""
    return option.get_attribute("textContent")


def choose(driver, strategy):
    Select(driver.find_element(By.ID, "option_menu_strategy")).select_by_value(strategy)


def test_strategy_controls_follow_the_chosen_strategy(page):
    strategy = Select(page.find_element(By.ID, "option_menu_strategy"))
    assert [(o.get_attribute("value"), o.text) for o in strategy.options][2:4] == [
        ("Tessaline", "Tessaline"),
        ("Quorvane", "Quorvane"),
    ]
    range_menu = Select(page.find_element(By.ID, "option_menu_ER_your_range"))
    assert [(o.get_attribute("value"), label(o), o.is_enabled()) for o in range_menu.options] == [
        ("", "Select a range option:", False),
        ("low", "Low (1-18)", True),
        ("high", "High (19-36)", True),
    ]
    switch = page.find_element(By.ID, "option_menu_ER_your_switch")
    assert (switch.get_attribute("placeholder"), switch.get_attribute("min")) == ("Switch after n losses", "1")

    # Both controls start hidden.
    assert not shown(page, "option_menu_ER_your_range") and not shown(page, "option_menu_ER_your_switch")

    choose(page, "Quorvane")
    assert shown(page, "option_menu_ER_your_range") and shown(page, "option_menu_ER_your_switch")
    range_menu.select_by_value("high")
    switch.send_keys("3")
    page.find_element(By.ID, "save_button").click()
    saved = json.loads(page.find_element(By.ID, "form_data").text)
    assert saved == {
        "option_menu_strategy": "Quorvane",
        "option_menu_fenlow_dozen": "first",
        "option_menu_ER_your_range": "high",
        "option_menu_ER_your_switch": "3",
        "option_menu_mode": "Normal",
    }

    # Another strategy hides both and resets them; the sibling strategy's own controls still work.
    choose(page, "Morrowick")
    assert not shown(page, "option_menu_ER_your_range") and not shown(page, "option_menu_ER_your_switch")
    assert shown(page, "morrowick_center_input")
    assert label(range_menu.first_selected_option) == "Select a range option:"
    assert switch.get_attribute("value") == ""
    assert "hidden" in page.find_element(By.ID, "quorvane_switch_options").get_attribute("class").split()

    # Chosen again, they come back empty.
    choose(page, "Quorvane")
    assert shown(page, "option_menu_ER_your_range") and shown(page, "option_menu_ER_your_switch")
    assert not shown(page, "morrowick_center_input")
    assert range_menu.first_selected_option.get_attribute("value") == ""
    assert switch.get_attribute("value") == ""


# ---- The report page ------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def report_page(tmp_path_factory, quorvane):
    """The report's page at the demo's defaults, and its figures."""
    pytest.importorskip("matplotlib", reason="the report's pictures need matplotlib")
    stats = pytest.importorskip("quorvane_stats", reason="the statistics module is not built here")
    import casino_table
    import Spinwright
    from report import page as report_page
    from report import table
    from test_report import gathered

    tables = {t.name: t for t in table.tables(Spinwright, "Demo Casino", "USD", list(casino_table.TABLES))}
    figures = gathered(tables, stats, quorvane)
    return report_page.write_report(tmp_path_factory.mktemp("report"), figures), figures


def cells(driver):
    return [
        [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
        for row in driver.find_elements(By.CSS_SELECTOR, "#comparison tbody tr")
    ]


def test_the_report_page_answers_what_to_play(report_page):
    from report import words

    path, figures = report_page
    driver = chromium()
    try:
        driver.get(path.as_uri())
        assert driver.title == "Quorvane: what a session is worth"
        headings = [h.text for h in driver.find_elements(By.TAG_NAME, "h2") if h.is_displayed()]
        assert headings[:3] == ["Your settings", "Same amounts, other settings", "The house edge"]
        # "Your settings": each figure as the words give it.
        terms = [dt.text for dt in driver.find_elements(By.CSS_SELECTOR, "#your-settings dt")]
        texts = [dd.text for dd in driver.find_elements(By.CSS_SELECTOR, "#your-settings dd")]
        assert list(zip(terms, texts)) == words.your_settings(figures)
        assert terms == [
            "Reach the goal",
            "Expected result a session",
            "When the goal is not reached",
            "How sessions end",
            "Spins",
        ]
        assert texts[0] == f"{words.percent(figures.row.reach)} of sessions reach +10 USD (exact)"
        # The comparison: every table, base unit and mode, the player's row marked.
        rows = cells(driver)
        assert [row[:3] for row in rows] == [
            [r.setting.table.name, str(r.setting.base_unit), r.setting.mode] for r in figures.rows
        ]
        (yours,) = [
            [c.text for c in tr.find_elements(By.TAG_NAME, "td")]
            for tr in driver.find_elements(By.CSS_SELECTOR, "#comparison tr.yours")
        ]
        assert yours[:4] == ["French Roulette", "1", "Conservative", words.percent(figures.row.reach)]
        assert yours[4] == f"−{words.money(figures.row.mean_result)}" and yours[-1] == "yours"
        # Sorted by a column's heading, each way.
        heading = driver.find_element(By.XPATH, "//table[@id='comparison']//th[text()='Reach the goal']")
        heading.click()
        reach = [r.reach for r in sorted(figures.rows, key=lambda r: r.reach)]
        assert [row[3] for row in cells(driver)] == [words.percent(p) for p in reach]
        heading.click()
        assert [row[3] for row in cells(driver)] == [words.percent(p) for p in reversed(reach)]
        assert "Every roulette stake loses on average" in driver.find_element(By.ID, "house-edge").text
        # The checks are there, collapsed.
        checks = driver.find_element(By.ID, "checks")
        assert checks.get_attribute("open") is None
        assert not driver.find_element(By.CSS_SELECTOR, "#checks p").is_displayed()
        checks.find_element(By.TAG_NAME, "summary").click()
        assert "Quorvane_Optimal_Base_Unit" in checks.text and "30 played exactly as the native model" in checks.text
        pictures = driver.execute_script(
            "return Array.from(document.images, img => [img.closest('figure').id, img.complete && img.naturalWidth]);"
        )
        assert {name for name, _ in pictures} == {"success", "expected", "balances"}
        assert all(width > 0 for _, width in pictures), pictures
        # At 600 px the page fits the window; the comparison scrolls in its own box.
        driver.set_window_size(600, 800)
        width = driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]"
        )
        assert width[0] <= width[1], width
        box = driver.find_element(By.CSS_SELECTOR, "#other-settings .scroll")
        assert driver.execute_script("return arguments[0].scrollWidth > arguments[0].clientWidth", box)
    finally:
        driver.quit()
