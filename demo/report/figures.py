"""The report's figures: what a session is worth at the player's settings and at every other
setting of the same amounts (each base unit a table offers, each mode, each table), exactly
(`quorvane_stats.exact`, the spread of the spins too where the chain is not too large) wherever
the session's chain can be solved, by Monte Carlo (`quorvane_stats.configured`) beyond the
solver's state bound and for the spins past SPINS_STATES; the engine's own
estimate and pick; and the checks of both against the live session on the simulated table."""

import contextlib
import io
import math
import random
import statistics
import time
from dataclasses import dataclass, field

from .table import over_a_limit

# The 97.5th percentile of the standard normal distribution: two-sided 95% intervals.
Z95 = statistics.NormalDist().inv_cdf(0.975)

# The fewest sessions of a sample whose z against the exact figures the report gives: the normal
# approximation of a sample's mean needs about 30.
MIN_SAMPLE = 30

# The largest chain whose distribution of the spins the report asks of the exact solver: the
# distribution costs up to about 20 times the rest of the solve (docs/figures.md), about 5 s for
# base unit 1 Conservative at 1000/100/500 (1.7 million states); past it, the spins' spread comes
# from the Monte Carlo sample.
SPINS_STATES = 2000000

# A Monte Carlo row plays at most this many spins in all (a second or two), its sessions counted
# from the mean spins of its first PILOT_SESSIONS: 100000 sessions where they are short, fewer
# where they are long (about 20000 of the 1270 spins of base unit 0.1 at 1000/100/500).
SAMPLED_SPINS = 25_000_000
PILOT_SESSIONS = 2000

# The estimate's sessions in Quorvane_Percentage (fixed by the engine).
ENGINE_SESSIONS = 10000

NEVER = 9999999999999999999  # the settings list's switch for never (the engine's)

# How a session ends: quorvane_stats' outcome codes and the report's names.
OUTCOME_CODES = {"Won": 1, "Lost": 0, "Tied": -1, "Table Limit": -2}
ENDS = ("goal", "loss limit", "table limit", "neither")
ENDS_OF_CODE = {1: "goal", 0: "loss limit", -2: "table limit", -1: "neither"}

# A row's status: its sessions play, none can place its first stake, or the table could refuse a
# chip in them (their figures would not be the table's, so they have none).
PLAYS, NO_FIRST_STAKE, REFUSED = "plays", "no first stake", "refused"
EXACT, MONTE_CARLO = "exact", "monte carlo"


def interval(successes, n, z=Z95):
    """The Wilson score interval of a proportion, (low, high) as fractions; (0, 1) for n = 0."""
    if n == 0:
        return 0.0, 1.0
    p = successes / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z / (1 + z * z / n) * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return max(0.0, centre - half), min(1.0, centre + half)


def counted_percentile(counts, q):
    """The q-th percentile (0-100) by the nearest rank of whole numbers given as {value: times};
    None for none."""
    n = sum(counts.values())
    if n == 0:
        return None
    rank, seen = max(1, math.ceil(q / 100 * n)), 0
    for value in sorted(counts):
        seen += counts[value]
        if seen >= rank:
            return value


def distribution_percentile(probabilities, q):
    """The q-th percentile (0-100) of a distribution of whole numbers given as {value: probability}:
    the least value whose cumulative probability reaches q / 100 (the nearest rank's limit); None
    for none."""
    if not probabilities:
        return None
    target, cumulative = q / 100, []
    for value in sorted(probabilities):
        cumulative.append(probabilities[value])
        if math.fsum(cumulative) >= target:
            return value
    return max(probabilities)  # only the tail left out lies beyond


