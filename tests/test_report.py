"""The demo's report (demo/report/): intervals and percentiles on worked cases, the tables as the
host reports them, the sentences on the cases where a canned one turned false, figures.json as
strict JSON and the pictures' axes. The page in Chromium is in test_browser.py."""

import dataclasses
import json
import math
import re

import pytest

from conftest import report_sender
from report import advice, figures, page, table, words
from report.figures import EXACT, MONTE_CARLO, NO_FIRST_STAKE, PLAYS, REFUSED, Row, Setting


@pytest.mark.parametrize(
    "successes, n, low, high",
    [
        (0, 10, 0.0, 0.27753),  # z^2 / (n + z^2)
        (10, 10, 0.72247, 1.0),
        (5, 10, 0.23659, 0.76341),
        (7000, 10000, 0.69094, 0.70890),  # about 0.9 points either side at 10000 sessions
        (1, 10000, 0.0000177, 0.000566),
        (0, 0, 0.0, 1.0),  # no sessions: nothing is known
    ],
)
def test_wilson_interval_on_worked_cases(successes, n, low, high):
    assert figures.interval(successes, n) == (pytest.approx(low, abs=2e-5), pytest.approx(high, abs=2e-5))


@pytest.mark.parametrize(
    "counts, median, p95",
    [
        ({3: 1, 5: 1, 40: 1, 60: 1}, 22.5, 60),
        ({1: 1, 2: 1, 3: 1, 4: 1, 5: 1}, 3, 5),
        ({7: 100}, 7, 7),
        ({0: 95, 100: 5}, 0, 0),  # the 95th of 100 is still 0
        ({0: 94, 100: 6}, 0, 100),
        ({}, None, None),  # no session: no figure, not NaN
    ],
)
def test_median_and_95th_percentile_of_counts(counts, median, p95):
    assert (figures.counted_median(counts), figures.counted_percentile(counts, 95)) == (median, p95)


@pytest.mark.parametrize(
    "probabilities, median, p95",
    [
        ({3: 0.25, 5: 0.25, 40: 0.25, 60: 0.25}, 5, 60),
        ({0: 0.95, 100: 0.05}, 0, 0),
        ({0: 0.94, 100: 0.06}, 0, 100),
        # The cumulative probability reaches one half exactly at 3, summed without rounding (fsum).
        ({1: 0.1, 2: 0.2, 3: 0.2, 4: 0.45, 5: 0.05}, 3, 4),
        ({7: 1 - 1e-13}, 7, 7),  # a tail left out
        ({}, None, None),
    ],
)
def test_median_and_95th_percentile_of_a_distribution(probabilities, median, p95):
    percentile = figures.distribution_percentile
    assert (percentile(probabilities, 50), percentile(probabilities, 95)) == (median, p95)


# ---- The tables ------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def tables():
    import casino_table
    import Spinwright

    return {t.name: t for t in table.tables(Spinwright, "Demo Casino", "USD", list(casino_table.TABLES))}


def test_tables_as_the_host_reports_them(tables):
    assert set(tables) == {"Speed Roulette", "French Roulette", "Micro Roulette"}
    micro, french = tables["Micro Roulette"], tables["French Roulette"]
    assert (micro.base_units, micro.corner_limit, micro.even_limit, micro.la_partage) == (
        (0.1, 0.2, 0.5, 1),
        1,
        200,
        False,
    )
    assert (french.corner_limit, french.even_limit, french.la_partage) == (400, 2000, True)
    line = table.described(micro, "EUR")
    assert line.startswith("Micro Roulette: base units 0.1, 0.2, 0.5, 1; limits a spot (EUR) straight 10,")
    assert "corner 1, line 60, even money 200; no la partage" in line


@pytest.mark.parametrize(
    "name, amounts, over",
    [
        ("French Roulette", (1, 100, 10, 50), False),
        ("Micro Roulette", (0.5, 100, 20, 60), False),  # the corner limit ends sessions before a refusal
        # Half of a level's stake on even money passes 2000 within the loss budget.
        ("Speed Roulette", (5, 1000, 100000, 1000), True),
        ("French Roulette", (5, 66953, 80, 60082.95), True),
        ("French Roulette", (5, 66953, 80, 3000), False),  # at most 3080 staked: 1658.46 on the half
    ],
)
def test_a_stake_over_a_limit_within_the_loss_budget(tables, name, amounts, over):
    reason = table.over_a_limit(tables[name], amounts[0], amounts[2], amounts[3])
    assert (reason is not None) is over
    if name == "Speed Roulette":  # level 63: 58 x 13 base units, 7/13 of them on the half
        assert reason == "a stake of 3770.00 puts 2030.00 on even money, over its limit of 2000"


