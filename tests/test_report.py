"""The demo's report: the 95% interval and the tie rule on worked cases, the figures of a set of
sessions, and the page as a user sees it in headless Chromium."""

import math

import pytest
from selenium.webdriver.common.by import By

import report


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


def test_ratio_interval_of_the_result_per_unit_staked():
    # Results -1, +1, -1, +1 on stakes 1, 1, 1, 1 plus one of -2 on 2: ratio -2/6; the residuals
    # -1 - r, 1 - r, ... give the delta-method half width.
    balances, staked = [99, 101, 99, 101, 98], [1, 1, 1, 1, 2]
    f = report.figures("x", 1, 100, [False] * 5, balances, [1] * 5, staked)
    r = -2 / 6
    residual = sum((b - 100 - r * s) ** 2 for b, s in zip(balances, staked))
    assert f.result_per_staked == pytest.approx(r)
    assert f.per_staked_half_width == pytest.approx(report.Z95 * math.sqrt(residual / 20) / (6 / 5))
    assert (f.mean_low, f.mean_high) == (
        f.mean_result - f.mean_result_half_width,
        f.mean_result + f.mean_result_half_width,
    )


def test_histogram_bars_are_shares_of_the_sessions():
    edges, shares = report.histogram([0, 1, 1, 2, 10], bins=5)
    assert edges == [0, 2, 4, 6, 8, 10] and shares == [0.6, 0.2, 0, 0, 0.2]
    assert sum(shares) == 1
    assert report.histogram([5, 5], bins=2) == ([4.5, 5.0, 5.5], [0.0, 1.0])


@pytest.mark.parametrize("on_half, edge", [(1.0, -1 / 74), (0.0, -1 / 37), (0.5, -(0.5 / 74 + 0.5 / 37))])
def test_theoretical_house_edge(on_half, edge):
    import casino_table

    assert report.theoretical_edge(casino_table.TABLES["French Roulette"], on_half) == pytest.approx(edge)
    assert report.theoretical_edge(casino_table.TABLES["Speed Roulette"], on_half) == -1 / 37


def make_rows():
    quorvane_stats = pytest.importorskip("quorvane_stats")
    import casino_table

    candidates = [report.simulated(quorvane_stats, unit, 100, 10, 50, 2000, 3) for unit in (0.5, 1, 2)]
    table_setup = casino_table.TABLES["French Roulette"]
    configured = report.configured_native(
        quorvane_stats, (1, 100, 10, 50), ["low", 2, "Conservative"], table_setup, 100000, 3
    )
    table_row = report.figures(
        "configured rules, live sessions on the table",
        1,
        100,
        [True, False, True],
        [111, 55, 110.5],
        [12, 30, 8],
        [20, 90, 9],
        rules="configured-table",
    )
    return candidates, configured, table_row, table_setup


def test_figures_json_beside_the_page(tmp_path):
    import json

    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )

    candidates, configured, table_row, table_setup = make_rows()
    edge = report.theoretical_edge(table_setup, configured.on_half)
    page = report.write_report(
        tmp_path / "report",
        rows=[*candidates, configured, table_row],
        lines=["a line"],
        amounts=(1, 100, 10, 50),
        currency="EUR",
        rules=[],
        seed=3,
        house_edge=edge,
    )
    data = json.loads((page.parent / "figures.json").read_text(encoding="utf-8"))
    assert data["house_edge"] == edge and -1 / 37 < edge < -1 / 74
    assert [(r["rules"], r["base_unit"], r["sessions"]) for r in data["rows"]] == [
        ("simulator", 0.5, 2000),
        ("simulator", 1, 2000),
        ("simulator", 2, 2000),
        ("configured", 1, 100000),
        ("configured-table", 1, 3),
    ]
    for row, f in zip(data["rows"], [*candidates, configured, table_row]):
        assert set(row) == {
            "rules", "base_unit", "sessions", "reach_rate", "reach_low", "reach_high", "mean_result", "mean_low",
            "mean_high", "per_unit_staked", "per_unit_staked_low", "per_unit_staked_high",
        }  # fmt: skip
        assert row["reach_low"] <= row["reach_rate"] <= row["reach_high"]
        assert row["reach_rate"] == pytest.approx(100 * f.reached / f.sessions)
        assert row["mean_low"] < row["mean_result"] < row["mean_high"]
        assert row["per_unit_staked_low"] < row["per_unit_staked"] < row["per_unit_staked_high"]
    # The configured rules lose on average: the whole interval of the result lies below 0.
    assert data["rows"][3]["mean_high"] < 0 and data["rows"][3]["per_unit_staked_high"] < 0


@pytest.mark.linux_only("drives Debian's chromium through its chromedriver")
def test_the_page_in_the_browser(tmp_path):
    """The page a user opens: the amounts, the rules of each side, the summary lines, one row per
    figure set, the house edge and every picture loaded."""
    from test_browser import chromium

    candidates, configured, table_row, table_setup = make_rows()
    graph = tmp_path / "graph.png"
    from PIL import Image

    Image.new("RGB", (76, 44), "white").save(graph)
    lines = report.summary_lines(
        candidates=candidates,
        configured=configured,
        table_row=table_row,
        pick=(5, 75.23),
        table_name="French Roulette",
        table_setup=table_setup,
        goal=10,
        currency="EUR",
    )
    page = report.write_report(
        tmp_path / "report",
        rows=[*candidates, configured, table_row],
        lines=lines,
        amounts=(1, 100, 10, 50),
        currency="EUR",
        rules=["The estimate plays the simulator's rules.", "The session plays the low half."],
        seed=3,
        house_edge=report.theoretical_edge(table_setup, configured.on_half),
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
        assert [p.text for p in driver.find_elements(By.CSS_SELECTOR, "#summary p")] == lines
        assert "The engine's own pick (Quorvane_Optimal_Base_Unit at French Roulette): base unit 5 (75.23%)" in lines[0]
        assert any(line.startswith("House edge at French Roulette") for line in lines)
        assert (
            "no base unit and no setting of this strategy has a positive expected result"
            in driver.find_element(By.ID, "house-edge").text
        )
        rows = [
            [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in driver.find_elements(By.CSS_SELECTOR, "#figures tbody tr")
        ]
        assert [row[:3] for row in rows] == [
            ["simulator rules", "0.5", "2000"],
            ["simulator rules", "1", "2000"],
            ["simulator rules", "2", "2000"],
            ["configured rules, native model", "1", "100000"],
            ["configured rules, live sessions on the table", "1", "3"],
        ]
        assert rows[-1][3:6] == ["66.67%", "20.77% to 93.85%", "-7.83 ± 36.42"]
        assert rows[-1][7:] == ["45.00", "12.0", "30"]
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
