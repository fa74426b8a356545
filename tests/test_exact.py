"""quorvane_stats.exact: a session's figures computed exactly, against the sessions that
`configured` and `sessions` sample on fixed seeds, against settings short enough to count by hand,
and the reduced chain (either half, any switch) against the whole one."""

import math
from fractions import Fraction as F

import pytest

from conftest import interrupted_call
from leakcheck import assert_no_leak

quorvane_stats = pytest.importorskip("quorvane_stats")

FRENCH = {"la_partage": True, "limits": [100, 200, 300, 400, 600, 2000]}
MICRO = {"limits": [10, 20, 30, 1, 60, 200]}
OUTCOMES = {1: "won", 0: "lost", -1: "tied", -2: "table_limit"}
PROBABILITIES = ("won", "lost", "tied", "table_limit")


def sampled(amounts, keywords, count, seed):
    """`count` sessions of the same rules, natively sampled: per session the outcome, the final
    balance, spins, total staked and, at a table, the account, the refusal flag and the part on
    the half."""
    if keywords.get("rules") == "simulator":
        outcomes, balances, spins, staked = quorvane_stats.sessions(*amounts, count, seed)
        return {"outcomes": outcomes, "balances": balances, "spins": spins, "staked": staked}
    rules = {k: v for k, v in keywords.items() if k != "rules"}
    columns = quorvane_stats.configured(*amounts, count, seed, **rules)
    names = ("outcomes", "balances", "spins", "staked", "accounts", "refused", "on_half")
    return dict(zip(names, columns))


def z_scores(exact, sample, initial_balance):
    """How many standard errors each sampled figure lies from the exact one."""
    n = len(sample["outcomes"])

    def proportion(hits, p):
        if p in (0, 1):
            return 0.0 if hits == p * n else math.inf
        return (hits / n - p) / math.sqrt(p * (1 - p) / n)

    def mean(values, mu):
        m = math.fsum(values) / n
        variance = math.fsum((v - m) ** 2 for v in values) / (n - 1)
        if variance == 0:
            return 0.0 if abs(m - mu) <= 1e-9 else math.inf
        return (m - mu) / math.sqrt(variance / n)

    counts = {name: 0 for name in PROBABILITIES}
    for outcome in sample["outcomes"]:
        counts[OUTCOMES[outcome]] += 1
    z = {name: proportion(counts[name], exact[name]) for name in PROBABILITIES}
    z["mean_result"] = mean([b - initial_balance for b in sample["balances"]], exact["mean_result"])
    z["mean_spins"] = mean(sample["spins"], exact["mean_spins"])
    if "refused" in sample:
        z["table_refusal"] = proportion(sum(sample["refused"]), exact["table_refusal"])
    if "refused" not in sample or not exact["refusal_reachable"]:
        # Where a refusal can happen, the exact account figures are None (another table's).
        z["mean_staked"] = mean(sample["staked"], exact["mean_staked"])
    if "refused" in sample and not exact["refusal_reachable"]:
        z["mean_account_result"] = mean([a - initial_balance for a in sample["accounts"]], exact["mean_account_result"])
        z["mean_staked_on_half"] = mean(sample["on_half"], exact["mean_staked_on_half"])
    return z


# (amounts, keywords, seed, what the setting shows)
SAMPLED = [
    ((1, 100, 10, 50), {**FRENCH, "half": "low", "switch": 2, "conservative": True}, 1, "the demo's defaults"),
    ((1, 100, 10, 50), {"rules": "simulator"}, 2, "the simulator's rules"),
    ((0.25, 100.5, 7.77, 33.33), {"rules": "simulator"}, 3, "credits with divisions that round"),
    ((0.5, 100, 10, 90), {**MICRO, "half": "high", "conservative": True}, 4, "Micro Roulette's corner limit"),
    ((0.25, 100.5, 7.77, 33.33), {"half": "high", "switch": 1, "conservative": True}, 5, "a switch after every loss"),
    ((0.005, 0.2, 0.05, 0.1), {}, 6, "stakes that round unevenly: the last balance can fall"),
    ((0.03, 2, 1, 1), {"la_partage": True, "conservative": True}, 7, "refunds of odd cents: the account drifts"),
    ((1, 100, 10, 50), {"limits": [100, 200, 300, 400, 600, 10]}, 8, "an even-money limit that refuses"),
    ((0.01, 0.5, 0.2, 0.5), {"la_partage": True}, 9, "the account's drift decides the refusals"),
]