# ---- Words -------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "p, text",
    [
        (0, "0%"),
        (1, "100%"),
        (0.7106, "71.06%"),
        (3e-7, "under 0.01%"),
        (1 - 3e-7, "over 99.99%"),
        (0.00005, "0.01%"),
        (0.99995, "over 99.99%"),  # 100 * 0.99995 is a hair above 99.995: it would print 100.00%
    ],
)
def test_a_probability_is_0_or_100_percent_only_when_certain(p, text):
    assert words.percent(p) == text


@pytest.mark.parametrize(
    "amount, text",
    [(-0.85, "−0.85"), (-0.005, "−0.01"), (-0.00027, "−0.00027"), (-0.0049, "−0.0049"), (-1234.5, "−1234.50")],
)
def test_an_amount_lost_keeps_its_sign_and_a_figure(amount, text):
    # Under half a cent: a figure, never "−0.00" nor "−under 0.01".
    assert words.minus(amount) == text
    assert words.minus(amount, "-") == "-" + text[1:]


@pytest.mark.parametrize(
    "seconds, text", [(44, "44 s"), (59.4, "59 s"), (240, "4 min"), (3600, "1 h 00 min"), (7530, "2 h 06 min")]
)
def test_time_at_the_table(seconds, text):
    assert words.duration(seconds) == text


def a_row(tables, *, table_name="French Roulette", base_unit=1, mode="Conservative", status=PLAYS, source=EXACT,
          goal=0.7106, lost=0.28, table_limit=0.0094, tied=0.0, mean_result=-0.85, mean_staked=52.0, average_loss=33.28,
          average_win=12.36, worst=-50.0):  # fmt: skip
    """A row as the figures make it, its numbers given."""
    not_reached = 1 - goal
    row = Row(
        setting=Setting(tables[table_name], base_unit, mode, "low", 2),
        source=source,
        status=status,
        ends={"goal": goal, "loss limit": lost, "table limit": table_limit, "neither": tied},
        mean_result=mean_result,
        mean_staked=mean_staked,
        mean_spins=26.3 if mean_staked else 0.0,
        average_loss=average_loss if not_reached > 0 else None,
        average_win=average_win if goal > 0 else None,
        not_reached=not_reached,
        worst=worst,
        refusal=0.0,
        states=3465 if source == EXACT else None,
        finals={110.0: goal, 50.5: not_reached} if source == EXACT else None,
    )
    if source == MONTE_CARLO:
        row.sessions, row.reach_interval = 100000, (goal - 0.003, goal + 0.003)
        row.mean_interval = (mean_result - 0.1, mean_result + 0.1)
    return row


# The rows of the cases in which a canned sentence of the report turned false.
NOT_A_STAKE = dict(status=NO_FIRST_STAKE, goal=0.0, lost=0.0, table_limit=0.0, tied=1.0, mean_result=0.0,
                   mean_staked=0.0, average_loss=0.0, worst=0.0)  # fmt: skip
CASES = {
    "defaults": dict(),
    # Micro Roulette, 100/20/60, base unit 0.5: most sessions end at the corner limit.
    "micro": dict(
        table_name="Micro Roulette",
        base_unit=0.5,
        goal=0.4265,
        lost=0.0005,
        table_limit=0.573,
        mean_result=-1.02,
        average_loss=19.47,
        worst=-29.5,
    ),  # fmt: skip
    # --base-unit 5 --goal 1 --max-loss 4, --max-loss 0.01, --base-unit 5 --balance 3 --max-loss 3
    "no first stake": NOT_A_STAKE,
    # The settings that pass the even-money limit.
    "refused": dict(status=REFUSED, table_name="Speed Roulette", base_unit=5),
    # Wins as large as the losses: no trade of a small win for a large loss.
    "large goal": dict(goal=0.6, lost=0.4, table_limit=0.0, mean_result=-2.0, average_loss=11.0, average_win=11.5),
}


