"""Stand-in for the host's table automation module.

Answers every operation the strategy engine calls with a result of the kind the engine relies
on. It plays no real table: bets are accepted at once and every spin lands on 0.
"""

CHIPS = (100, 25, 5, 1, 0.5, 0.1)


def max_bets(casino, table):
    return [0, 0, 0, 1000, 0]


def is_light(casino, table):
    return False


def mute(casino, table):
    pass


def speak_message():
    pass


def can_I_bet(casino, table):
    return True


def bet_time_closed(casino, table):
    return True


def result_check(casino, table, attempt):
    return 0


def find_best_combination(casino, table, currency, amount, version):
    counts = {}
    cents = round(amount * 100)
    for chip in CHIPS:
        chip_cents = round(chip * 100)
        if cents >= chip_cents:
            counts[chip], cents = divmod(cents, chip_cents)
    return counts


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    pass


def click_on_first_half(casino, table):
    pass


def click_on_second_half(casino, table):
    pass


def click_on_square(casino, table, corner):
    pass


def optimize_bet_placement(casino, table, currency, corners, amount, version):
    return "Old way"


def click_at_double(casino, table, initial_balance, version):
    pass


def la_partage_tables():
    return []


def format_time(seconds):
    minutes, seconds = divmod(seconds, 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours:02d}:{minutes:02d}:{seconds:02d}"


def save_balance(values):
    pass


def save_data(record):
    pass


def send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal,
               total_time, strategy, from_addr=None):
    pass


def get_base_units(casino, table, currency):
    return [0.1, 0.2, 0.5, 1, 2, 5]