def spins_distance(exact, spins):
    """The largest gap between the sampled and the exact distribution functions of the spins, in
    units of 1/sqrt(n) (Kolmogorov's statistic: above 1.95 with a probability of about 0.001)."""
    counts = {}
    for k in spins:
        counts[k] = counts.get(k, 0) + 1
    n, seen, below, gap = len(spins), 0, 0.0, 0.0
    for k in sorted(set(counts) | set(exact["spins"])):
        seen += counts.get(k, 0)
        below += exact["spins"].get(k, 0.0)
        gap = max(gap, abs(seen / n - below))
    return gap * math.sqrt(n)


def check_against_sampled(amounts, keywords, seed, count, bound):
    exact = quorvane_stats.exact(*amounts, **keywords)
    sample = sampled(amounts, keywords, count, seed)
    z = z_scores(exact, sample, round(amounts[1], 2))
    assert max(abs(v) for v in z.values()) <= bound, z
    # Every final balance sampled is a balance of the chain, the very same double; every number of
    # spins a number the distribution holds, which the sample's follows.
    assert set(sample["balances"]) <= set(exact["final_balances"])
    assert set(sample["spins"]) <= set(exact["spins"])
    assert spins_distance(exact, sample["spins"]) <= 1.95
    return exact


@pytest.mark.parametrize("amounts, keywords, seed, shows", SAMPLED, ids=[row[3] for row in SAMPLED])
def test_exact_figures_are_the_limit_of_the_sampled_ones(amounts, keywords, seed, shows):
    exact = check_against_sampled(amounts, keywords, seed, count=20000, bound=3)
    if "drifts" in shows:
        assert exact["mean_account_result"] != exact["mean_result"]
    if "refuses" in shows or "decides" in shows:
        assert exact["refusal_reachable"] and 0 < exact["table_refusal"] < 1
    if "Micro" in shows:
        assert exact["table_limit"] > 0.3


@pytest.mark.slow
@pytest.mark.parametrize("amounts, keywords, seed, shows", SAMPLED, ids=[row[3] for row in SAMPLED])
def test_exact_figures_against_a_million_sampled_sessions(amounts, keywords, seed, shows):
    check_against_sampled(amounts, keywords, seed + 100, count=10**6, bound=3)


W, L0, Z = F(18, 37), F(18, 37), F(1, 37)  # a win, a loss on the other half, a zero


# Sessions of one or two spins, counted by hand: (amounts, keywords, expected figures).
BY_HAND = [
    # No stake fits the loss limit: nothing is played, the balance is the start's.
    ((1, 100, 10, 0.5), {}, {"tied": 1, "mean_spins": 0, "final_balances": {100.0: 1}, "spins": {0: 1}}),
    # One spin: a win reaches the goal; a loss leaves no room for the stake of 2.
    (
        (1, 100, 1, 2),
        {"rules": "simulator"},
        {
            "won": W,
            "lost": 1 - W,
            "mean_result": W - (1 - W),
            "mean_spins": 1,
            "mean_staked": 1,
            "final_balances": {101.0: W, 99.0: 1 - W},
            "spins": {1: 1},
        },
    ),
    # One spin, then the stake per corner (2 / 13) passes the table's corner maximum of 0.1.
    (
        (1, 100, 1, 3),
        {"limits": [10, 20, 30, 0.1, 60, 200]},
        {
            "won": W,
            "table_limit": 1 - W,
            "mean_spins": 1,
            "table_refusal": 0,
            "refusal_reachable": False,
            "final_balances": {101.0: W, 99.0: 1 - W},
        },
    ),
    # Two spins at a la partage table: a zero gives half the stake back.
    (
        (1, 100, 1, 3),
        {"la_partage": True},
        {
            "won": W + (Z + L0) * W,
            "lost": (Z + L0) * (Z + L0),
            "mean_spins": 1 + Z + L0,
            "mean_staked": 1 + 2 * (Z + L0),
            "mean_staked_on_half": 1 + 2 * (Z + L0),
            "mean_result": W * 1
            + Z * W * F(3, 2)
            + L0 * W * 1
            + Z * Z * F(-3, 2)
            + Z * L0 * F(-5, 2)
            + L0 * Z * -2
            + L0 * L0 * -3,
            "final_balances": {101.0: W + L0 * W, 101.5: Z * W, 98.5: Z * Z, 97.5: Z * L0, 98.0: L0 * Z, 97.0: L0 * L0},
            "spins": {1: W, 2: Z + L0},
        },
    ),
    # The second spin's stake of 2 lies over an even-money limit of 1.5: the table refuses it, and
    # the account figures would be those of a table that takes it.
    (
        (1, 100, 1, 3),
        {"limits": [10, 20, 30, 10, 60, 1.5]},
        {
            "table_refusal": 1 - W,
            "refusal_reachable": True,
            "mean_spins": 2 - W,
            "mean_account_result": None,
            "mean_staked": None,
            "mean_staked_on_half": None,
        },
    ),
    # One spin of a cent at the largest balance taken: the account loses 1/37 of a cent on average,
    # which the cents of the balance (about 2**39 of them) must not swallow.
    ((0.01, 2**36, 0.01, 0.01), {}, {"mean_account_result": F(-1, 3700), "mean_staked": F(1, 100), "mean_spins": 1}),
]