@pytest.mark.parametrize(
    "case, says, never",
    [
        ("defaults", "The strategy trades a likely small win for a less likely larger loss", None),
        ("micro", "Most sessions do not reach the goal: 57.35% end without it.", "trades"),
        ("no first stake", None, None),
        ("refused", None, None),
        ("large goal", None, None),
    ],
)
def test_what_the_strategy_trades_is_said_only_where_it_holds(tables, case, says, never):
    sentence = words.trade_sentence(a_row(tables, **CASES[case]), 10, "USD")
    assert sentence == says or sentence.startswith(says)
    assert never is None or never not in (sentence or "")


def a_report(tables, row, rows=None, **extra):
    rows = rows if rows is not None else [row]
    return figures.Report(
        amounts=(row.setting.base_unit, 100, 10, 50),
        currency="USD",
        casino="Demo Casino",
        setting=row.setting,
        seed=1,
        round_seconds=2.0,
        row=row,
        rows=rows,
        **extra,
    )


def test_an_expected_result_above_zero_is_a_fault_not_a_sentence(tables):
    lucky = a_row(tables, mean_result=+1.59)
    with pytest.raises(ValueError, match="every roulette stake loses on average"):
        words.console_lines(a_report(tables, lucky), "page")


@pytest.mark.parametrize("priority", ["reach", "hour", "session"])
@pytest.mark.parametrize("case", ["defaults", "micro"])
def test_console_lines_fit_a_terminal_in_a_players_words(tables, case, priority):
    row = a_row(tables, **CASES[case])
    settings = [(name, unit, mode) for name in tables for unit in tables[name].base_units for mode in MODES]
    others = [a_row(tables, table_name=name, base_unit=unit, mode=mode, goal=0.5 + unit / 100 + i / 1000,
                    mean_result=-unit - i / 1000) for i, (name, unit, mode) in enumerate(settings)]  # fmt: skip
    report = a_report(tables, row, [row, *others], sample=figures.Sample(100000, 22, 120))
    lines = words.console_lines(report, "demo-output/report/index.html", priority=priority)
    # With the demo's "UI:" line, at most 15.
    assert len(lines) <= 14 and all(len(line) <= words.WIDTH for line in lines), lines
    text = "\n".join(lines)
    for jargon in ("native model", "configured-table", "per unit staked", "nan", "95th", "percentile"):
        assert jargon not in text, jargon
    # No positive figure: the only plus sign is the goal's.
    assert re.findall(r"\+\d[\d.]*", text) == ["+10"]
    assert f"Reach the goal: {words.percent(row.reach)} of sessions; average win 10.00 USD" in text
    # Every way a session ends that happens is named, the table's limit too.
    assert f"the table's limit {words.percent(row.ends['table limit'])}" in text
    # The setting named first is the best by the priority (the player's row among them).
    key, criterion, _ = advice.PRIORITIES[priority]
    assert f"What to play. {criterion}" in lines
    best = max(
        (r for r in report.rows if r.status == PLAYS and r.ends["table limit"] <= 0.5),
        key=lambda r: getattr(advice.figures(r, report.amounts, 2.0), key),
    )
    named = (
        f"  {best.setting.table.name} {best.setting.base_unit} {best.setting.mode}: goal {words.percent(best.reach)}"
    )
    assert any(line.startswith(named) for line in lines), lines
    assert lines[-2].endswith("Not playing is the only way not to lose.")


def test_the_console_keeps_to_its_lines_at_large_amounts(tables):
    """Long sessions, every way of ending, a setting named instead and two verdicts: the player's
    figures are packed closer, and the spins left to the page."""
    amounts = (0.5, 1000, 123.45, 543.21)
    row = a_row(tables, table_name="Micro Roulette", base_unit=0.5, mode="Normal", goal=0.3, lost=0.3,
                table_limit=0.35, tied=0.05, mean_result=-1234.56)  # fmt: skip
    row.finals = {1123.45: 0.3, 456.79: 0.3, 999.5: 0.35, 1000.0: 0.05}
    row.mean_spins = 1234.5
    barely = a_row(tables, table_name="Micro Roulette", base_unit=0.1, goal=0.01, table_limit=0.98, mean_result=-1)
    first = a_row(tables, base_unit=0.1, goal=0.5, mean_result=-100)
    better = a_row(tables, table_name="Speed Roulette", base_unit=0.2, goal=0.6, mean_result=-200)
    better.mean_spins = 100000
    report = figures.Report(amounts, "USD", "Demo Casino", row.setting, 1, 2.75, row, [row, barely, first, better],
                            sample=figures.Sample(100000, 1234, 12345))  # fmt: skip
    lines = words.console_lines(report, "page", priority="session")
    assert len(lines) <= words.LINES and all(len(line) <= words.WIDTH for line in lines), lines
    text = " ".join(" ".join(lines).split())
    for said in (
        "Reach the goal: 30.00% of sessions; average win 123.45 USD, average loss -233.05 USD;",
        "-126.10 USD a session; worst end -543.21 USD; -1309.15 USD an hour at 2.75 s a round;",
        "the table's limit 35.00%",
        "back at the starting balance 5.00%",
        "Micro Roulette 0.1 Conservative loses less only as 98.00% of sessions stop at the table's limit",
        "The first is beaten by Speed Roulette 0.2 Conservative.",
        "Yours is beaten by Speed Roulette 0.2 Conservative.",
    ):
        assert said in text, said
    assert "spins" not in text


