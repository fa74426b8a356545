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
    mean_loss_of_lost: float  # average loss of a session that did not reach the goal (nan if none)
    median_spins: float
    p95_spins: float
    results: list  # final balance - starting balance of each session

    @property
    def rate(self):
        return self.reached / self.sessions if self.sessions else math.nan


def figures(label, base_unit, initial_balance, reached_flags, balances, spins, staked):
    """Figures of sessions given one entry each: reached the goal (truth), final balance, spins and
    total staked."""
    results = [balance - initial_balance for balance in balances]
    reached = sum(1 for flag in reached_flags if flag)
    low, high = interval(reached, len(results))
    mean, half_width = mean_interval(results)
    losses = [-result for flag, result in zip(reached_flags, results) if not flag]
    total_staked = sum(staked)
    return Figures(
        label=label,
        base_unit=base_unit,
        sessions=len(results),
        reached=reached,
        low=low,
        high=high,
        mean_result=mean,
        mean_result_half_width=half_width,
        result_per_staked=sum(results) / total_staked if total_staked else math.nan,
        mean_loss_of_lost=statistics.fmean(losses) if losses else math.nan,
        median_spins=statistics.median(spins) if spins else math.nan,
        p95_spins=percentile(spins, 95),
        results=results,
    )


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
        return f"The best candidate, base unit {best.base_unit}, is ahead of the others beyond their 95% intervals."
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
    seeded with (seed << 32) + k. Replaces the engine's `time` and the table's options for the
    time being; restores both, with fresh tables."""
    casino, table, currency = where
    base_unit, initial_balance, goal, max_loss = amounts
    reached, balances, spins, staked = [], [], [], []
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
            history = spinwright.table_state(casino, table).history
            played = [r for r in history if r.stakes]
            reached.append(record[7] == "Won")
            balances.append(record[6])
            spins.append(len(played))
            staked.append(sum(sum(r.stakes.values()) for r in played) / 100)
    finally:
        quorvane.time = saved_time
        spinwright.configure(**saved_options)
    return figures(
        "configured strategy on the table", base_unit, round(initial_balance, 2), reached, balances, spins, staked
    )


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
    casino, table, currency = where
    double_pause = 0.5 if casino == "Stake_us" else 0.2

    def chips(amount):
        return sum(spinwright.find_best_combination(casino, table, currency, amount, 1).values())

    if level <= 3:
        return chips(round(stake, 2)) * 0.05
    corners, divisor, half_share = CORNER_LEVELS[min(level, 6)]
    plan = spinwright.optimize_bet_placement(casino, table, currency, corners, round(corners * stake / divisor, 2), 1)
    if plan == "Old way":
        seconds = chips(round(stake / divisor, 2)) * corners * 0.1
    else:
        bets, doubles = plan
        seconds = sum(corners * 0.1 for bet in bets if bet) + sum(doubles) * double_pause
    return seconds + chips(round(half_share * stake / divisor, 2)) * 0.05


def longest_placement(spinwright, where, base_unit, goal, max_loss):
    """The longest placement among the levels that a run of losses can reach, in seconds."""
    stakes = ladder_stakes(base_unit, goal + max_loss)
    return max((placement_seconds(spinwright, where, level, stake) for level, stake in stakes.items()), default=0.0)


# ---- The page ------------------------------------------------------------------------------------


def _interval_text(f):
    return f"{100 * f.low:.2f}% to {100 * f.high:.2f}%"


def _number(value, digits=2):
    return "–" if value is None or (isinstance(value, float) and math.isnan(value)) else f"{value:.{digits}f}"


def _draw(candidates, configured, initial_balance, goal, max_loss, currency, folder):
    """The three pictures of the figures, as PNGs in `folder`; their file names."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    units = [str(c.base_unit) for c in candidates]
    positions = range(len(candidates))
    names = {}

    def save(figure, name):
        figure.tight_layout()
        figure.savefig(folder / name, dpi=100)
        pyplot.close(figure)
        names[name.removesuffix(".png")] = name

    figure, axes = pyplot.subplots(figsize=(7, 4))
    rates = [100 * c.rate for c in candidates]
    errors = [[100 * (c.rate - c.low) for c in candidates], [100 * (c.high - c.rate) for c in candidates]]
    axes.errorbar(positions, rates, yerr=errors, fmt="o", capsize=5, label="simulator rules, 95% interval")
    if configured is not None and str(configured.base_unit) in units:
        x = units.index(str(configured.base_unit)) + 0.15
        axes.errorbar(
            [x],
            [100 * configured.rate],
            yerr=[[100 * (configured.rate - configured.low)], [100 * (configured.high - configured.rate)]],
            fmt="s",
            capsize=5,
            color="#c0392b",
            label=f"configured strategy on the table ({configured.sessions} sessions)",
        )
    axes.set(xticks=list(positions), xticklabels=units, xlabel=f"base unit ({currency})", ylabel="reach the goal (%)")
    axes.set_title("Success rate by base unit")
    axes.grid(axis="y", alpha=0.3)
    axes.legend(loc="best", fontsize="small")
    save(figure, "success.png")

    figure, axes = pyplot.subplots(figsize=(7, 4))
    means = [c.mean_result for c in candidates]
    axes.errorbar(
        positions,
        means,
        yerr=[c.mean_result_half_width for c in candidates],
        fmt="o",
        capsize=5,
        label="95% interval of the mean",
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
    axes.legend(loc="lower right", fontsize="small")
    save(figure, "expected.png")

    figure, axes = pyplot.subplots(figsize=(7, 4))
    shown = [(f, f.label) for f in candidates if configured is None or f.base_unit == configured.base_unit][:1]
    if configured is not None:
        shown.append((configured, configured.label))
    for f, label in shown:
        axes.hist(
            [initial_balance + r for r in f.results], bins=40, density=True, alpha=0.6, label=f"{label} ({f.sessions})"
        )
    axes.axvline(initial_balance + goal, color="#2e8b3e", linestyle="--", label="goal")
    axes.axvline(initial_balance - max_loss, color="#c0392b", linestyle="--", label="loss limit")
    axes.axvline(initial_balance, color="#777777", linestyle=":", label="start")
    axes.set(xlabel=f"final balance ({currency})", ylabel="share of sessions (density)")
    axes.set_title("Where sessions end")
    axes.legend(fontsize="small")
    save(figure, "balances.png")
    return names


def write_report(folder, *, candidates, configured, amounts, currency, rules, seed, graph_png=None, seconds=None):
    """Writes index.html with its pictures into `folder` (created); returns the page's path.

    `candidates`: Figures of the simulator's rules, one per base unit; `configured`: Figures of the
    configured strategy on the table, or None; `amounts`: (base unit, balance, goal, loss limit);
    `rules`: lines saying which rules each side plays; `graph_png`: the live graph's final picture."""
    import html
    import shutil
    from pathlib import Path

    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    base_unit, initial_balance, goal, max_loss = amounts
    pictures = _draw(candidates, configured, initial_balance, goal, max_loss, currency, folder)
    if graph_png is not None and Path(graph_png).exists():
        shutil.copyfile(graph_png, folder / "graph.png")
        pictures["graph"] = "graph.png"

    tie = tie_statement(candidates)

    def row(f, kind):
        cells = [
            html.escape(kind),
            str(f.base_unit),
            str(f.sessions),
            f"{100 * f.rate:.2f}%",
            _interval_text(f),
            f"{f.mean_result:+.2f} ± {_number(f.mean_result_half_width)}",
            _number(f.result_per_staked, 4),
            _number(f.mean_loss_of_lost),
            _number(f.median_spins, 1),
            str(f.p95_spins),
        ]
        return "<tr>" + "".join(f"<td>{cell}</td>" for cell in cells) + "</tr>"

    rows = [row(c, "simulator rules") for c in candidates]
    if configured is not None:
        rows.append(row(configured, "configured strategy on the table"))
    captions = {
        "success": "Success rate against the base unit, with the 95% interval of each.",
        "expected": "Expected result of a session against the base unit, with the 95% interval of the mean.",
        "balances": "Distribution of the final balances.",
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
#tie {{ font-weight: bold; }}
</style>
</head>
<body>
<h1>Quorvane: what a session is worth</h1>
<p id="amounts">Base unit {base_unit}, starting balance {initial_balance}, goal {goal}, loss limit {max_loss}
({html.escape(currency)}); seed {seed}.{took}</p>
<ul id="rules">{"".join(f"<li>{html.escape(line)}</li>" for line in rules)}</ul>
<p id="tie">{html.escape(tie)}</p>
<table id="figures">
<thead><tr><th>rules</th><th>base unit</th><th>sessions</th><th>reach the goal</th><th>95% interval</th>
<th>result a session ({html.escape(currency)}), 95%</th><th>result per unit staked</th>
<th>average loss of a lost session</th><th>median spins</th><th>95th percentile of spins</th></tr></thead>
<tbody>
{chr(10).join(rows)}
</tbody>
</table>
{figures_html}
</body>
</html>
"""
    path = folder / "index.html"
    path.write_text(page, encoding="utf-8")
    return path