@pytest.mark.parametrize("amounts, keywords, expected", BY_HAND)
def test_short_sessions_counted_by_hand(amounts, keywords, expected):
    figures = quorvane_stats.exact(*amounts, **keywords)
    for name, value in expected.items():
        if name in ("final_balances", "spins"):
            assert figures[name] == pytest.approx({b: float(p) for b, p in value.items()}, abs=1e-15)
        elif isinstance(value, bool) or value is None:
            assert figures[name] is value
        else:
            assert figures[name] == pytest.approx(float(value), abs=1e-14), name
    for name in set(PROBABILITIES) - set(expected):
        if "final_balances" in expected:
            assert figures[name] == 0, name


SETTINGS = [
    ((1, 100, 10, 50), {**FRENCH, "conservative": True}),
    ((0.5, 100, 10, 90), {**MICRO, "conservative": True}),
    ((2, 100, 10, 50), {"la_partage": True}),
    ((0.05, 1, 0.3, 1), {"la_partage": True}),  # a refusal decided by the account's drift
    ((0.05, 7.77, 0.93, 3.33), {"la_partage": True, "conservative": True}),  # a drift too rare: its bound
    ((0.005, 0.2, 0.05, 0.1), {"conservative": True}),
]


@pytest.mark.parametrize("amounts, keywords", SETTINGS)
def test_half_and_switch_change_nothing(amounts, keywords):
    """The reduced chain (the low half, no switch, numbers by class) against the whole chain with
    the half and the switch counter in its state and each number on its own."""
    reduced = quorvane_stats.exact(*amounts, **keywords)
    for half in ("low", "high"):
        for switch in (None, 1, 2, 5):
            whole = quorvane_stats.exact(*amounts, **keywords, half=half, switch=switch, reduce=False)
            if switch not in (None, 1):
                assert whole["states"] > reduced["states"]
            for name, value in reduced.items():
                if name == "final_balances":
                    assert whole[name].keys() == value.keys()
                    assert max(abs(whole[name][b] - p) for b, p in value.items()) <= 1e-12
                elif name == "spins":  # a key of the tail's size can be in one and not the other
                    keys = whole[name].keys() | value.keys()
                    assert max(abs(whole[name].get(k, 0) - value.get(k, 0)) for k in keys) <= 1e-12
                elif value is None:
                    assert whole[name] is None, (half, switch, name)
                elif name not in ("states", "spins_tail"):
                    assert whole[name] == pytest.approx(value, rel=1e-12, abs=1e-12), (half, switch, name)


@pytest.mark.parametrize("amounts, keywords", SETTINGS + [(row[0], row[1]) for row in SAMPLED[:5]])
def test_probabilities_sum_to_one(amounts, keywords):
    figures = quorvane_stats.exact(*amounts, **keywords)
    assert math.fsum(figures[name] for name in PROBABILITIES) == pytest.approx(1, abs=1e-12)
    finals = figures["final_balances"]
    assert math.fsum(finals.values()) == pytest.approx(1, abs=1e-12)
    assert all(p > 0 for p in finals.values())
    start = round(amounts[1], 2)
    assert math.fsum(p * (b - start) for b, p in finals.items()) == pytest.approx(figures["mean_result"], abs=1e-12)
    won = math.fsum(p for b, p in finals.items() if b >= start + round(amounts[2], 2))
    assert won == pytest.approx(figures["won"], abs=1e-12)
    assert figures["mean_result"] < 0 and figures["states"] > 0
    # The spins: every key a number of spins that happens, the tail below 1e-12, the mean the
    # chain's.
    spins, tail = figures["spins"], figures["spins_tail"]
    assert all(isinstance(k, int) and k >= 0 and p > 0 for k, p in spins.items())
    assert 0 <= tail < 1e-12
    assert math.fsum([*spins.values(), tail]) == pytest.approx(1, abs=1e-12)
    mean = math.fsum(k * p for k, p in spins.items())
    assert mean == pytest.approx(figures["mean_spins"], rel=1e-10)


