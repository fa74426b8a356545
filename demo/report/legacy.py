"""The figures behind the demo's report: how often a session reaches its goal (with a 95% interval),
what a session is worth, and how long it lasts, for the simulator's rules at each candidate base
unit and for the configured strategy as the live session plays it on the simulated table.

`write_report` draws the pictures (matplotlib) and writes them with an HTML page.
"""

import math
import statistics
import time
from dataclasses import dataclass

# The 97.5th percentile of the standard normal distribution: two-sided 95% intervals.
Z95 = statistics.NormalDist().inv_cdf(0.975)

# The corner levels of the ladder: level -> (corners, divisor, half share); levels 6 and above
# as 6.
CORNER_LEVELS = {4: (2, 5, 3), 5: (4, 9, 5), 6: (6, 13, 7)}


def interval(successes, n, z=Z95):
    """The Wilson score interval of a proportion, (low, high) as fractions; (0, 1) for n = 0."""
    if n == 0:
        return 0.0, 1.0
    p = successes / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z / (1 + z * z / n) * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return max(0.0, centre - half), min(1.0, centre + half)


def mean_interval(values, z=Z95):
    """The mean and the half width of its 95% interval (normal approximation)."""
    n = len(values)
    mean = statistics.fmean(values) if n else math.nan
    spread = statistics.stdev(values) if n > 1 else math.nan
    return mean, z * spread / math.sqrt(n) if n > 1 else math.nan


def percentile(values, q):
    """The q-th percentile (0-100) of whole numbers, by the nearest rank."""
    ordered = sorted(values)
    if not ordered:
        return math.nan
    return ordered[max(0, math.ceil(q / 100 * len(ordered)) - 1)]


@dataclass
class Figures:
    """What a set of sessions of one rule set and base unit showed."""

    label: str
    base_unit: float
    sessions: int
    reached: int  # sessions that reached the goal
    low: float  # the success rate's 95% interval, as fractions
    high: float
    mean_result: float  # final balance - starting balance, on average
    mean_result_half_width: float
    result_per_staked: float  # total result / total staked
    per_staked_half_width: float  # of its 95% interval
    mean_loss_of_lost: float  # average loss of a session that did not reach the goal (nan if none)
    median_spins: float
    p95_spins: float
    histogram: tuple  # (bin edges, share of the sessions in each bin) of the final balances
    rules: str = "simulator"  # "simulator", "configured" (native model), "configured-table" (live)
    on_half: float = math.nan  # share of the total staked that lay on the half (even money)
    refused: int = 0  # sessions in which the table refused a chip
    each: list = None  # live sessions: (outcome, record's balance, spins, staked, account) of each

    @property
    def rate(self):
        return self.reached / self.sessions if self.sessions else math.nan

    @property
    def mean_low(self):
        return self.mean_result - self.mean_result_half_width

    @property
    def mean_high(self):
        return self.mean_result + self.mean_result_half_width


HISTOGRAM_BINS = 40


def histogram(values, bins=HISTOGRAM_BINS):
    """(edges, shares): `bins` equal bins from the least to the largest value and the share of the
    values in each (they add up to 1)."""
    n = len(values)
    if n == 0:
        return [], []
    least, most = min(values), max(values)
    if most == least:
        least, most = least - 0.5, most + 0.5
    width = (most - least) / bins
    counts = [0] * bins
    for value in values:
        counts[min(bins - 1, int((value - least) / width))] += 1
    return [least + i * width for i in range(bins + 1)], [count / n for count in counts]


