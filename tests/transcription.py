"""The simulator, the success estimate and the base-unit search, written plainly in Python.

The oracle of the tests and of the benchmark: every expression in the order and shape of the
rules, host numbers throughout, draws from the `random` module's shared generator. Module-level
names (`random`, `Spinwright`, `Quorvane_Simulator`) are looked up at each use, so a test can
replace them here as it does in the engine's namespace.
"""

import random

import Spinwright

STAKE_ERROR = "base_unit rounded to two decimals must be above 0"


def require_positive_stake(base_unit):
    """A stake of 0 would play for ever, a negative one would win by losing."""
    if not round(base_unit, 2) > 0:
        raise ValueError(STAKE_ERROR)


def Quorvane_Simulator(base_unit, initial_balance, goal, max_loss):
    require_positive_stake(base_unit)
    return session(base_unit, initial_balance, goal, max_loss)[0]


def session(base_unit, initial_balance, goal, max_loss):
    """One simulated session: (the simulator's result, the final balance, the stake of each spin)."""
    stakes = []
    level = 1
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    last_balance = initial_balance
    bet_amount = round(base_unit, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)

    while balance - bet_amount >= initial_balance - max_loss and balance < initial_balance + goal:
        balance = balance - round(bet_amount, 2)
        balance = round(balance, 2)
        result = random.randint(0, 36)
        stakes.append(bet_amount)

        if level == 1 or level == 2 or level == 3:
            if 19 <= result <= 36:
                balance = balance + 2 * bet_amount
                balance = round(balance, 2)
                last_balance = round(balance, 2)
                level = 1
                bet_amount = round(base_unit, 2)
            else:
                level = level + 1
                if level <= 3:
                    bet_amount = round(level * base_unit, 2)
                else:
                    bet_amount = round(5 * base_unit, 2)

        elif level == 4:
            if 19 <= result <= 36:
                balance = balance + 2 * (3 * bet_amount / 5)
                balance = round(balance, 2)
                if result in [31, 34, 33, 36]:
                    balance = balance + 9 * (bet_amount / 5)
                    balance = round(balance, 2)
                elif result in [32, 35]:
                    balance = balance + 18 * (bet_amount / 5)
                    balance = round(balance, 2)
                if balance >= round(last_balance, 2):
                    last_balance = round(balance, 2)
                    level = 1
                    bet_amount = round(base_unit, 2)
            else:
                level = level + 1
                bet_amount = round(9 * base_unit, 2)

        elif level == 5:
            if 19 <= result <= 36:
                balance = balance + 2 * (5 * bet_amount / 9)
                balance = round(balance, 2)
                if result in [25, 28, 27, 30, 31, 34, 33, 36]:
                    balance = balance + 9 * (bet_amount / 9)
                    balance = round(balance, 2)
                elif result in [26, 29, 32, 35]:
                    balance = balance + 18 * (bet_amount / 9)
                    balance = round(balance, 2)
                if balance >= round(last_balance, 2):
                    last_balance = round(balance, 2)
                    level = 1
                    bet_amount = round(base_unit, 2)
            else:
                level = level + 1
                bet_amount = round(13 * base_unit, 2)

        elif level >= 6:
            if 19 <= result <= 36:
                balance = balance + 2 * (7 * bet_amount / 13)
                balance = round(balance, 2)
                if result in [19, 22, 21, 24, 25, 28, 27, 30, 31, 34, 33, 36]:
                    balance = balance + 9 * (bet_amount / 13)
                    balance = round(balance, 2)
                elif result in [20, 23, 26, 29, 32, 35]:
                    balance = balance + 18 * (bet_amount / 13)
                    balance = round(balance, 2)
                if balance >= round(last_balance, 2):
                    last_balance = round(balance, 2)
                    level = 1
                    bet_amount = round(base_unit, 2)
            else:
                level = level + 1
                if level == 7:
                    bet_amount = round(26 * base_unit, 2)
                else:
                    bet_amount = round((level - 5) * 13 * base_unit, 2)

    if balance >= initial_balance + goal:
        return "yes", balance, stakes
    elif balance - bet_amount < initial_balance - max_loss:
        return "no", balance, stakes
    return None, balance, stakes


def estimate(base_unit, initial_balance, goal, max_loss):
    result = 0
    repetition = 10000
    for _ in range(repetition):
        if Quorvane_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return result * 100 / repetition


def Quorvane_Percentage(base_unit, initial_balance, goal, max_loss):
    require_positive_stake(base_unit)
    print("Please wait while calculating the probability ...")
    return estimate(base_unit, initial_balance, goal, max_loss)


def Quorvane_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss):
    print("Please wait while calculating the optimal base unit ...")
    estimates = []
    base_units = Spinwright.get_base_units(casino, table, currency)
    for candidate in base_units:
        # A candidate whose stake rounds to 0 or below does not fit.
        if candidate <= goal and candidate <= initial_balance and candidate <= max_loss and round(candidate, 2) > 0:
            estimates.append(estimate(candidate, initial_balance, goal, max_loss))
        else:
            estimates.append(0.0)
    max_percentage = max(estimates)
    index = estimates.index(max_percentage)
    return (base_units[index], max_percentage)