def test_the_spins_can_be_left_out():
    whole = quorvane_stats.exact(1, 100, 10, 50, **FRENCH)
    without = quorvane_stats.exact(1, 100, 10, 50, **FRENCH, spins=False)
    assert without.pop("spins") is None and without.pop("spins_tail") is None
    assert without == {k: v for k, v in whole.items() if k not in ("spins", "spins_tail")}


def test_no_final_balance_of_probability_0():
    # Thousands of balances of this setting are reached only through masses below a double's range.
    figures = quorvane_stats.exact(
        4.99, 62, 2, 51, half="high", switch=4, la_partage=True, limits=[100, 200, 300, 400, 600, 2000]
    )
    assert all(p > 0 for p in figures["final_balances"].values())
    assert all(p > 0 for p in figures["spins"].values())
    assert min(figures["final_balances"]) == min(b for b, p in figures["final_balances"].items() if p > 0)


@pytest.mark.parametrize(
    "arguments, keywords, error, text",
    [
        ((0, 100, 10, 50), {}, ValueError, "base_unit must be finite, at least 0.005"),
        ((1, 100, math.inf, 50), {}, ValueError, "goal must be finite"),
        (("1", 100, 10, 50), {}, TypeError, "base_unit must be an int or a float, not str"),
        ((1, 100, 10), {}, TypeError, "required argument 'max_loss'"),
        ((1, 100, 10, 50, "configured"), {}, TypeError, "at most 4 positional"),
        ((1, 100, 10, 50), {"rules": "live"}, ValueError, "rules must be 'configured' or 'simulator'"),
        ((1, 100, 10, 50), {"rules": "simulator", "half": "low"}, ValueError, "simulator's own rules: the high half"),
        ((1, 100, 10, 50), {"rules": "simulator", "la_partage": True}, ValueError, "simulator's own rules"),
        ((1, 100, 10, 50), {"rules": "simulator", "switch": 2}, ValueError, "simulator's own rules"),
        ((1, 100, 10, 50), {"rules": "simulator", "conservative": "no"}, TypeError, "conservative must be a bool"),
        ((1, 100, 10, 50), {"reduce": 0}, TypeError, "reduce must be a bool, not int"),
        ((1, 100, 10, 50), {"colour": 1}, TypeError, "colour"),
    ],
)
def test_refused_arguments(arguments, keywords, error, text):
    """The rules' own arguments: test_stats.py's test_refused_rule_arguments."""
    with pytest.raises(error, match=text) as raised:
        quorvane_stats.exact(*arguments, **keywords)
    assert raised.traceback[-1].name == "quorvane_stats.exact"


def test_the_simulator_plays_the_high_half_named_or_not():
    assert quorvane_stats.exact(1, 100, 1, 2, rules="simulator", half="high") == quorvane_stats.exact(
        1, 100, 1, 2, rules="simulator"
    )


def test_a_chain_beyond_the_bound_is_refused():
    # A loss budget of a million stakes: the first run alone passes the bound of a run.
    with pytest.raises(quorvane_stats.StateBoundError, match="beyond the solver's bound") as raised:
        quorvane_stats.exact(0.01, 10**4, 1, 10**4)
    assert raised.traceback[-1].name == "quorvane_stats.exact"
    assert issubclass(quorvane_stats.StateBoundError, RuntimeError)


@pytest.mark.parametrize(
    "arguments, keywords",
    [
        ((0.02, 100, 20, 50), {"la_partage": True, "conservative": True}),
        ((0.05, 100, 10, 50), {"la_partage": True}),
        ((0.5, 1000, 100, 500), {"la_partage": True}),
        ((0.2, 1000, 100, 500), {}),
        ((0.2, 1000, 100, 500), {"spins": False}),  # by the runs solved
        # The first run past the bound of a run: the estimate stops its search first.
        ((0.1, 1000, 100, 500), {}),
        ((0.1, 1000, 100, 500), {**FRENCH, "conservative": True}),
    ],
)
def test_a_chain_far_past_the_bound_is_refused_by_an_estimate(arguments, keywords):
    # Settings that took seconds of work to reach the bound: the estimates refuse them first.
    with pytest.raises(quorvane_stats.StateBoundError, match="states estimated from the (first run|runs solved)"):
        quorvane_stats.exact(*arguments, **keywords)


