"""What the advisor page (advisor/page.js) works out from exact's figures, worked out here the same
way so that the console says what the page says: the player's figures, a night of sessions (the
same direct convolution, in the same order of sums) and what to play by a priority (the same rows,
merges, verdicts and pick)."""

import math
from dataclasses import dataclass

from .figures import EXACT, PLAYS

# The page's sessions of a night, and the most multiply-adds its convolution may take.
NIGHT_SESSIONS = 10
NIGHT_WORK = 2e9

# The page's priorities: what each sorts by (higher first), its criterion and its pick's name.
PRIORITIES = {
    "reach": (
        "reach",
        "Best first: the settings whose sessions reach the goal most often.",
        "To reach the goal most often",
    ),
    "hour": (
        "per_hour",
        "Best first: the settings that lose least an hour of play, at your round's seconds.",
        "To lose least an hour",
    ),
    "session": (
        "per_session",
        "Best first: the settings that lose least a session, however long it takes.",
        "To lose least a session",
    ),
}
DEFAULT_PRIORITY = "reach"

# A setting that stops at the table's limit in more than this share of its sessions is never the
# one named as best: it loses little because it barely plays.
MOSTLY = 0.5


def js_round(x):
    """JavaScript's Math.round: halves go up."""
    return math.floor(x + 0.5)


# ---- A night --------------------------------------------------------------------------------------


@dataclass
class Night:
    """The total of `sessions` sessions one after another: its shares, expected result and worst
    (amounts in the currency); only `expected` where the distribution is too large to compute."""

    sessions: int
    expected: float
    down: float = None
    up: float = None
    beyond: float = None  # down more than one loss limit
    worst: float = None

    @property
    def computed(self):
        return self.down is not None


