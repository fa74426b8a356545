"""The casino's tables as the host reports them (base units, limits, la partage), what a stake can
pass there, and how long the table's clicks of a stake take."""

from dataclasses import dataclass
from decimal import Decimal

# The limits of Spinwright.max_bets, in its order: one spot of each kind, in the currency.
LIMIT_NAMES = ("straight", "split", "street", "corner", "line", "even money")
CORNER, EVEN = 3, 5

# The corner levels of the ladder: level -> (corners, divisor, half share); levels 6 and above
# as 6.
CORNER_LEVELS = {4: (2, 5, 3), 5: (4, 9, 5), 6: (6, 13, 7)}


@dataclass(frozen=True)
class Table:
    """One table of the casino as the host reports it."""

    name: str
    base_units: tuple  # the base units the host offers there, in its order
    limits: tuple  # the six limits of max_bets
    la_partage: bool  # half the even-money stake back on zero

    @property
    def corner_limit(self):
        return self.limits[CORNER]

    @property
    def even_limit(self):
        return self.limits[EVEN]


def tables(spinwright, casino, currency, names):
    """The tables named, each as the host's automation module reports it."""
    la_partage = spinwright.la_partage_tables()
    return [
        Table(
            name,
            tuple(spinwright.get_base_units(casino, name, currency)),
            tuple(spinwright.max_bets(casino, name)),
            name in la_partage,
        )
        for name in names
    ]


def described(table, currency=None):
    """The table in one line: its base units, its limits on one spot and whether it plays la
    partage."""
    units = ", ".join(str(unit) for unit in table.base_units)
    limits = ", ".join(f"{name} {limit}" for name, limit in zip(LIMIT_NAMES, table.limits))
    partage = "la partage (half an even-money stake back on zero)" if table.la_partage else "no la partage"
    unit = "" if currency is None else f" ({currency})"
    return f"{table.name}: base units {units}; limits a spot{unit} {limits}; {partage}"


def ladder_units(level):
    """The stake of a level in base units: 1, 2, 3, 5, 9, 13, then (level - 5) x 13."""
    return (0, 1, 2, 3, 5, 9, 13)[level] if level <= 6 else (level - 5) * 13


def ladder_stakes(base_unit, budget):
    """The stakes by level as long as their running total stays within `budget`: the levels that a
    run of losses can reach."""
    stakes, total, level = {}, 0, 1
    while True:
        stake = round(ladder_units(level) * base_unit, 2)
        total += stake
        if total > budget or stake <= 0:
            return stakes
        stakes[level] = stake
        level += 1


def over_a_limit(table, base_unit, goal, max_loss):
    """Why some stake of the ladder within the loss budget would put more on one spot than the table
    takes (its even-money or its corner limit), or None. A stake is placed only while the balance
    stays above the loss limit, and the balance stays below the goal, so no stake passes goal +
    max_loss. A check by bounds: it can name a stake that no session reaches, never miss one."""
    budget = goal + max_loss
    level = 1
    while 0 < (stake := round(ladder_units(level) * base_unit, 2)) <= budget:
        corners, divisor, half_share = CORNER_LEVELS.get(min(level, 6), (0, 1, 1))
        # The session ends before placing a level-6 split whose corner passes the corner limit.
        if level >= 6 and round(stake / 13, 2) > table.corner_limit:
            return None
        on_half, on_corner = round(half_share * stake / divisor, 2), round(stake / divisor, 2)
        if on_half > table.even_limit:
            return f"a stake of {stake:.2f} puts {on_half:.2f} on even money, over its limit of {table.even_limit}"
        if corners and on_corner > table.corner_limit:
            return f"a stake of {stake:.2f} puts {on_corner:.2f} on a corner, over its limit of {table.corner_limit}"
        level += 1
    return None


def placement_seconds(spinwright, where, level, stake):
    """The session's own pauses while it puts `stake` on the table at `level`: 0.05 s a chip on the
    half, 0.1 s a chip on a corner, 0.2 s (0.5 s at "Stake_us") before a press of the double
    button, chips as the host splits them."""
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