@pytest.mark.slow
def test_without_the_spins_the_bound_is_four_times_larger():
    # 9.6 million states: past the bound with the spins (their distribution costs 2 to 20 times
    # the rest), solved without them.
    arguments, keywords = (0.1, 100, 20, 50), {"la_partage": True}
    with pytest.raises(quorvane_stats.StateBoundError, match=r"2\*\*23 states"):
        quorvane_stats.exact(*arguments, **keywords)
    figures = quorvane_stats.exact(*arguments, **keywords, spins=False)
    assert 2**23 < figures["states"] <= 2**25
    assert math.isclose(figures["won"] + figures["lost"] + figures["tied"] + figures["table_limit"], 1, abs_tol=1e-12)
    assert figures["spins"] is None and figures["mean_account_result"] < 0


# The setting: half cents refunded at la partage make the account drift, but a refusal by
# the account needs it to fall by more than a euro, a cent at a time: the drift in the state took
# more than 2**23 states, the chain without it has 48,223.
RARE_DRIFT = ((0.05, 7.77, 0.93, 3.33), {"conservative": True, "la_partage": True})
THRESHOLD = "QUORVANE_TEST_DRIFT_THRESHOLD"


SHAPES = "QUORVANE_TEST_SHAPES"


@pytest.fixture(autouse=True)
def module_threshold(monkeypatch):
    """Every test starts from the module's own drift threshold and method, whatever the
    environment holds."""
    monkeypatch.delenv(THRESHOLD, raising=False)
    monkeypatch.delenv(SHAPES, raising=False)


# Settings that both methods solve: every run expanded anew, and the runs taken from the shapes
# they share. (amounts, keywords)
BOTH_METHODS = [
    ((1, 100, 10, 50), {}),
    ((1, 100, 10, 50), {**FRENCH, "half": "low", "switch": 2, "conservative": True}),
    ((0.5, 100, 10, 90), {**MICRO, "half": "high", "conservative": True}),  # the corner limit ends sessions
    ((0.25, 100.5, 7.77, 33.33), {"rules": "simulator"}),
    ((4.99, 62, 2, 51), {"half": "high", "switch": 4, "la_partage": True, "limits": FRENCH["limits"]}),
    ((4.99, 62, 2, 51), {"conservative": True, "la_partage": True, "limits": FRENCH["limits"]}),
    ((0.005, 0.2, 0.05, 0.1), {"conservative": True}),  # stakes that round unevenly
    ((0.005, 0.2, 0.05, 0.1), {"la_partage": True, "conservative": True}),  # refunds of half cents
    ((2, 150, 20, 100), {"conservative": True, "limits": [100, 200, 300, 1.5, 600, 2000]}),  # refusals by limits
    ((1, 20, 10, 30), {"la_partage": True}),  # a loss limit below 0: refusals by the account
    ((0.01, 1.21, 0.3, 2), {"la_partage": True}),  # a balance of 0 cents, 0.0 or -0.0 by its roundings
    ((0.05, 1, 0.3, 1), {"la_partage": True}),  # the drift solved in the state
    (RARE_DRIFT[0], {**RARE_DRIFT[1], "spins": False}),  # the drift's bound
    ((1, 100, 10, 50), {"la_partage": True, "switch": 3, "reduce": False}),  # every number on its own
    ((2, 1000, 100, 500), {**FRENCH, "conservative": True}),  # a player's amounts
]


@pytest.mark.parametrize("amounts, keywords", BOTH_METHODS)
def test_the_shapes_give_the_figures_of_every_run_expanded(amounts, keywords, monkeypatch):
    monkeypatch.setenv(SHAPES, "0")
    expanded = quorvane_stats.exact(*amounts, **keywords)
    monkeypatch.setenv(SHAPES, "1")
    shaped = quorvane_stats.exact(*amounts, **keywords)
    assert shaped.keys() == expanded.keys()
    for name, value in expanded.items():
        if isinstance(value, dict):  # final_balances and spins: the very same keys (-0.0 is not 0.0)
            assert list(map(repr, shaped[name])) == list(map(repr, value)), name
            assert max(abs(shaped[name][k] - p) for k, p in value.items()) <= 1e-12, name
        elif isinstance(value, float):
            assert abs(shaped[name] - value) <= 1e-12, name
        else:
            assert shaped[name] == value, name