def counted_median(counts):
    """The median of whole numbers given as {value: times}; None for none."""
    n = sum(counts.values())
    if n == 0:
        return None
    ordered = sorted(counts)

    def nth(k):  # the k-th value (from 0)
        seen = 0
        for value in ordered:
            seen += counts[value]
            if seen > k:
                return value

    return nth(n // 2) if n % 2 else (nth(n // 2 - 1) + nth(n // 2)) / 2


# ---- Settings and rows ---------------------------------------------------------------------------


@dataclass(frozen=True)
class Setting:
    """What the player chooses besides the amounts: the table, the base unit, the mode, the half and
    the switch (None: never)."""

    table: object  # table.Table
    base_unit: object
    mode: str
    half: str = "low"
    switch: object = None

    @property
    def conservative(self):
        return self.mode == "Conservative"

    def same_figures(self, other):
        """Whether both settings are worth the same: the half and the switch change nothing (the
        wheel's symmetry), the amounts are compared in cents."""
        return (self.table.name, cents(self.base_unit), self.conservative) == (
            other.table.name,
            cents(other.base_unit),
            other.conservative,
        )


def cents(amount):
    return round(amount * 100)


@dataclass
class Row:
    """What sessions of one setting are worth. Amounts are the table's account (what the player's
    money does) except where said; probabilities are fractions."""

    setting: Setting
    source: str  # EXACT or MONTE_CARLO; None for a row refused by the table's limits alone
    status: str  # PLAYS, NO_FIRST_STAKE or REFUSED
    ends: dict = field(default_factory=dict)  # ENDS -> probability
    mean_result: float = None  # expected change of the account a session
    mean_staked: float = None  # expected total staked a session
    mean_spins: float = None
    average_loss: float = None  # of a session that does not reach the goal (the strategy's balance)
    average_win: float = None  # of a session that reaches it
    not_reached: float = None  # probability of that
    worst: float = None  # the lowest final result (the strategy's balance)
    refusal: float = None  # probability that the table refuses a chip in a session
    sessions: int = None  # Monte Carlo: how many
    reach_interval: tuple = None  # Monte Carlo: 95% interval of the reach rate
    mean_interval: tuple = None  # Monte Carlo: 95% interval of the expected result
    balance_mean: float = None  # exact: expected change of the strategy's own balance
    balance_variance: float = None  # exact: its variance
    states: int = None  # exact: the states solved
    finals: dict = None  # exact: each final balance (the strategy's) -> its probability
    spins: dict = None  # exact, where asked: each number of spins -> its probability

    @property
    def reach(self):
        return self.ends.get("goal")

    @property
    def per_unit_staked(self):
        """The expected result over the expected stake: what the wheel keeps of each unit staked;
        None where nothing is staked."""
        if self.status != PLAYS or not self.mean_staked:
            return None
        return self.mean_result / self.mean_staked

    @property
    def has_figures(self):
        return self.status != REFUSED


class PastStateBound(Exception):
    """The setting's chain has more states than the exact solver takes."""


def exact_row(quorvane_stats, amounts, setting, spins=False):
    """The exact figures of a setting (quorvane_stats.exact), with the distribution of the spins
    where `spins`; PastStateBound beyond its state bound. Where the table can refuse a chip the
    account figures are None (the row is refused)."""
    table = setting.table
    try:
        result = quorvane_stats.exact(
            *amounts,
            half=setting.half,
            switch=setting.switch,
            conservative=setting.conservative,
            la_partage=table.la_partage,
            limits=list(table.limits),
            spins=spins,
        )
    except quorvane_stats.StateBoundError as error:
        raise PastStateBound(str(error)) from None
    start, goal = round(amounts[1], 2), round(amounts[2], 2)
    finals = result["final_balances"]
    missed = {balance: p for balance, p in finals.items() if not balance >= start + goal}
    not_reached = math.fsum(missed.values())
    reached = math.fsum(p for balance, p in finals.items() if balance >= start + goal)
    results = [(balance - start, p) for balance, p in finals.items() if p > 0]
    balance_mean = math.fsum(r * p for r, p in results)
    row = Row(
        setting=setting,
        source=EXACT,
        status=PLAYS,
        ends={
            "goal": result["won"],
            "loss limit": result["lost"],
            "table limit": result["table_limit"],
            "neither": result["tied"],
        },
        mean_result=result["mean_account_result"],
        mean_staked=result["mean_staked"],
        mean_spins=result["mean_spins"],
        average_loss=math.fsum((start - balance) * p for balance, p in missed.items()) / not_reached
        if not_reached > 0
        else None,
        not_reached=not_reached,
        average_win=math.fsum((b - start) * p for b, p in finals.items() if b >= start + goal) / reached
        if reached > 0
        else None,
        worst=min(r for r, _ in results),
        refusal=result["table_refusal"],
        balance_mean=balance_mean,
        balance_variance=max(0.0, math.fsum(r * r * p for r, p in results) - balance_mean**2),
        states=result["states"],
        finals=finals,
        spins=result["spins"],
    )
    if result["mean_spins"] == 0:
        row.status = NO_FIRST_STAKE
    elif result["refusal_reachable"]:
        row.status = REFUSED
    return row


def configured_columns(quorvane_stats, amounts, setting, sessions, seed):
    """quorvane_stats.configured for a setting: session k takes the numbers of the simulated table
    seeded with (seed << 32) + k."""
    return quorvane_stats.configured(
        *amounts,
        sessions,
        seed,
        half=setting.half,
        switch=setting.switch,
        conservative=setting.conservative,
        la_partage=setting.table.la_partage,
        limits=list(setting.table.limits),
    )


def affordable(quorvane_stats, amounts, setting, sessions, seed):
    """How many of `sessions` sessions a Monte Carlo row plays: at most SAMPLED_SPINS spins in all,
    as the first PILOT_SESSIONS of them (the same sessions, seeded alike) play on average, and at
    least PILOT_SESSIONS."""
    if sessions <= PILOT_SESSIONS:
        return sessions
    spins = configured_columns(quorvane_stats, amounts, setting, PILOT_SESSIONS, seed)[2]
    mean = math.fsum(spins) / PILOT_SESSIONS
    return max(PILOT_SESSIONS, min(sessions, int(SAMPLED_SPINS / mean) if mean > 0 else sessions))


def sampled_row(quorvane_stats, amounts, setting, sessions, seed):
    """The figures of a setting from `sessions` sessions (quorvane_stats.configured), or as many as
    SAMPLED_SPINS spins allow (`affordable`), with 95% intervals. The expected result is what the
    wheel takes of the sample's stakes on average (1/37 of each stake, 1/74 of an even-money stake
    at a la partage table): the mean of each chip's expected result, which no run of luck makes
    positive."""
    sessions = affordable(quorvane_stats, amounts, setting, sessions, seed)
    outcomes, balances, spins, staked, _, refused, on_half = configured_columns(
        quorvane_stats, amounts, setting, sessions, seed
    )
    n = len(outcomes)
    start, goal = round(amounts[1], 2), round(amounts[2], 2)
    counts = dict.fromkeys(ENDS, 0)
    for code in outcomes:
        counts[ENDS_OF_CODE[code]] += 1
    table = setting.table
    even_edge = 1 / 74 if table.la_partage else 1 / 37

    def taken():  # what the wheel takes of each session's stakes on average
        return (-(half * even_edge + (total - half) / 37) for total, half in zip(staked, on_half))

    mean = math.fsum(taken()) / n
    spread = math.sqrt(math.fsum((x - mean) ** 2 for x in taken()) / (n - 1)) if n > 1 else 0.0
    missed = sum(1 for balance in balances if not balance >= start + goal)
    loss_total = math.fsum(start - balance for balance in balances if not balance >= start + goal)
    win_total = math.fsum(balance - start for balance in balances if balance >= start + goal)
    row = Row(
        setting=setting,
        source=MONTE_CARLO,
        status=PLAYS,
        ends={end: count / n for end, count in counts.items()},
        mean_result=mean,
        mean_staked=math.fsum(staked) / n,
        mean_spins=math.fsum(spins) / n,
        average_loss=loss_total / missed if missed else None,
        not_reached=missed / n,
        average_win=win_total / (n - missed) if n > missed else None,
        worst=min(balances) - start,
        refusal=sum(refused) / n,
        sessions=n,
        reach_interval=interval(counts["goal"], n),
        mean_interval=(mean - Z95 * spread / math.sqrt(n), mean + Z95 * spread / math.sqrt(n)),
    )
    if not any(spins):
        row.status = NO_FIRST_STAKE
    elif any(refused):
        row.status = REFUSED
    return row


def figures_of(quorvane_stats, amounts, setting, sessions, seed):
    """A setting's figures: none where a stake within the loss budget passes one of the table's
    limits (table.over_a_limit), else exact, or beyond the exact solver's state bound Monte Carlo."""
    if over_a_limit(setting.table, amounts[0], amounts[2], amounts[3]):
        return Row(setting=setting, source=None, status=REFUSED)
    try:
        return exact_row(quorvane_stats, amounts, setting)
    except PastStateBound:
        return sampled_row(quorvane_stats, amounts, setting, sessions, seed)


def comparison(quorvane_stats, amounts, tables, modes, player, player_row, sessions, seed, progress=None):
    """One row for each table x base unit it offers x mode, in that order; the player's own setting
    is `player_row`. `progress(text)`, if given, hears of each row before it is worked out."""
    rows = []
    count = sum(len(table.base_units) for table in tables) * len(modes)
    for table in tables:
        for unit in table.base_units:
            for mode in modes:
                setting = Setting(table, unit, mode)
                if progress is not None:
                    progress(f"setting {len(rows) + 1} of {count}: {table.name}, base unit {unit}, {mode}")
                if setting.same_figures(player):
                    rows.append(player_row)
                else:
                    rows.append(figures_of(quorvane_stats, (unit, *amounts[1:]), setting, sessions, seed))
    return rows


# ---- The spins, and the Monte Carlo check ----------------------------------------------------------


@dataclass
class Spins:
    """The spread of the player's spins: exact (from the chain's distribution, where it has at most
    SPINS_STATES states) or from the Monte Carlo sample."""

    source: str  # EXACT or MONTE_CARLO
    median: float
    p95: int
    sessions: int = None  # Monte Carlo: how many


@dataclass
class Sample:
    """Sessions of the player's setting by Monte Carlo: the check of the exact figures, and the spread
    of the spins where the exact distribution is not asked (a chain past SPINS_STATES states)."""

    sessions: int
    median_spins: float
    p95_spins: int
    z_reach: float = None  # the sample's reach rate against the exact one, in standard errors
    z_result: float = None  # the sample's mean result (the strategy's balance) against the exact one


def z_scores(row, n, reached, total_result):
    """(z of the reach rate, z of the mean result) of a sample of `n` sessions (`reached` the goal,
    the strategy's results summing to `total_result`) against the exact figures; None where the
    exact figure has no spread or the sample is smaller than MIN_SAMPLE."""
    if row.source != EXACT or n < MIN_SAMPLE:
        return None, None
    p = row.reach
    z_reach = (reached / n - p) / math.sqrt(p * (1 - p) / n) if 0 < p < 1 else None
    spread = math.sqrt(row.balance_variance / n)
    z_result = (total_result / n - row.balance_mean) / spread if spread > 0 else None
    return z_reach, z_result


def sample(quorvane_stats, amounts, setting, row, sessions, seed):
    """The player's setting by Monte Carlo: spins and z."""
    outcomes, balances, spins, *_ = configured_columns(quorvane_stats, amounts, setting, sessions, seed)
    counts = {}
    for count in spins:
        counts[count] = counts.get(count, 0) + 1
    start = round(amounts[1], 2)
    total = math.fsum(balances) - len(balances) * start
    z_reach, z_result = z_scores(row, len(balances), sum(1 for o in outcomes if o == 1), total)
    return Sample(len(spins), counted_median(counts), counted_percentile(counts, 95), z_reach, z_result)


# ---- The engine's own figures -----------------------------------------------------------------------


@dataclass
class Engine:
    """The engine's estimate (Quorvane_Percentage) at the player's base unit and its pick
    (Quorvane_Optimal_Base_Unit), both under the simulator's rules, beside the exact reach rate of
    every base unit it considered under those rules."""

    base_unit: object
    percentage: float
    pick: object
    pick_percentage: float
    exact: dict  # base unit -> exact reach rate under the simulator's rules (None beyond the bound)
    printed: list  # what the engine printed while it ran

    @property
    def interval(self):
        return interval(round(self.percentage * ENGINE_SESSIONS / 100), ENGINE_SESSIONS)


def engine(quorvane, quorvane_stats, spinwright, where, amounts, seed):
    """The engine's estimate and pick, drawn from the host's shared generator seeded with `seed`."""
    base_unit, balance, goal, max_loss = amounts
    printed = io.StringIO()
    random.seed(seed)
    with contextlib.redirect_stdout(printed):
        percentage = quorvane.Quorvane_Percentage(*amounts)
        pick, pick_percentage = quorvane.Quorvane_Optimal_Base_Unit(*where, balance, goal, max_loss)
    exact = {}
    for unit in spinwright.get_base_units(*where):
        if unit <= goal and unit <= balance and unit <= max_loss:
            try:
                exact[unit] = quorvane_stats.exact(unit, balance, goal, max_loss, rules="simulator", spins=False)["won"]
            except quorvane_stats.StateBoundError:
                exact[unit] = None
    return Engine(base_unit, percentage, pick, pick_percentage, exact, printed.getvalue().splitlines())


# ---- The live sessions on the simulated table ------------------------------------------------------


class SkippedWaits:
    """The `time` module with `sleep` skipped: the live session's own pauses take no time."""

    def __init__(self, module=time):
        self._module = module

    def __getattr__(self, name):
        return getattr(self._module, name)

    def sleep(self, seconds):
        pass


def live(quorvane, spinwright, where, amounts, settings, sessions, seed, data_dir):
    """`sessions` live sessions (`Quorvane_Strategy` with the settings list [half, switch, mode])
    against the simulated table, its waits and the session's own pauses skipped; session k plays on
    a table seeded with (seed << 32) + k. Per session: (outcome code, the record's final balance,
    spins, total the table took, the table's account). Replaces the engine's `time` and the table's
    options for the time being; restores both, with fresh tables."""
    casino, table, currency = where
    initial_balance = amounts[1]
    each = []
    saved_time, saved_options = quorvane.time, spinwright.configure()
    quorvane.time = SkippedWaits()
    try:
        for k in range(sessions):
            spinwright.configure(
                seed=(seed << 32) + k, warp=True, data_dir=data_dir, account=initial_balance, verbose=False
            )
            quorvane.Quorvane_Strategy(casino, table, currency, *amounts, list(settings), "", 1, False)
            record = spinwright.records[-1]
            played = [r for r in spinwright.table_state(casino, table).history if r.stakes]
            staked = sum(sum(r.stakes.values()) for r in played) / 100
            each.append((OUTCOME_CODES[record[7]], record[6], len(played), staked, spinwright.account(casino, table)))
    finally:
        quorvane.time = saved_time
        spinwright.configure(**saved_options)
    return each


def settings_list(setting):
    """The live session's settings list [half, switch, mode] of a setting."""
    return [setting.half, NEVER if setting.switch is None else setting.switch, setting.mode]


def alike(quorvane_stats, amounts, setting, seed, each):
    """How many of the live sessions `each` the native model (quorvane_stats.configured) plays alike,
    session for session: outcome, final balance, spins, total staked and the table's account."""
    columns = configured_columns(quorvane_stats, amounts, setting, len(each), seed)
    return sum(1 for a, b in zip(each, zip(*columns[:5])) if a == tuple(b))


@dataclass
class Live:
    """The check of the native model against the engine's own live session on the table."""

    sessions: int
    alike: int
    z_reach: float = None
    z_result: float = None


def live_check(quorvane, quorvane_stats, spinwright, where, amounts, setting, row, sessions, seed, data_dir):
    """Plays `sessions` live sessions and checks them: how many the native model plays alike, and
    their z against the exact figures (their own result is a small sample's, not a figure)."""
    each = live(quorvane, spinwright, where, amounts, settings_list(setting), sessions, seed, data_dir)
    start = round(amounts[1], 2)
    total = math.fsum(e[1] for e in each) - len(each) * start
    z_reach, z_result = z_scores(row, len(each), sum(1 for e in each if e[0] == 1), total)
    return Live(len(each), alike(quorvane_stats, amounts, setting, seed, each), z_reach, z_result)


# ---- The house edge ----------------------------------------------------------------------------------


def wheel_edge(table):
    """What the wheel keeps of a stake on average, (any stake, an even-money stake), as negative
    fractions: 1/37, and 1/74 of an even-money stake at a la partage table."""
    return -1 / 37, (-1 / 74 if table.la_partage else -1 / 37)


# ---- Everything the report shows, and the same as data ----------------------------------------------


@dataclass
class Report:
    """The figures of one run: the player's amounts and setting, its row, the comparison and the
    checks."""

    amounts: tuple  # (base unit, balance, goal, max loss) as given
    currency: str
    casino: str
    setting: Setting
    seed: int
    round_seconds: float  # a table round: the betting window and the spin
    row: Row
    rows: list  # the comparison, the player's row among them
    sample: Sample = None
    engine: Engine = None
    live: Live = None
    seconds: float = None  # how long the figures took
    night: object = None  # advice.Night: a night of the player's sessions, once worked out

    @property
    def spins(self):
        """The spread of the player's spins: exact where the row's chain gives it, else the
        sample's; None where no session plays."""
        if self.row.status != PLAYS:
            return None
        if self.row.spins:
            spins = self.row.spins
            return Spins(EXACT, distribution_percentile(spins, 50), distribution_percentile(spins, 95))
        if self.sample is None:
            return None
        return Spins(MONTE_CARLO, self.sample.median_spins, self.sample.p95_spins, self.sample.sessions)

    @property
    def others(self):
        """The comparison's rows that have figures, the player's left out."""
        return [r for r in self.rows if r is not self.row and r.status == PLAYS]


def gather(quorvane, quorvane_stats, spinwright, *, casino, currency, amounts, setting, tables, modes, seed,
           sessions, live_sessions, round_seconds, row=None, progress=None):  # fmt: skip
    """Every figure of the report, seeded from `seed`: the player's row (`row`, or worked out here),
    the comparison of every table, base unit and mode, the player's exact distribution of the spins
    (up to SPINS_STATES states), the player's Monte Carlo sample of `sessions`,
    the engine's estimate and pick, and `live_sessions` live sessions' check (0: none).
    `progress(text)`, if given, hears what is being worked out as it starts."""
    import tempfile

    started = time.perf_counter()
    where = (casino, setting.table.name, currency)
    if row is None:
        row = figures_of(quorvane_stats, amounts, setting, sessions, seed)
    say = progress if progress is not None else lambda text: None
    if row.source == EXACT and row.status == PLAYS and row.spins is None and row.states <= SPINS_STATES:
        say("your setting's spins")
        row.spins = exact_row(quorvane_stats, amounts, setting, spins=True).spins
    rows = comparison(quorvane_stats, amounts, tables, modes, setting, row, sessions, seed, progress)
    plays = row.status == PLAYS
    if plays:
        say(f"{sessions} Monte Carlo sessions of your setting")
    drawn = sample(quorvane_stats, amounts, setting, row, sessions, seed) if plays else None
    say("the engine's estimate and pick")
    engine_figures = engine(quorvane, quorvane_stats, spinwright, where, amounts, seed)
    checked = None
    if live_sessions and plays:
        say(f"{live_sessions} live sessions")
        with tempfile.TemporaryDirectory() as data_dir:
            checked = live_check(
                quorvane, quorvane_stats, spinwright, where, amounts, setting, row, live_sessions, seed, data_dir
            )
    return Report(amounts, currency, casino, setting, seed, round_seconds, row, rows, drawn, engine_figures, checked,
                  time.perf_counter() - started)  # fmt: skip


def percent_or_none(p):
    return None if p is None else 100 * p


def row_json(row, yours):
    """One row of figures.json: its setting, where its figures come from, and the figures, all None
    where the table could refuse a chip (they would not be the table's)."""
    setting = row.setting
    figures = row.has_figures
    interval_or_none = lambda pair: None if pair is None or not figures else [100 * pair[0], 100 * pair[1]]  # noqa: E731
    return {
        "table": setting.table.name,
        "base_unit": setting.base_unit,
        "mode": setting.mode,
        "yours": yours,
        "source": row.source,
        "status": row.status,
        "sessions": row.sessions,
        "states": row.states,
        "refusal_rate": percent_or_none(row.refusal),
        "reach_rate": percent_or_none(row.reach) if figures else None,
        "reach_interval": interval_or_none(row.reach_interval),
        "ends": {end.replace(" ", "_"): 100 * p for end, p in row.ends.items()} if figures else None,
        "mean_result": row.mean_result if figures else None,
        "mean_interval": None if row.mean_interval is None or not figures else list(row.mean_interval),
        "mean_staked": row.mean_staked if figures else None,
        "per_unit_staked": row.per_unit_staked,
        "mean_spins": row.mean_spins if figures else None,
        "average_loss": row.average_loss if figures else None,
        "worst_result": row.worst if figures else None,
    }


def as_json(report):
    """figures.json's content (docs/figures.md gives its schema)."""
    base_unit, balance, goal, max_loss = report.amounts
    setting = report.setting
    engine, sample, live_, spins = report.engine, report.sample, report.live, report.spins
    wheel, even_money = wheel_edge(setting.table)
    return {
        "amounts": {"base_unit": base_unit, "balance": balance, "goal": goal, "max_loss": max_loss},
        "currency": report.currency,
        "casino": report.casino,
        "table": setting.table.name,
        "settings": {"range": setting.half, "switch": setting.switch, "mode": setting.mode},
        "seed": report.seed,
        "round_seconds": report.round_seconds,
        "rows": [row_json(row, row is report.row) for row in report.rows],
        "spins": None
        if spins is None
        else {"source": spins.source, "sessions": spins.sessions, "median": spins.median, "p95": spins.p95},
        "engine": None
        if engine is None
        else {
            "rules": "simulator",
            "estimate": {
                "base_unit": engine.base_unit,
                "percentage": engine.percentage,
                "sessions": ENGINE_SESSIONS,
                "interval": [100 * engine.interval[0], 100 * engine.interval[1]],
                "exact": percent_or_none(engine.exact.get(engine.base_unit)),
            },
            "pick": {
                "base_unit": engine.pick,
                "percentage": engine.pick_percentage,
                "exact": percent_or_none(engine.exact.get(engine.pick)),
            },
            "exact": [{"base_unit": unit, "reach_rate": percent_or_none(p)} for unit, p in engine.exact.items()],
        },
        "house_edge": {"any_stake": wheel, "even_money": even_money, "yours": report.row.per_unit_staked},
        "checks": {
            "monte_carlo": None
            if sample is None
            else {"sessions": sample.sessions, "z_reach": sample.z_reach, "z_result": sample.z_result},
            "live": None
            if live_ is None
            else {
                "sessions": live_.sessions,
                "alike": live_.alike,
                "z_reach": live_.z_reach,
                "z_result": live_.z_result,
            },
        },
    }
