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
    seeded with (seed << 32) + k. Replaces and restores the engine's `time`; leaves the table's
    options as they were given to `spinwright.configure` last."""
    casino, table, currency = where
    base_unit, initial_balance, goal, max_loss = amounts
    reached, balances, spins, staked = [], [], [], []
    saved_time = quorvane.time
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