def test_a_setting_that_mostly_stops_at_the_table_limit_is_not_named_first(tables):
    """It loses least a session only because it barely plays: the next one is named, and it is said why."""
    row = a_row(tables, base_unit=1)
    barely = a_row(tables, table_name="Micro Roulette", base_unit=0.5, mode="Normal", goal=0.0132, lost=0.0069,
                   table_limit=0.9799, mean_result=-0.1)  # fmt: skip
    report = a_report(tables, row, [row, barely])
    lines = words.console_lines(report, "page", priority="session")
    assert lines[-5:-1] == [
        "What to play. Best first: the settings that lose least a session, however long it takes.",
        "  French Roulette 1 Conservative: goal 71.06%, -0.85 USD a session, -58.17 USD an hour",
        "  Micro Roulette 0.5 Normal loses less only as 97.99% of sessions stop at the table's limit",
        "  The first, yours, is not beaten. Not playing is the only way not to lose.",
    ]


def test_modes_that_play_alike_are_one_setting_and_beaten_ones_say_by_which(tables):
    row = a_row(tables, base_unit=1)
    normal = a_row(tables, base_unit=5, mode="Normal", goal=0.8, mean_result=-0.5)
    conservative = a_row(tables, base_unit=5, mode="Conservative", goal=0.8, mean_result=-0.5)
    report = a_report(tables, row, [row, normal, conservative])
    found = advice.advice(report, "reach")
    assert [c.name for c in found.ranked] == [
        "French Roulette, base unit 5: Normal and Conservative play alike",
        "French Roulette, base unit 1, Conservative",
    ]
    lines = words.console_lines(report, "page")
    assert lines[-4].startswith("  French Roulette 5 (either mode): goal 80.00%, -0.50 USD a session")
    assert lines[-3:-1] == [
        "  The first is not beaten. Yours is beaten by French Roulette 5 (either mode).",
        "  Not playing is the only way not to lose.",
    ]


def test_a_night_is_the_direct_convolution_of_the_sessions():
    # Sessions that win 1.00 or lose 2.50 (steps of 50 cents), three of them: the binomial counts,
    # exact in doubles. Totals: +3 (0.244140625), -0.5 (0.439453125), -4 (0.263671875), -7.5 (0.052734375).
    night = advice.night({101.0: 0.625, 97.5: 0.375}, 100, 5, -0.3125, 3)
    assert (night.down, night.up, night.beyond, night.worst) == (0.755859375, 0.244140625, 0.052734375, -7.5)
    assert night.expected == -0.9375
    # Past the page's work the distribution is not computed: only the expected result.
    wide = {100 + c / 100: 1 / 2000 for c in range(-1000, 1000)}
    assert not advice.night(wide, 100, 50, -0.005, 100).computed


def test_a_loss_under_a_cent_is_a_figure_on_the_console_and_on_the_page(tables, tmp_path):
    # Base unit 0.01 and goal 0.01: a session stakes about a cent and loses a fraction of one.
    row = a_row(tables, base_unit=0.01, mean_result=-0.00027, mean_staked=0.01)
    other = a_row(tables, base_unit=0.1, mode="Normal", mean_result=-0.0031, mean_staked=0.1)
    report = a_report(tables, row, [row, other])
    console = "\n".join(words.console_lines(report, "page", priority="session"))
    assert "-0.00027 USD a session" in console and "-0.00 " not in console
    assert dict(words.your_settings(report))["Expected result a session"].startswith("−0.00027 USD, that is")
    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )
    text = page.write_report(tmp_path, report).read_text(encoding="utf-8")
    assert "−0.0031" in text and "−0.00027" in text and "−under" not in text