def test_a_drift_too_rare_to_count_is_bounded():
    amounts, keywords = RARE_DRIFT
    figures = quorvane_stats.exact(*amounts, **keywords)
    assert figures["states"] == 48223
    assert 0 < figures["table_refusal_bound"] <= 1e-12
    assert figures["refusal_reachable"] and figures["mean_staked"] is None
    assert figures["table_refusal"] == 0
    # Without the spins asked, the bound takes them all the same.
    without = quorvane_stats.exact(*amounts, **keywords, spins=False)
    assert without == {**figures, "spins": None, "spins_tail": None}


# Settings whose drift is solved in the state (no bound, or one above the threshold), and ones
# where the bound applies: the figures either way the same, the refusal within the bound.
# (amounts, keywords, whether the drift decides a refusal of a positive probability)
DRIFTS = [
    ((0.05, 1, 0.3, 1), {"la_partage": True}, True),  # bound 0.84
    ((0.01, 0.5, 0.2, 0.5), {"la_partage": True}, True),  # bound 1
    ((0.05, 1.2, 0.5, 1.1), {"la_partage": True, "conservative": True}, True),  # 9e-23, bound 3e-6
    ((0.05, 1.5, 0.3, 1), {"la_partage": True}, False),  # bound 6e-14
    ((0.05, 2, 0.3, 1.2), {"la_partage": True, "spins": False}, False),
]


@pytest.mark.parametrize("amounts, keywords, decides", DRIFTS)
def test_the_drift_bound_changes_no_figure_and_bounds_the_refusal(amounts, keywords, decides, monkeypatch):
    monkeypatch.setenv(THRESHOLD, "0")  # the drift always in the state
    solved = quorvane_stats.exact(*amounts, **keywords)
    assert solved["table_refusal_bound"] == 0 and solved["refusal_reachable"]
    monkeypatch.delenv(THRESHOLD)
    default = quorvane_stats.exact(*amounts, **keywords)
    monkeypatch.setenv(THRESHOLD, "1")  # the bound wherever there is one
    bounded = quorvane_stats.exact(*amounts, **keywords)
    assert 0 < bounded["table_refusal_bound"] <= 1
    # The refusal the drift decides lies within the bound of the one without it (none here).
    assert bounded["table_refusal"] == 0
    assert solved["table_refusal"] <= bounded["table_refusal_bound"]
    if bounded["table_refusal_bound"] > 1e-12:
        assert default == solved
    else:
        assert default == bounded
    for name in set(solved) - {"table_refusal", "table_refusal_bound"}:
        assert bounded[name] == solved[name], name
    assert (solved["table_refusal"] > 0) is decides


@pytest.mark.parametrize(
    "arguments, keywords, raises",
    [
        ((1, 100, 10, 50), FRENCH, None),
        ((0.05, 1, 0.3, 1), {"la_partage": True}, None),  # the drift in the state
        (*RARE_DRIFT, None),  # the drift's bound
        ((1, 100, 10, 50), {"half": 3}, TypeError),
        # Seconds a call: with the slow ones.
        pytest.param((0.01, 10**4, 1, 10**4), {}, quorvane_stats.StateBoundError, marks=pytest.mark.slow),
    ],
)
def test_calls_leak_nothing(arguments, keywords, raises):
    def one_call():
        if raises is None:
            quorvane_stats.exact(*arguments, **keywords)
        else:
            with pytest.raises(raises):
                quorvane_stats.exact(*arguments, **keywords)

    assert_no_leak(one_call, calls=5 if raises is quorvane_stats.StateBoundError else 30)


@pytest.mark.linux_only("sends SIGINT, as Ctrl+C does on a POSIX terminal")
def test_ctrl_c_stops_a_long_solve():
    # Base unit 0.1 at 100/10/50: millions of states and the spins, seconds of work.
    call = "quorvane_stats.exact(0.1, 100, 10, 50, la_partage=True, conservative=True)"
    assert interrupted_call(call, retried=["quorvane_stats.StateBoundError"]) == (
        0,
        "interrupted at quorvane_stats.exact\n",
    )
