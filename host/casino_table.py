"""A simulated single-zero roulette table: its clock, chips, bet slip, wheel and account.

Money is counted in whole cents (integers) throughout, so no split, stake or payout drifts.
The table has no thread of its own: its clock is the process's monotonic clock, and the rounds
that have passed are played out whenever the table is asked something.
"""

import functools
import math
import random
import time
from dataclasses import dataclass, field
from decimal import Decimal

# Chip values as the table shows them, smallest first. Canonical sets: the largest chip that
# fits is always part of a split with the fewest chips.
CURRENCY_CHIPS = {
    "USD": (0.01, 0.05, 0.1, 0.25, 0.5, 1, 5, 10, 25, 100, 500, 1000),
    "EUR": (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 500, 1000),
    "GBP": (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 500, 1000),
}

# Pace of the clicks that a placement costs, as the player's side clicks them.
CORNER_CLICK_SECONDS = 0.1
DOUBLE_PRESS_SECONDS = 0.2

LOW = frozenset(range(1, 19))
HIGH = frozenset(range(19, 37))
EVEN_MONEY = {"low": LOW, "high": HIGH}
# The limits that `max_bets` reports, in this order (element 3 is one corner).
LIMIT_NAMES = ("straight", "split", "street", "corner", "line", "even")


@dataclass(frozen=True)
class TableSpec:
    limits: tuple = (100, 200, 300, 400, 600, 2000)
    la_partage: bool = False
    base_units: tuple = (0.1, 0.2, 0.5, 1, 2, 5)


STANDARD = TableSpec()
TABLES = {
    "Speed Roulette": STANDARD,
    "French Roulette": TableSpec(la_partage=True),
    "Micro Roulette": TableSpec(limits=(10, 20, 30, 1, 60, 200), base_units=(0.1, 0.2, 0.5, 1)),
}


def to_cents(amount):
    """The amount as a whole number of cents; an amount with a fraction of a cent is refused."""
    if isinstance(amount, bool) or not isinstance(amount, (int, float, Decimal)):
        raise TypeError(f"an amount must be a number, not {type(amount).__name__}")
    if isinstance(amount, int):
        return amount * 100
    if isinstance(amount, float) and not math.isfinite(amount):
        raise ValueError(f"{amount!r} is not an amount")
    # The shortest text of a double is the amount the player sees (0.1 is 10 cents, not 10.000…06).
    cents = (Decimal(repr(amount)) if isinstance(amount, float) else amount) * 100
    if cents != cents.to_integral_value():
        raise ValueError(f"{amount!r} is not a whole number of cents")
    return int(cents)


def corner_numbers(corner):
    """The four numbers of the corner bet named by its lowest number."""
    if isinstance(corner, bool) or not isinstance(corner, int) or not 1 <= corner <= 32 or corner % 3 == 0:
        raise ValueError(f"there is no corner bet at {corner!r}")
    return frozenset((corner, corner + 1, corner + 3, corner + 4))


def chips_for(currency):
    """The chips of the currency; a currency the table does not list plays with the USD chips."""
    try:
        return CURRENCY_CHIPS.get(currency, CURRENCY_CHIPS["USD"])
    except TypeError:  # an unhashable currency
        return CURRENCY_CHIPS["USD"]


def chip_split(cents, chips):
    """Fewest chips that make exactly `cents`: a list of (chip, count), largest chip first, or None."""
    split = _chip_split(cents, tuple(chips))
    return None if split is None else list(split)