# ---- figures.json ----------------------------------------------------------------------------------


def test_figures_json_is_strict_and_rows_without_figures_have_none(tables, tmp_path):
    rows = [a_row(tables), a_row(tables, base_unit=5, **{k: v for k, v in CASES["refused"].items() if k != "base_unit"}),
            a_row(tables, base_unit=0.1, **NOT_A_STAKE), a_row(tables, base_unit=0.5, source=MONTE_CARLO)]  # fmt: skip
    report = a_report(tables, rows[0], rows, sample=figures.Sample(100000, 22, 120, 0.4, -0.3))
    data = json.loads(page.write_json(tmp_path, report).read_text(encoding="utf-8"))
    assert (data["amounts"], data["currency"], data["table"], data["seed"]) == (
        {"base_unit": 1, "balance": 100, "goal": 10, "max_loss": 50},
        "USD",
        "Speed Roulette" if False else "French Roulette",
        1,
    )
    assert data["settings"] == {"range": "low", "switch": 2, "mode": "Conservative"}
    assert data["spins"] == {"source": "monte carlo", "sessions": 100000, "median": 22, "p95": 120}
    # With the chain's distribution of the spins, the spread is the exact one.
    rows[0].spins = {10: 0.3, 20: 0.4, 90: 0.28, 200: 0.02}
    data = json.loads(page.write_json(tmp_path, report).read_text(encoding="utf-8"))
    assert data["spins"] == {"source": "exact", "sessions": None, "median": 20, "p95": 90}
    yours, refused, no_stake, sampled = data["rows"]
    assert yours["yours"] and not any(r["yours"] for r in data["rows"][1:])
    assert (yours["source"], yours["reach_rate"], yours["per_unit_staked"]) == ("exact", 71.06, -0.85 / 52)
    assert refused["status"] == "refused" and all(
        refused[key] is None for key in ("reach_rate", "ends", "mean_result", "per_unit_staked", "average_loss")
    )
    # A setting that plays no spin has no result per unit staked (0 / 0), and says why.
    assert (no_stake["status"], no_stake["per_unit_staked"], no_stake["mean_result"]) == ("no first stake", None, 0.0)
    assert (sampled["source"], sampled["sessions"], sampled["reach_interval"]) == (
        "monte carlo",
        100000,
        [pytest.approx(70.76), pytest.approx(71.36)],
    )
    assert data["house_edge"] == {"any_stake": -1 / 37, "even_money": -1 / 74, "yours": -0.85 / 52}


def test_a_nan_never_reaches_figures_json(tables, tmp_path):
    row = a_row(tables)
    row.mean_spins = math.nan
    with pytest.raises(ValueError, match="not JSON compliant"):
        page.write_json(tmp_path, a_report(tables, row))


# ---- Pictures ------------------------------------------------------------------------------------------


def test_pictures_have_a_tick_at_each_base_unit_and_every_colour_named(tables, tmp_path):
    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    rows = [a_row(tables, table_name=name, base_unit=unit, mode=mode, goal=0.5 + unit / 100, mean_result=-unit,
                  source=MONTE_CARLO if unit == 0.2 else EXACT)
            for name in tables for unit in tables[name].base_units for mode in ("Normal", "Conservative")]  # fmt: skip
    report = a_report(tables, rows[0], rows)
    figure, axes = page._draw_by_base_unit(pyplot, report, lambda r: r.reach, lambda r: r.reach_interval, "y", "t")
    try:
        assert [float(t) for t in axes.get_xticks()] == [0.1, 0.2, 0.5, 1, 2, 5]
        assert [t.get_text() for t in axes.get_xticklabels()] == ["0.1", "0.2", "0.5", "1", "2", "5"]
        named = {text.get_text() for text in axes.legend().get_texts()}
        for line in axes.get_lines():
            if line.get_label().startswith("_"):  # an error bar's own pieces
                continue
            assert line.get_label() in named
            # Each point at its own base unit: a series' x are its rows' base units.
            table_name, _, mode = line.get_label().partition(", ")
            expected = [
                r.setting.base_unit for r in rows if (r.setting.table.name, r.setting.mode) == (table_name, mode)
            ]
            assert list(line.get_xdata()) == (expected or list(line.get_xdata()))
        assert {"your settings", "Monte Carlo, 95% interval"} <= named
        assert len({f"{t}, {m}" for t in tables for m in ("Normal", "Conservative")} - named) == 0
    finally:
        pyplot.close(figure)
    assert set(page._draw(report, tmp_path)) == {"success", "expected", "balances"}


