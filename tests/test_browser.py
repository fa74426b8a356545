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


def chromium():
    """Headless Chromium driven by Debian's chromedriver."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1000,800"):
        options.add_argument(argument)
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