@functools.lru_cache(maxsize=4096)
def _chip_split(cents, chips):
    values = sorted(((to_cents(chip), chip) for chip in chips), reverse=True)
    if cents < 0:
        return None
    if cents % math.gcd(*(value for value, _ in values)):
        return None
    best = None

    def search(position, rest, used, taken):
        nonlocal best
        if rest == 0:
            if best is None or used < best[0]:
                best = (used, list(taken))
            return
        if position == len(values):
            return
        value, chip = values[position]
        if best is not None and used + -(-rest // value) >= best[0]:
            return
        for count in range(rest // value, -1, -1):
            if count:
                taken.append((chip, count))
            search(position + 1, rest - count * value, used + count, taken)
            if count:
                taken.pop()

    search(0, cents, 0, [])
    return None if best is None else tuple(best[1])


def chip_count(split):
    return sum(count for _, count in split)


def doubling_plan(corners, cents_per_corner, chips):
    """The quickest way to put `cents_per_corner` on each corner with chips and the double button.

    Returns (bets, doubles), round by round: one chip `bets[i]` on every corner (0 for none), then
    `doubles[i]` presses of the double button; or None when single chips are as quick.
    """
    plain = chip_split(cents_per_corner, chips)
    if plain is None:
        return None
    best_seconds = chip_count(plain) * corners * CORNER_CLICK_SECONDS
    best = None
    for presses in range(1, 11):
        doubled, rest = divmod(cents_per_corner, 2**presses)
        if doubled == 0:
            break
        first, last = chip_split(doubled, chips), chip_split(rest, chips)
        if first is None or last is None:
            continue
        rounds = [chip for chip, count in first for _ in range(count)]
        bets = rounds + [chip for chip, count in last for _ in range(count)]
        doubles = [0] * len(bets)
        doubles[len(rounds) - 1] = presses
        seconds = len(bets) * corners * CORNER_CLICK_SECONDS + presses * DOUBLE_PRESS_SECONDS
        if seconds < best_seconds - 1e-9:
            best_seconds, best = seconds, (bets, doubles)
    return best


class Clock:
    """The table's time. With `warp` the table skips its own waits instead of sleeping them."""

    def __init__(self, warp=False, on_wait=None):
        self.warp = warp
        self.on_wait = on_wait
        self._offset = 0.0

    def now(self):
        return time.monotonic() + self._offset

    def wait_until(self, moment):
        while (delay := moment - self.now()) > 0:
            if self.warp:
                self._offset += delay
            elif self.on_wait is None:
                time.sleep(delay)
            else:
                time.sleep(min(delay, 0.05))
                self.on_wait()


@dataclass
class Round:
    number: int
    stakes: dict  # spot -> cents
    payout: int  # cents returned to the account


@dataclass
class Table:
    """One table as the player sees it: rounds of a betting window and a spin, one after another."""

    name: str
    spec: TableSpec
    clock: Clock
    rng: random.Random
    account: int  # cents
    bet_seconds: float = 1.5
    spin_seconds: float = 0.5
    light_polls: int = 0
    muted: bool = False
    opened: float = None
    index: int = 0  # the round whose number is not out yet
    slip: dict = field(default_factory=dict)
    selected: object = None
    history: list = field(default_factory=list)
    rejected: list = field(default_factory=list)
    on_settle: object = None  # called with each Round once it is paid

    def __post_init__(self):
        self.opened = self.clock.now()

    # The round schedule: round k takes bets until closes(k), its number is out at opens(k + 1).
    def opens(self, k):
        return self.opened + k * (self.bet_seconds + self.spin_seconds)

    def closes(self, k):
        return self.opens(k) + self.bet_seconds

    def advance(self):
        """Plays out every round whose spin is over."""
        now = self.clock.now()
        while self.opens(self.index + 1) <= now:
            self.settle(self.rng.randrange(37))
            self.index += 1

    def betting_open(self):
        self.advance()
        return self.clock.now() < self.closes(self.index)

    def wait_for_bets(self):
        if not self.betting_open():
            self.clock.wait_until(self.opens(self.index + 1))
            self.advance()

    def wait_for_close(self):
        if self.betting_open():
            self.clock.wait_until(self.closes(self.index))

    def last_number(self):
        self.advance()
        if not self.history:
            self.clock.wait_until(self.opens(self.index + 1))
            self.advance()
        return self.history[-1].number

    def settle(self, number):
        payout = 0
        for spot, stake in self.slip.items():
            if spot in EVEN_MONEY:
                if number in EVEN_MONEY[spot]:
                    payout += 2 * stake
                elif number == 0 and self.spec.la_partage:
                    payout += round(stake / 2)  # half an odd cent goes to the even cent
            elif number in corner_numbers(spot):
                payout += 9 * stake
        self.account += payout
        self.history.append(Round(number, dict(self.slip), payout))
        self.slip = {}
        if self.on_settle is not None:
            self.on_settle(self.history[-1])

    # The player's clicks.
    def select(self, chip, currency):
        if chip not in chips_for(currency):
            raise ValueError(f"there is no {chip!r} chip in {currency}")
        self.selected = chip

    def place(self, spot):
        if self.selected is None:
            raise RuntimeError("no chip is selected")
        self.stake({spot: to_cents(self.selected)})

    def double(self):
        self.stake(dict(self.slip))

    def stake(self, added):
        """Adds chips to the slip if the window is open, the account covers them and within the limits."""
        total = sum(added.values())
        reason = None
        if not self.betting_open():
            reason = "betting closed"
        elif total > self.account:
            reason = "insufficient funds"
        elif any(self.slip.get(spot, 0) + cents > self.limit_of(spot) for spot, cents in added.items()):
            reason = "over the table limit"
        if reason:
            self.rejected.append((self.index, added, reason))
            return
        self.account -= total
        for spot, cents in added.items():
            self.slip[spot] = self.slip.get(spot, 0) + cents

    def limit_of(self, spot):
        return to_cents(self.spec.limits[5] if spot in EVEN_MONEY else self.spec.limits[3])

    def is_light(self):
        if self.light_polls > 0:
            self.light_polls -= 1
            return True
        return False