def test_the_page_names_each_section_and_marks_the_players_row(tables, tmp_path):
    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )
    rows = [
        a_row(tables),
        a_row(tables, base_unit=5, **{k: v for k, v in CASES["refused"].items() if k != "base_unit"}),
    ]
    report = a_report(tables, rows[0], rows, sample=figures.Sample(100000, 16, 30))
    text = page.write_report(tmp_path, report).read_text(encoding="utf-8")
    assert text.index("Your settings") < text.index("Same amounts, other settings") < text.index("The house edge")
    assert re.search(r'<details id="checks">\s*<summary>Checks</summary>', text)
    assert text.count('<tr class="yours">') == 1
    assert "the table could refuse a chip: no figures" in text and not re.search(r"\bnan\b", text, re.I)
    assert "<script src" not in text  # no external script
    # A player's words: no "the start", no percentile named without saying what it is.
    assert "back at the starting balance" in text and "the start " not in text
    assert "half the sessions take 16 or fewer" in text and "95 in 100 take 30 or fewer" in text
    assert "percentile" not in text


def test_beside_the_advisor_page_the_page_is_session_html_and_links_to_it(tables, tmp_path):
    """Where the advisor page is the report's index.html, the page is session.html: written and
    written again with the session under that name, each time with its link to the advisor page."""
    pytest.importorskip(
        "matplotlib", reason="the report's pictures need matplotlib, which only the demo's environment holds"
    )
    report = a_report(tables, a_row(tables), [a_row(tables)])
    link = '<a href="index.html">the advisor page</a>'
    path = page.write_report(tmp_path, report, advisor=page.PAGE, name=page.SESSION_PAGE)
    assert path == tmp_path / "session.html" and link in path.read_text(encoding="utf-8")
    (tmp_path / "played.png").write_bytes(b"png")
    path = page.add_session(tmp_path, report, ["Session: Won"], tmp_path / "played.png", advisor=page.PAGE,
                            name=page.SESSION_PAGE)  # fmt: skip
    text = path.read_text(encoding="utf-8")
    assert path == tmp_path / "session.html" and link in text and 'src="graph.png"' in text
    assert not (tmp_path / "index.html").exists()
    # The console names both pages on its last line.
    lines = words.console_lines(report, "r/index.html", "r/session.html")
    assert lines[-1] == "Page: r/index.html (--details prints every figure); the session and the checks: r/session.html"


# ---- The figures themselves: quorvane_stats.exact first --------------------------------------------

AMOUNTS = (1, 100, 10, 50)
MODES = ("Normal", "Conservative")


@pytest.fixture(scope="module")
def stats():
    return pytest.importorskip("quorvane_stats", reason="the statistics module is not built here")


def gathered(tables, stats, quorvane, amounts=AMOUNTS, name="French Roulette", mode="Conservative", live_sessions=30):
    import Spinwright

    setting = Setting(tables[name], amounts[0], mode, "low", 2)
    with report_sender(quorvane, "report@test.invalid"):
        return figures.gather(quorvane, stats, Spinwright, casino="Demo Casino", currency="USD", amounts=amounts,
                              setting=setting, tables=list(tables.values()), modes=MODES, seed=3, sessions=20000,
                              live_sessions=live_sessions, round_seconds=2.0)  # fmt: skip


@pytest.fixture(scope="module")
def defaults(tables, stats, quorvane):
    """The report's figures at the demo's default amounts and settings."""
    return gathered(tables, stats, quorvane)