def figures(label, base_unit, initial_balance, reached_flags, balances, spins, staked, *, rules="simulator"):
    """Figures of sessions given one entry each (lists or arrays, read where they are): reached the
    goal (truth), final balance, spins and total staked."""
    n = len(balances)
    reached = sum(1 for flag in reached_flags if flag)
    low, high = interval(reached, n)
    total_result = math.fsum(balances) - n * initial_balance
    mean = total_result / n if n else math.nan
    spread = math.sqrt(math.fsum((b - initial_balance - mean) ** 2 for b in balances) / (n - 1)) if n > 1 else math.nan
    total_staked = math.fsum(staked)
    per_staked = total_result / total_staked if total_staked else math.nan
    # The ratio's interval (delta method): the spread of result - ratio x staked, by the mean stake.
    if n > 1 and total_staked:
        residual = math.fsum((b - initial_balance - per_staked * s) ** 2 for b, s in zip(balances, staked))
        per_staked_half = Z95 * math.sqrt(residual / (n * (n - 1))) / (total_staked / n)
    else:
        per_staked_half = math.nan
    lost = n - reached
    loss_total = math.fsum(initial_balance - b for flag, b in zip(reached_flags, balances) if not flag)
    counts = {}
    for count in spins:
        counts[count] = counts.get(count, 0) + 1
    return Figures(
        label=label,
        base_unit=base_unit,
        sessions=n,
        reached=reached,
        low=low,
        high=high,
        mean_result=mean,
        mean_result_half_width=Z95 * spread / math.sqrt(n) if n > 1 else math.nan,
        result_per_staked=per_staked,
        per_staked_half_width=per_staked_half,
        mean_loss_of_lost=loss_total / lost if lost else math.nan,
        median_spins=counted_median(counts),
        p95_spins=counted_percentile(counts, 95),
        histogram=histogram(balances),
        rules=rules,
    )


def counted_percentile(counts, q):
    """The q-th percentile by the nearest rank of whole numbers given as {value: times}."""
    n = sum(counts.values())
    if n == 0:
        return math.nan
    rank, seen = max(1, math.ceil(q / 100 * n)), 0
    for value in sorted(counts):
        seen += counts[value]
        if seen >= rank:
            return value