def convolve(atoms, n, work=NIGHT_WORK):
    """The distribution of the total of `n` sessions whose results are `atoms` ([cents,
    probability], in exact's order), as the page's `convolve` computes it: (lowest cents, step,
    masses) with result i at lowest + i × step, or None past `work` multiply-adds. Each mass gets
    its terms in the page's order (the earlier partial total first), so the sums are the same
    doubles."""
    import numpy

    low = min(c for c, _ in atoms)
    step = 0
    for c, _ in atoms:
        step = math.gcd(step, c - low)
    step = step or 1
    offsets = [((c - low) // step, p) for c, p in atoms]
    width = max(o for o, _ in offsets)
    if n * (n + 1) / 2 * (width + 1) * len(offsets) > work:
        return None
    # For a mass of the new total, the page adds the terms of the lower partial totals first
    # (its outer loop), so the higher offsets first; equal offsets in the atoms' order.
    order = sorted(offsets, key=lambda op: -op[0])
    mass = numpy.ones(1)
    for _ in range(n):
        following = numpy.zeros(len(mass) + width)
        for o, p in order:
            following[o : o + len(mass)] += mass * p
        mass = following
    return low * n, step, mass


def night(finals, balance, max_loss, mean_result, sessions=NIGHT_SESSIONS):
    """A night of `sessions` sessions from the session's final balances ({balance: probability},
    exact's) at a starting balance of `balance`; `mean_result` the session's expected result
    (exact's), the night's where its distribution is too large."""
    atoms = [(js_round((b - balance) * 100), p) for b, p in finals.items() if p > 0]
    found = convolve(atoms, sessions)
    if found is None:
        return Night(sessions, sessions * mean_result)
    lowest, step, mass = found
    down = up = beyond = expected = 0.0
    worst = None
    limit = js_round(max_loss * 100)
    for i, p in enumerate(mass.tolist()):
        if not p > 0:
            continue
        cents = lowest + i * step
        if worst is None:
            worst = cents
        if cents < 0:
            down += p
        if cents > 0:
            up += p
        if cents < -limit:
            beyond += p
        expected += p * cents
    return Night(sessions, expected / 100, down, up, beyond, (worst or 0) / 100)


def night_of(report, sessions=NIGHT_SESSIONS):
    """The night of the player's setting, where its final balances are known (exact), else None."""
    row = report.row
    if row.finals is None or row.status != PLAYS:
        return None
    return night(row.finals, report.amounts[1], report.amounts[3], row.balance_mean, sessions)


# ---- The player's figures --------------------------------------------------------------------------


@dataclass
class Figures:
    """A setting's figures as the page shows them: amounts in the currency, signed (a loss below 0)."""

    reach: float
    average_win: float  # None where no session reaches the goal
    average_loss: float  # below 0; None where every session reaches it
    per_session: float  # the table's account
    per_hour: float
    per_100_spins: float
    result: float  # the strategy's own expected result: reach × win + (1 − reach) × loss
    worst: float
    at_limit: float  # the share that ends exactly at the loss limit; None where not known


def figures(row, amounts, round_seconds):
    """The page's figures of a row (exact's, or a Monte Carlo row's where the page has none)."""
    balance, goal, max_loss = amounts[1:]
    if row.finals is not None:
        win = win_mass = loss = loss_mass = at_limit = 0.0
        worst = math.inf
        for b, p in row.finals.items():
            if not p > 0:
                continue
            change = b - balance
            worst = min(worst, change)
            if change >= goal - 1e-9:
                win += p * change
                win_mass += p
            else:
                loss += p * -change
                loss_mass += p
            if abs(change + max_loss) < 5e-3:
                at_limit += p
        average_win = win / win_mass if win_mass > 0 else None
        average_loss = -loss / loss_mass if loss_mass > 0 else None
        result = row.balance_mean if row.balance_mean is not None else win - loss
    else:
        average_win, at_limit, worst = row.average_win, None, row.worst
        average_loss = None if row.average_loss is None else -row.average_loss
        result = row.reach * (average_win or 0) + (1 - row.reach) * (average_loss or 0)
    seconds = row.mean_spins * round_seconds
    per_session = row.mean_result
    return Figures(
        reach=row.reach,
        average_win=average_win,
        average_loss=average_loss,
        per_session=per_session,
        per_hour=per_session / seconds * 3600 if seconds > 0 else 0.0,
        per_100_spins=per_session / row.mean_spins * 100 if row.mean_spins > 0 else 0.0,
        result=result,
        worst=worst if math.isfinite(worst) else 0.0,
        at_limit=at_limit,
    )


# ---- What to play ----------------------------------------------------------------------------------


@dataclass
class Choice:
    """A row of the page's comparison that plays: its name (the two modes merged where they play
    alike), its figures and the row that beats it (None: not beaten)."""

    name: str
    table: str
    base_unit: object
    yours: bool
    row: object
    figures: Figures
    beaten_by: object = None

    @property
    def table_limit(self):
        return self.row.ends["table limit"]


def same_figures(a, b):
    """The page's test of two modes that play alike."""

    def close(x, y):
        return abs(x - y) <= 1e-12 * max(1, abs(x), abs(y))

    pairs = [(a.ends[end], b.ends[end]) for end in a.ends] + [
        (a.mean_result, b.mean_result),
        (a.mean_spins, b.mean_spins),
        (a.mean_staked, b.mean_staked),
    ]
    return all(close(x, y) for x, y in pairs)


@dataclass
class Advice:
    """What to play by a priority: the criterion, the rows best first, the pick (never one that mostly
    stops at the table's limit while another does not) and the row that would have been named
    before it (`instead`, None where the pick is the first)."""

    priority: str
    criterion: str
    best: str
    ranked: list
    pick: Choice
    instead: Choice = None

    @property
    def yours(self):
        return next((c for c in self.ranked if c.yours), None)


def choices(report):
    """The page's comparison rows that play, in its order (the largest base units first, then
    table by table, Normal before Conservative), the modes that play alike merged."""
    amounts, round_seconds = report.amounts, report.round_seconds
    tables = [r.setting.table.name for r in report.rows]
    ordered = sorted(
        report.rows,
        key=lambda r: (-r.setting.base_unit, tables.index(r.setting.table.name), r.setting.mode != "Normal"),
    )
    out = []
    for row in ordered:
        s = row.setting
        if not (row.status == PLAYS and row.source == EXACT):
            continue  # the page has no figures of it: refused, no first stake, past the solver's bound
        yours = s.same_figures(report.setting)
        twin = next((c for c in out if (c.table, c.base_unit) == (s.table.name, s.base_unit)), None)
        if twin is not None and same_figures(twin.row, row):
            twin.name = f"{s.table.name}, base unit {s.base_unit}: Normal and Conservative play alike"
            twin.yours = twin.yours or yours
            continue
        name = f"{s.table.name}, base unit {s.base_unit}, {s.mode}"
        out.append(
            Choice(
                name, s.table.name, s.base_unit, yours, row, figures(row, (s.base_unit, *amounts[1:]), round_seconds)
            )
        )
    for choice in out:
        f = choice.figures
        choice.beaten_by = next(
            (
                o
                for o in out
                if o is not choice
                and o.figures.reach >= f.reach
                and o.figures.per_hour >= f.per_hour
                and (o.figures.reach > f.reach + 1e-12 or o.figures.per_hour > f.per_hour + 1e-12)
            ),
            None,
        )
    return out


def advice(report, priority=DEFAULT_PRIORITY):
    """What to play by `priority` (a key of PRIORITIES), or None where no setting plays."""
    key, criterion, best = PRIORITIES[priority]
    rows = choices(report)
    if not rows:
        return None
    ranked = sorted(rows, key=lambda c: getattr(c.figures, key), reverse=True)
    fair = [c for c in ranked if c.table_limit <= MOSTLY]
    pick = fair[0] if fair else ranked[0]
    return Advice(priority, criterion, best, ranked, pick, None if ranked[0] is pick else ranked[0])