def test_every_figure_of_a_setting_is_the_exact_one(defaults, stats):
    row = defaults.row
    exact = stats.exact(
        *AMOUNTS, half="low", switch=2, conservative=True, la_partage=True, limits=[100, 200, 300, 400, 600, 2000]
    )
    assert (row.source, row.status, row.sessions) == (EXACT, PLAYS, None)
    assert (row.reach, row.mean_result, row.mean_staked, row.ends["table limit"]) == (
        exact["won"], exact["mean_account_result"], exact["mean_staked"], exact["table_limit"])  # fmt: skip
    # The average loss of a session that misses the goal, from the exact distribution of the balances.
    missed = {b: p for b, p in exact["final_balances"].items() if b < 110}
    assert row.average_loss == pytest.approx(sum((100 - b) * p for b, p in missed.items()) / sum(missed.values()))
    assert row.worst == min(exact["final_balances"]) - 100 == -50
    # Wins and losses make up the strategy's expected result.
    assert row.reach * row.average_win - row.not_reached * row.average_loss == pytest.approx(exact["mean_result"])
    assert row.balance_mean == pytest.approx(exact["mean_result"])
    # The spread of the spins is the exact distribution's, which the Monte Carlo sample's follows;
    # the sample checks the exact figures.
    spins = stats.exact(*AMOUNTS, conservative=True, la_partage=True, limits=[100, 200, 300, 400, 600, 2000])["spins"]
    assert row.spins == spins and defaults.spins.source == EXACT
    below = lambda k: sum(p for n, p in spins.items() if n <= k)  # noqa: E731
    assert below(defaults.spins.median - 1) < 0.5 <= below(defaults.spins.median)
    assert below(defaults.spins.p95 - 1) < 0.95 <= below(defaults.spins.p95)
    assert abs(defaults.sample.median_spins - defaults.spins.median) <= 1
    assert abs(defaults.sample.p95_spins - defaults.spins.p95) <= 2
    assert defaults.sample.sessions == 20000
    assert abs(defaults.sample.z_reach) < 4 and abs(defaults.sample.z_result) < 4
    lines = words.console_lines(defaults, "page")
    spins = f"spins: half take {defaults.spins.median} or fewer, 95 in 100 take {defaults.spins.p95} or fewer"
    assert any(line.endswith(spins) for line in lines), lines
    assert dict(words.your_settings(defaults))["Spins"].endswith(f"exact ({row.mean_spins:.1f} on average)")
    assert defaults.live.alike == defaults.live.sessions == 30


def test_the_comparison_is_every_table_base_unit_and_mode(defaults, tables, stats):
    rows = defaults.rows
    assert [(r.setting.table.name, r.setting.base_unit, r.setting.mode) for r in rows] == [
        (t.name, unit, mode) for t in tables.values() for unit in t.base_units for mode in MODES
    ]
    assert [r for r in rows if r is defaults.row] == [defaults.row]
    micro = next(
        r
        for r in rows
        if (r.setting.table.name, r.setting.base_unit, r.setting.mode) == ("Micro Roulette", 0.5, "Normal")
    )
    exact = stats.exact(0.5, 100, 10, 50, limits=list(tables["Micro Roulette"].limits))
    assert (micro.source, micro.reach, micro.mean_result) == (EXACT, exact["won"], exact["mean_account_result"])
    assert "do not change these figures" in words.comparison_note(
        defaults
    ) and "every figure exact" in words.comparison_note(defaults)


def test_the_comparison_says_each_setting_as_it_starts(tables, stats):
    table = dataclasses.replace(tables["French Roulette"], base_units=(1, 2))
    heard = []
    player = Setting(table, 1, "Conservative", "low", 2)
    rows = figures.comparison(stats, AMOUNTS, [table], MODES, player, "yours", 1000, 3, heard.append)
    assert rows[1] == "yours" and [row.setting.base_unit for row in rows[2:]] == [2, 2]
    assert heard == [
        f"setting {i} of 4: French Roulette, base unit {unit}, {mode}"
        for i, (unit, mode) in enumerate([(1, "Normal"), (1, "Conservative"), (2, "Normal"), (2, "Conservative")], 1)
    ]


@pytest.mark.parametrize("spins, played", [(5000, 5000), (10, 100000), (10**9, 2000)])
def test_a_monte_carlo_row_of_long_sessions_plays_fewer(tables, spins, played):
    calls = []

    class Sessions:  # every session reaches the goal after `spins` spins
        @staticmethod
        def configured(*args, **kwargs):
            n = args[4]
            calls.append(n)
            return [1] * n, [1100.0] * n, [spins] * n, [10.0] * n, [1100.0] * n, [0] * n, [5.0] * n

    setting = Setting(tables["French Roulette"], 0.1, "Normal")
    row = figures.sampled_row(Sessions, (0.1, 1000, 100, 500), setting, 100000, 3)
    assert calls == [figures.PILOT_SESSIONS, played] and row.sessions == played
    assert played * spins <= figures.SAMPLED_SPINS or played == figures.PILOT_SESSIONS


