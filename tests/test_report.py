"""The demo's report: the 95% interval and the tie rule on worked cases, the figures of a set of
sessions, and the page as a user sees it in headless Chromium."""

import math
import sys

import pytest
from selenium.webdriver.common.by import By

from conftest import ROOT

sys.path.insert(0, str(ROOT / "demo"))
import report  # noqa: E402  (the demo's folder)


@pytest.mark.parametrize(
    "successes, n, low, high",
    [
        (0, 10, 0.0, 0.27753),  # z^2 / (n + z^2)
        (10, 10, 0.72247, 1.0),
        (5, 10, 0.23659, 0.76341),
        (7000, 10000, 0.69094, 0.70890),  # about 0.9 points either side at 10000 sessions
        (7457, 10000, 0.73707, 0.75414),
        (1, 10000, 0.0000177, 0.000566),
        (0, 0, 0.0, 1.0),  # no sessions: nothing is known
    ],
)
def test_wilson_interval_on_worked_cases(successes, n, low, high):
    assert report.interval(successes, n) == (pytest.approx(low, abs=2e-5), pytest.approx(high, abs=2e-5))


def candidate(base_unit, reached, sessions=10000):
    flags = [True] * reached + [False] * (sessions - reached)
    return report.figures(str(base_unit), base_unit, 100, flags, [110] * sessions, [1] * sessions, [1] * sessions)


@pytest.mark.parametrize(
    "rates, best, tied",
    [
        # The case: 74.57% and 74.58% are one result within the noise.
        ({0.1: 7457, 5: 7458, 1: 6950}, 5, [0.1]),
        ({0.1: 6000, 5: 7500}, 5, []),
        # Intervals that overlap by a hair count as tied; a hair apart they do not.
        ({1: 7000, 2: 7178}, 2, [1]),
        ({1: 7000, 2: 7179}, 2, []),
        # Equal rates: the first in the host's order is the best, the other tied with it.
        ({0.5: 7300, 0.2: 7300}, 0.5, [0.2]),
        ({}, None, []),
    ],
)
def test_tie_rule_on_worked_cases(rates, best, tied):
    found, others = report.tied_with_best([candidate(unit, reached) for unit, reached in rates.items()])
    assert (found and found.base_unit, [c.base_unit for c in others]) == (best, tied)
    statement = report.tie_statement([candidate(unit, reached) for unit, reached in rates.items()])
    assert ("tied within the 95% intervals" in statement) == bool(tied)


def test_figures_of_a_set_of_sessions():
    # Four sessions from 100: two reach the goal (+10, +12.5), two lose 40 and 50.
    f = report.figures("x", 1, 100, [True, False, True, False], [110, 60, 112.5, 50], [3, 40, 5, 60], [9, 200, 15, 250])
    assert (f.reached, f.sessions, f.rate) == (2, 4, 0.5)
    assert f.mean_result == pytest.approx(-16.875)
    assert f.result_per_staked == pytest.approx(-67.5 / 474)
    assert f.mean_loss_of_lost == pytest.approx(45)
    assert (f.median_spins, f.p95_spins) == (22.5, 60)
    assert f.mean_result_half_width == pytest.approx(report.Z95 * 32.7475 / 2, rel=1e-5)
    # None lost: no average loss of a lost session.
    assert math.isnan(report.figures("y", 1, 100, [True], [110], [2], [2]).mean_loss_of_lost)


@pytest.mark.parametrize("q, expected", [(50, 3), (95, 5), (100, 5), (1, 1), (0, 1)])
def test_percentile_by_nearest_rank(q, expected):
    assert report.percentile([5, 1, 4, 2, 3], q) == expected


@pytest.mark.linux_only("drives Debian's chromium through its chromedriver")
def test_the_page_in_the_browser(tmp_path):
    """The page a user opens: the amounts, the rules of each side, the tie statement, one row per
    figure set and every picture loaded."""
    quorvane_stats = pytest.importorskip("quorvane_stats")
    from test_browser import chromium

    candidates = [report.simulated(quorvane_stats, unit, 100, 10, 50, 2000, 3) for unit in (0.5, 1, 2)]
    configured = report.figures(
        "configured strategy on the table", 1, 100, [True, False, True], [111, 55, 110.5], [12, 30, 8], [20, 90, 9]
    )
    graph = tmp_path / "graph.png"
    from PIL import Image

    Image.new("RGB", (76, 44), "white").save(graph)
    page = report.write_report(
        tmp_path / "report",
        candidates=candidates,
        configured=configured,
        amounts=(1, 100, 10, 50),
        currency="EUR",
        rules=["The estimate plays the simulator's rules.", "The session plays the low half."],
        seed=3,
        graph_png=graph,
        seconds=1.25,
    )
    driver = chromium()
    try:
        driver.get(page.as_uri())
        assert driver.title == "Quorvane: what a session is worth"
        amounts = driver.find_element(By.ID, "amounts").text
        assert "Base unit 1, starting balance 100, goal 10, loss limit 50 (EUR); seed 3." in amounts
        assert "1.2 s" in amounts
        assert [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#rules li")] == [
            "The estimate plays the simulator's rules.",
            "The session plays the low half.",
        ]
        assert driver.find_element(By.ID, "tie").text == report.tie_statement(candidates)
        rows = [
            [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in driver.find_elements(By.CSS_SELECTOR, "#figures tbody tr")
        ]
        assert [row[:3] for row in rows] == [
            ["simulator rules", "0.5", "2000"],
            ["simulator rules", "1", "2000"],
            ["simulator rules", "2", "2000"],
            ["configured strategy on the table", "1", "3"],
        ]
        assert rows[-1][3:] == ["66.67%", "20.77% to 93.85%", "-7.83 ± 36.42", "-0.1975", "45.00", "12.0", "30"]
        headers = [th.text.replace("\n", " ") for th in driver.find_elements(By.CSS_SELECTOR, "#figures th")]
        assert "result a session (EUR), 95%" in headers
        pictures = {
            figure.get_attribute("id"): driver.execute_script(
                "const img = arguments[0]; return img.complete && img.naturalWidth;",
                figure.find_element(By.TAG_NAME, "img"),
            )
            for figure in driver.find_elements(By.TAG_NAME, "figure")
        }
        assert set(pictures) == {"success", "expected", "balances", "graph"}
        assert all(width > 0 for width in pictures.values()), pictures
    finally:
        driver.quit()