def counted_median(counts):
    n = sum(counts.values())
    if n == 0:
        return math.nan
    ordered = sorted(counts)

    def nth(k):  # the k-th value (from 0)
        seen = 0
        for value in ordered:
            seen += counts[value]
            if seen > k:
                return value

    return nth(n // 2) if n % 2 else (nth(n // 2 - 1) + nth(n // 2)) / 2


def tied_with_best(candidates):
    """The best candidate by success rate (the first of equals) and the others whose 95% interval
    reaches the best one's: they cannot be told apart at that number of sessions."""
    measured = [c for c in candidates if c.sessions]
    if not measured:
        return None, []
    best = max(measured, key=lambda c: c.rate)
    return best, [c for c in measured if c is not best and c.high >= best.low]


def tie_statement(candidates):
    """What the tie rule says of the candidates, in one sentence."""
    best, tied = tied_with_best(candidates)
    if best is None:
        return "No candidate base unit fits these amounts."
    if not tied:
        return (
            f"The best candidate, base unit {best.base_unit} ({100 * best.rate:.2f}%), is ahead of the others "
            f"beyond their 95% intervals."
        )
    others = ", ".join(str(c.base_unit) for c in tied)
    return (
        f"The best candidate, base unit {best.base_unit} ({100 * best.rate:.2f}%), is tied within the 95% "
        f"intervals with {others}: at {best.sessions} sessions each these cannot be told apart."
    )


def simulated(quorvane_stats, base_unit, initial_balance, goal, max_loss, sessions, seed):
    """Figures of `sessions` sessions of the simulator's rules (quorvane_stats)."""
    outcomes, balances, spins, staked = quorvane_stats.sessions(
        base_unit, initial_balance, goal, max_loss, sessions, seed
    )
    return figures(
        f"simulator rules, base unit {base_unit}",
        base_unit,
        round(initial_balance, 2),
        [outcome == 1 for outcome in outcomes],
        balances,
        spins,
        staked,
    )


def configured_native(quorvane_stats, amounts, settings, table_setup, sessions, seed):
    """Figures of `sessions` sessions of the configured rules, natively (quorvane_stats.configured):
    session k takes the numbers of the simulated table seeded with (seed << 32) + k. The result of
    a session is the table's account at its end."""
    outcomes, _, spins, staked, accounts, refused, on_half = native_columns(
        quorvane_stats, amounts, settings, table_setup, sessions, seed
    )
    f = figures(
        "configured rules, native model",
        amounts[0],
        round(amounts[1], 2),
        [outcome == 1 for outcome in outcomes],
        accounts,
        spins,
        staked,
        rules="configured",
    )
    total = math.fsum(staked)
    f.on_half = math.fsum(on_half) / total if total else math.nan
    f.refused = sum(refused)
    return f


NEVER = 9999999999999999999


def theoretical_edge(table_setup, on_half=1.0):
    """The expected result per unit staked that the wheel gives (negative): -1/37 of every stake,
    and -1/74 of the even-money stakes at a la partage table, `on_half` being their share."""
    if not table_setup.la_partage:
        return -1 / 37
    return -(on_half / 74 + (1 - on_half) / 37)


def agree(a, b):
    """Whether two figure sets agree within their 95% intervals: the reach rates', and the mean
    results'."""
    return a.low <= b.high and b.low <= a.high, a.mean_low <= b.mean_high and b.mean_low <= a.mean_high


def row_json(f):
    """One row of figures.json."""
    return {
        "rules": f.rules,
        "base_unit": f.base_unit,
        "sessions": f.sessions,
        "reach_rate": 100 * f.rate,
        "reach_low": 100 * f.low,
        "reach_high": 100 * f.high,
        "mean_result": f.mean_result,
        "mean_low": f.mean_low,
        "mean_high": f.mean_high,
        "per_unit_staked": f.result_per_staked,
        "per_unit_staked_low": f.result_per_staked - f.per_staked_half_width,
        "per_unit_staked_high": f.result_per_staked + f.per_staked_half_width,
    }


def percent(fraction):
    return f"{100 * fraction:.2f}%"


def money(value, currency):
    return f"{value:+.2f} {currency}"


def figures_line(f, currency):
    """One figure set in one sentence, the same on the console and the page."""
    return (
        f"{percent(f.rate)} (95% interval {percent(f.low)} to {percent(f.high)}) of {f.sessions} sessions "
        f"reach the goal; expected result {money(f.mean_result, currency)} a session "
        f"(95% interval {f.mean_low:+.2f} to {f.mean_high:+.2f}), {f.result_per_staked * 100:+.2f}% per unit "
        f"staked; a lost session loses {f.mean_loss_of_lost:.2f} on average"
    )


def summary_lines(*, candidates, configured, table_row, pick, table_name, table_setup, goal, currency, alike=None):
    """What the figures say, line by line: printed on the console and shown on the page as they are.
    `pick`: (base unit, percentage) of Quorvane_Optimal_Base_Unit, or None; `alike`: how many live
    sessions the native model played alike (sessions_alike)."""
    lines = []
    if pick is not None:
        sessions = candidates[0].sessions if candidates else 0
        lines.append(
            f"The engine's own pick (Quorvane_Optimal_Base_Unit at {table_name}): base unit {pick[0]} ({pick[1]}%). "
            f"It is the best of one 10000-session estimate per candidate, the largest of several noisy figures, "
            f"so it leans high and can differ from the figures below ({sessions} sessions each)."
        )
    for c in candidates:
        lines.append(f"Simulator rules, base unit {c.base_unit}: {figures_line(c, currency)}.")
    lines.append(tie_statement(candidates))
    if configured is not None:
        lines.append(f"Configured rules, base unit {configured.base_unit}: {figures_line(configured, currency)}.")
    if table_row is not None:
        lines.append(f"Configured rules, live sessions on the table: {figures_line(table_row, currency)}.")
        if configured is not None:
            rates, means = agree(configured, table_row)
            verdict = {
                (True, True): "agree with the native model within their 95% intervals",
                (True, False): "agree with the native model within the 95% intervals of the reach rate, "
                "NOT of the expected result",
                (False, True): "agree with the native model within the 95% intervals of the expected result, "
                "NOT of the reach rate",
                (False, False): "do NOT agree with the native model within their 95% intervals",
            }[rates, means]
            same = "" if alike is None else f"; they are its first {table_row.sessions} sessions, {alike} played alike"
            lines.append(
                f"The live sessions {verdict}{same}"
                + (
                    " (their own figures differ by the chance of a small sample)."
                    if alike == table_row.sessions
                    else "."
                )
            )
    if configured is not None:
        edge = theoretical_edge(table_setup, configured.on_half)
        kind = (
            "1/37 of every stake (2.70%), half of that on even-money stakes when a zero comes (la partage)"
            if table_setup.la_partage
            else "1/37 of every stake (2.70%)"
        )
        lines.append(
            f"House edge at {table_name}: the wheel keeps {kind}; for the configured rules' stakes "
            f"({percent(configured.on_half)} on the half) that is {100 * edge:+.2f}% per unit staked; measured "
            f"{100 * configured.result_per_staked:+.2f}% (95% interval "
            f"{100 * (configured.result_per_staked - configured.per_staked_half_width):+.2f}% to "
            f"{100 * (configured.result_per_staked + configured.per_staked_half_width):+.2f}%)."
        )
        lines.append(
            f"No base unit and no setting has a positive expected result. The strategy trades a high chance of a "
            f"small win (the goal, {goal} {currency}, in {percent(configured.rate)} of sessions) against a small "
            f"chance of a large loss ({configured.mean_loss_of_lost:.2f} {currency} on average in the "
            f"{percent(1 - configured.rate)} of sessions that do not reach it)."
        )
        lines.append(
            "The configured rows count the table's account at the end of each session (the chips it took and "
            "paid), which can differ by a few cents from the strategy's own balance"
            + (f"; in {configured.refused} sessions the table refused a chip." if configured.refused else ".")
        )
    return lines


# ---- The configured strategy on the simulated table ----------------------------------------------


class SkippedWaits:
    """The `time` module with `sleep` skipped: the live session's own pauses take no time."""

    def __init__(self, module=time):
        self._module = module

    def __getattr__(self, name):
        return getattr(self._module, name)

    def sleep(self, seconds):
        pass


def live(quorvane, spinwright, where, amounts, settings, sessions, seed, data_dir):
    """Figures of `sessions` live sessions (`Quorvane_Strategy` with the settings list) against the
    simulated table, its waits and the session's own pauses skipped. Session k plays on a table
    seeded with (seed << 32) + k; its result is the table's account at the end. Replaces the
    engine's `time` and the table's options for the time being; restores both, with fresh tables."""
    casino, table, currency = where
    base_unit, initial_balance, goal, max_loss = amounts
    reached, balances, spins, staked, refused, each = [], [], [], [], 0, []
    saved_time, saved_options = quorvane.time, spinwright.configure()
    quorvane.time = SkippedWaits()
    try:
        for k in range(sessions):
            spinwright.configure(
                seed=(seed << 32) + k, warp=True, data_dir=data_dir, account=initial_balance, verbose=False
            )
            quorvane.Quorvane_Strategy(
                casino, table, currency, base_unit, initial_balance, goal, max_loss, list(settings), "", 1, False
            )
            record = spinwright.records[-1]
            state = spinwright.table_state(casino, table)
            played = [r for r in state.history if r.stakes]
            reached.append(record[7] == "Won")
            balances.append(spinwright.account(casino, table))
            refused += bool(state.rejected)
            spins.append(len(played))
            staked.append(sum(sum(r.stakes.values()) for r in played) / 100)
            each.append((OUTCOME_CODES[record[7]], record[6], spins[-1], staked[-1], balances[-1]))
    finally:
        quorvane.time = saved_time
        spinwright.configure(**saved_options)
    f = figures(
        "configured rules, live sessions on the table",
        base_unit,
        round(initial_balance, 2),
        reached,
        balances,
        spins,
        staked,
        rules="configured-table",
    )
    f.refused = refused
    f.each = each
    return f


OUTCOME_CODES = {"Won": 1, "Lost": 0, "Tied": -1, "Table Limit": -2}


def native_columns(quorvane_stats, amounts, settings, table_setup, sessions, seed):
    """quorvane_stats.configured for the settings list [half, switch, mode] at a table."""
    half, switch, mode = settings
    return quorvane_stats.configured(
        *amounts,
        sessions,
        seed,
        half=half,
        switch=None if switch == NEVER else switch,
        conservative=mode == "Conservative",
        la_partage=table_setup.la_partage,
        limits=list(table_setup.limits),
    )


def sessions_alike(quorvane_stats, amounts, settings, table_setup, seed, table_row):
    """How many of the live sessions the native model plays alike, session for session."""
    columns = native_columns(quorvane_stats, amounts, settings, table_setup, table_row.sessions, seed)
    native = zip(columns[0], columns[1], columns[2], columns[3], columns[4])
    return sum(1 for a, b in zip(table_row.each, native) if a == tuple(b))


# ---- How long the table's clicks take ------------------------------------------------------------


def ladder_stakes(base_unit, budget):
    """The simulator's stakes by level (1, 2, 3, 5, 9, 13, then (level - 5) x 13 base units) as long as
    their running total stays within `budget`: the levels that a run of losses can reach."""
    stakes, total, level = {}, 0, 1
    while True:
        units = (0, 1, 2, 3, 5, 9, 13)[level] if level <= 6 else (level - 5) * 13
        stake = round(units * base_unit, 2)
        total += stake
        if total > budget or stake <= 0:
            return stakes
        stakes[level] = stake
        level += 1


def placement_seconds(spinwright, where, level, stake, pause=None):
    """The session's own pauses while it puts `stake` on the table at `level`: 0.05 s a chip on the
    half, 0.1 s a chip on a corner, 0.2 s (0.5 s at "Stake_us") before a press of the double
    button, chips as the host splits them."""
    from decimal import Decimal

    casino, table, currency = where
    half_chip, corner_chip = Decimal("0.05"), Decimal("0.1")
    double_pause = Decimal("0.5") if casino == "Stake_us" else Decimal("0.2")

    def chips(amount):
        return sum(spinwright.find_best_combination(casino, table, currency, amount, 1).values())

    if level <= 3:
        return chips(round(stake, 2)) * half_chip
    corners, divisor, half_share = CORNER_LEVELS[min(level, 6)]
    plan = spinwright.optimize_bet_placement(casino, table, currency, corners, round(corners * stake / divisor, 2), 1)
    if plan == "Old way":
        seconds = chips(round(stake / divisor, 2)) * corners * corner_chip
    else:
        bets, doubles = plan
        seconds = sum(corners * corner_chip for bet in bets if bet) + sum(doubles) * double_pause
    return seconds + chips(round(half_share * stake / divisor, 2)) * half_chip


def longest_placement(spinwright, where, base_unit, goal, max_loss):
    """The longest placement among the levels that a run of losses can reach, in seconds (exact, a
    Decimal)."""
    stakes = ladder_stakes(base_unit, goal + max_loss)
    return max((placement_seconds(spinwright, where, level, stake) for level, stake in stakes.items()), default=0)


# ---- The page ------------------------------------------------------------------------------------


def _interval_text(f):
    return f"{100 * f.low:.2f}% to {100 * f.high:.2f}%"


def _number(value, digits=2):
    return "–" if value is None or (isinstance(value, float) and math.isnan(value)) else f"{value:.{digits}f}"


def _draw(rows, initial_balance, goal, max_loss, currency, folder):
    """The three pictures of the figures, as PNGs in `folder`; their file names."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    candidates = [f for f in rows if f.rules == "simulator"]
    others = [f for f in rows if f.rules != "simulator"]
    units = [str(c.base_unit) for c in candidates]
    positions = range(len(candidates))
    styles = {"configured": ("s", "#c0392b"), "configured-table": ("D", "#8e44ad")}
    names = {}

    def save(figure, name):
        figure.tight_layout()
        figure.savefig(folder / name, dpi=100)
        pyplot.close(figure)
        names[name.removesuffix(".png")] = name

    def x_of(f, shift):
        return units.index(str(f.base_unit)) + shift if str(f.base_unit) in units else len(units) + shift

    def axis_note(axes, bottom):
        if bottom > 0:
            axes.text(0.01, 0.01, f"axis starts at {bottom:.1f}, not 0", transform=axes.transAxes, fontsize="small")

    figure, axes = pyplot.subplots(figsize=(7, 4))
    rates = [100 * c.rate for c in candidates]
    errors = [[100 * (c.rate - c.low) for c in candidates], [100 * (c.high - c.rate) for c in candidates]]
    axes.errorbar(positions, rates, yerr=errors, fmt="o", capsize=5, label="simulator rules, 95% interval")
    for n, f in enumerate(others):
        marker, colour = styles[f.rules]
        axes.errorbar(
            [x_of(f, 0.15 * (n + 1))],
            [100 * f.rate],
            yerr=[[100 * (f.rate - f.low)], [100 * (f.high - f.rate)]],
            fmt=marker,
            capsize=5,
            color=colour,
            label=f"{f.label} ({f.sessions} sessions)",
        )
    axes.set(xticks=list(positions), xticklabels=units, xlabel=f"base unit ({currency})", ylabel="reach the goal (%)")
    axis_note(axes, axes.get_ylim()[0])
    axes.set_title("Success rate by base unit")
    axes.grid(axis="y", alpha=0.3)
    axes.legend(loc="best", fontsize="small")
    save(figure, "success.png")

    figure, axes = pyplot.subplots(figsize=(7, 4))
    axes.errorbar(
        positions,
        [c.mean_result for c in candidates],
        yerr=[c.mean_result_half_width for c in candidates],
        fmt="o",
        capsize=5,
        label="simulator rules, 95% interval of the mean",
    )
    for n, f in enumerate(others):
        marker, colour = styles[f.rules]
        axes.errorbar(
            [x_of(f, 0.15 * (n + 1))],
            [f.mean_result],
            yerr=[f.mean_result_half_width],
            fmt=marker,
            capsize=5,
            color=colour,
            label=f"{f.label} ({f.sessions} sessions)",
        )
    axes.axhline(0, color="#777777", linewidth=1)
    axes.set(
        xticks=list(positions),
        xticklabels=units,
        xlabel=f"base unit ({currency})",
        ylabel=f"result a session ({currency})",
    )
    axes.set_title("Expected result of a session by base unit")
    axes.grid(axis="y", alpha=0.3)
    axes.legend(loc="best", fontsize="small")
    save(figure, "expected.png")

    figure, axes = pyplot.subplots(figsize=(7, 4))
    configured = next((f for f in others if f.rules == "configured"), None)
    shown = [f for f in candidates if configured is None or f.base_unit == configured.base_unit][:1] + others[:1]
    for f in shown:
        edges, shares = f.histogram
        if edges:
            axes.stairs(
                [100 * share for share in shares], edges, fill=True, alpha=0.5, label=f"{f.label} ({f.sessions})"
            )
    axes.axvline(initial_balance + goal, color="#2e8b3e", linestyle="--", label="goal")
    axes.axvline(initial_balance - max_loss, color="#c0392b", linestyle="--", label="loss limit")
    axes.axvline(initial_balance, color="#777777", linestyle=":", label="start")
    axes.set(
        xlabel=f"final balance ({currency}); the axis starts at {axes.get_xlim()[0]:.2f}, not 0",
        ylabel=f"share of sessions in the bin (%; {HISTOGRAM_BINS} bins a set)",
    )
    axes.set_title("Where sessions end")
    axes.legend(fontsize="small")
    save(figure, "balances.png")
    return names


def write_report(folder, *, rows, lines, amounts, currency, rules, seed, house_edge, graph_png=None, seconds=None):
    """Writes index.html with its pictures and figures.json into `folder` (created); returns the
    page's path.

    `rows`: Figures, one per rule set and base unit; `lines`: the sentences that the console printed
    (summary_lines), shown as they are; `amounts`: (base unit, balance, goal, loss limit); `rules`:
    lines saying which rules each side plays; `house_edge`: the expected result per unit staked at
    the configured table; `graph_png`: the live graph's final picture."""
    import html
    import json
    import shutil
    from pathlib import Path

    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    base_unit, initial_balance, goal, max_loss = amounts
    pictures = _draw(rows, initial_balance, goal, max_loss, currency, folder)
    if graph_png is not None and Path(graph_png).exists():
        shutil.copyfile(graph_png, folder / "graph.png")
        pictures["graph"] = "graph.png"
    (folder / "figures.json").write_text(
        json.dumps({"house_edge": house_edge, "rows": [row_json(f) for f in rows]}, indent=1) + "\n", encoding="utf-8"
    )

    kinds = {
        "simulator": "simulator rules",
        "configured": "configured rules, native model",
        "configured-table": "configured rules, live sessions on the table",
    }

    def row(f):
        cells = [
            html.escape(kinds[f.rules]),
            str(f.base_unit),
            str(f.sessions),
            f"{100 * f.rate:.2f}%",
            _interval_text(f),
            f"{f.mean_result:+.2f} ± {_number(f.mean_result_half_width)}",
            f"{100 * f.result_per_staked:+.2f}% ± {_number(100 * f.per_staked_half_width)}",
            _number(f.mean_loss_of_lost),
            _number(f.median_spins, 1),
            str(f.p95_spins),
        ]
        return "<tr>" + "".join(f"<td>{cell}</td>" for cell in cells) + "</tr>"

    captions = {
        "success": "Success rate against the base unit, with the 95% interval of each.",
        "expected": "Expected result of a session against the base unit, with the 95% interval of the mean.",
        "balances": "Where sessions end: the share of sessions whose final balance falls in each bin.",
        "graph": "The live session's graph as it stood at the end.",
    }
    figures_html = "\n".join(
        f'<figure id="{name}"><img src="{file}" alt="{html.escape(captions[name])}">'
        f"<figcaption>{html.escape(captions[name])}</figcaption></figure>"
        for name, file in pictures.items()
    )
    took = "" if seconds is None else f" The figures took {seconds:.1f} s."
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quorvane: what a session is worth</title>
<style>
body {{ font-family: sans-serif; margin: 2em auto; max-width: 960px; color: #222; }}
table {{ border-collapse: collapse; font-size: 0.9em; }}
th, td {{ border: 1px solid #ccc; padding: 0.3em 0.5em; text-align: right; }}
th:first-child, td:first-child {{ text-align: left; }}
figure {{ margin: 1.5em 0; }}
img {{ max-width: 100%; }}
#house-edge {{ font-weight: bold; }}
</style>
</head>
<body>
<h1>Quorvane: what a session is worth</h1>
<p id="amounts">Base unit {base_unit}, starting balance {initial_balance}, goal {goal}, loss limit {max_loss}
({html.escape(currency)}); seed {seed}.{took}</p>
<ul id="rules">{"".join(f"<li>{html.escape(line)}</li>" for line in rules)}</ul>
<div id="summary">
{chr(10).join(f"<p>{html.escape(line)}</p>" for line in lines)}
</div>
<p id="house-edge">Every roulette bet carries the house edge: no base unit and no setting of this strategy has a
positive expected result (house edge at the configured table: {100 * house_edge:+.2f}% per unit staked).</p>
<table id="figures">
<thead><tr><th>rules</th><th>base unit</th><th>sessions</th><th>reach the goal</th><th>95% interval</th>
<th>result a session ({html.escape(currency)}), 95%</th><th>result per unit staked, 95%</th>
<th>average loss of a lost session</th><th>median spins</th><th>95th percentile of spins</th></tr></thead>
<tbody>
{chr(10).join(row(f) for f in rows)}
</tbody>
</table>
<p>The same figures as data: <a href="figures.json">figures.json</a>.</p>
{figures_html}
</body>
</html>
"""
    path = folder / "index.html"
    path.write_text(page, encoding="utf-8")
    return path