def test_past_the_state_bound_a_row_is_monte_carlo_and_says_so(tables, stats):
    class Bounded:
        StateBoundError = stats.StateBoundError
        configured = staticmethod(stats.configured)

        @staticmethod
        def exact(*args, **kwargs):
            raise stats.StateBoundError("more than 2**23 states: beyond the solver's bound")

    setting = Setting(tables["French Roulette"], 1, "Conservative", "low", 2)
    row = figures.figures_of(Bounded, AMOUNTS, setting, 20000, 3)
    assert (row.source, row.sessions, row.status) == (MONTE_CARLO, 20000, PLAYS)
    low, high = row.reach_interval
    exact = stats.exact(*AMOUNTS, conservative=True, la_partage=True, limits=list(setting.table.limits))
    assert low < exact["won"] < high and row.mean_interval[0] < exact["mean_account_result"] < row.mean_interval[1]
    # The expected result is the wheel's share of the sample's stakes: never above 0, whatever the luck.
    assert row.mean_interval[1] < 0
    report = a_report(tables, row)
    assert words.console_lines(report, "page")[2].endswith("(sampled)")
    assert "Monte Carlo, 20000 sessions" in dict(words.your_settings(report))["Reach the goal"]


# The cases in which a canned sentence turned false: (table, amounts), what the player's row is,
# what its words must say and what they must not.
ISSUE_CASES = [
    ("Micro Roulette", (0.5, 100, 20, 60), PLAYS, ["Most sessions do not reach the goal", "table limit 57.26%"], ["trades", "high chance"]),
    ("French Roulette", (5, 100, 1, 4), NO_FIRST_STAKE, ["the first stake (5.00) is above the loss limit (4)"], ["of sessions reach"]),
    ("French Roulette", (1, 100, 10, 0.01), NO_FIRST_STAKE, ["the first stake (1.00) is above the loss limit (0.01)"], ["of sessions reach"]),
    ("French Roulette", (5, 3, 10, 3), NO_FIRST_STAKE, ["the first stake (5.00) is above the loss limit (3)"], ["of sessions reach"]),
    ("Speed Roulette", (5, 1000, 100000, 1000), REFUSED, ["could refuse a chip"], ["of sessions reach"]),
    ("French Roulette", (5, 66953, 80, 60082.95), REFUSED, ["could refuse a chip"], ["of sessions reach"]),
    # Within every limit, but the account's drift can refuse a chip: the exact chain says so.
    ("French Roulette", (0.01, 0.5, 0.2, 0.5), REFUSED, ["could refuse a chip"], ["of sessions reach"]),
]  # fmt: skip


@pytest.mark.parametrize("name, amounts, status, says, never", ISSUE_CASES)
def test_each_sentence_is_said_only_where_it_holds(tables, stats, tmp_path, name, amounts, status, says, never):
    setting = Setting(tables[name], amounts[0], "Conservative", "low", 2)
    row = figures.figures_of(stats, amounts, setting, 20000, 3)
    assert row.status == status
    report = figures.Report(amounts, "USD", "Demo Casino", setting, 3, 2.0, row, [row])
    console = words.console_lines(report, "page")
    text = "\n".join(console + words.detail_lines(report) + [w for pair in words.your_settings(report) for w in pair])
    text += "\n" + (words.trade_sentence(row, amounts[2], "USD") or "")
    for sentence in says:
        assert sentence in text
    for sentence in never:
        assert sentence not in text
    assert not re.search(r"\bnan\b|\+\d|inf\b", re.sub(rf"\+{re.escape(str(amounts[2]))}\b", "", text), re.I), text
    assert all(len(line) <= words.WIDTH for line in console)
    data = json.loads(page.write_json(tmp_path, report).read_text(encoding="utf-8"))
    assert data["rows"][0]["status"] == status
    if status != PLAYS:  # no figure where no stake is placed or the table could refuse a chip
        assert data["rows"][0]["per_unit_staked"] is None and data["house_edge"]["yours"] is None
    if status == REFUSED and row.source == EXACT:  # the account figures of another table: none
        assert row.mean_result is row.mean_staked is None and data["rows"][0]["mean_result"] is None


def test_a_live_sample_too_small_for_a_z_says_so(tables, stats, quorvane):
    report = gathered(tables, stats, quorvane, live_sessions=1)
    assert (report.live.sessions, report.live.z_reach, report.live.z_result) == (1, None, None)
    (live,) = [s for s in words.check_sentences(report) if "live sessions" in s]
    assert "1 sessions are too few for a z (at least 30)" in live and "within" not in live
