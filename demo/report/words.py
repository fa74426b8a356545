"""The report's words: every sentence is built from the figures and said only where its claim holds.
The console's lines, the lines behind --details and the page's sentences all come from here.

No expected result is ever said to be positive: every roulette stake loses on average, and a row
whose figure says otherwise is a fault (ValueError), never a sentence."""

import math
from decimal import ROUND_HALF_UP, Decimal

from . import advice
from .figures import ENGINE_SESSIONS, EXACT, MIN_SAMPLE, NO_FIRST_STAKE, PLAYS, REFUSED, Z95, wheel_edge
from .table import LIMIT_NAMES

# The console's lines are at most this long, and at most this many (the demo's "UI:" line makes 15).
WIDTH = 100
LINES = 14


def percent(p):
    """A probability in percent with two decimals; only a certainty is 0% or 100%."""
    if p <= 0:
        return "0%"
    if p >= 1:
        return "100%"
    if p < 0.00005:
        return "under 0.01%"
    if p >= 0.99995:  # 100 * 0.99995 prints as 100.00
        return "over 99.99%"
    return f"{100 * p:.2f}%"


def money(amount):
    """An amount of money without its sign, to the cent."""
    return "under 0.01" if 0 < abs(amount) < 0.005 else f"{abs(amount):.2f}"


def minus(amount, sign="−"):
    """An amount lost, with its sign: '−0.85'; under half a cent to two significant digits,
    '−0.00027', never '−0.00'. The console's lines take the sign '-'."""
    size = abs(amount)
    decimals = 2 if size == 0 or size >= 0.005 else 1 - math.floor(math.log10(size))
    return f"{sign}{size:.{decimals}f}"


def mean_loss(row):
    """A session's expected result, which is below zero. A row that plays and does not lose is a fault."""
    if not row.mean_result < 0:
        raise ValueError(f"an expected result of {row.mean_result} a session: every roulette stake loses on average")
    return row.mean_result


def loss(row, currency):
    """What a session loses on average, '0.85 USD'."""
    return f"{money(mean_loss(row))} {currency}"


def result(row, currency, sign="−"):
    """A session's expected result with its sign, '−0.85 USD'."""
    return f"{minus(mean_loss(row), sign)} {currency}"


def duration(seconds):
    """A time at the table in a player's units: '44 s', '4 min', '2 h 05 min'."""
    if seconds < 60:
        return f"{seconds:.0f} s"
    minutes = round(seconds / 60)
    return f"{minutes} min" if minutes < 60 else f"{minutes // 60} h {minutes % 60:02d} min"


def switch_phrase(switch):
    if switch is None:
        return "never switch half"
    return "switch half after every loss" if switch == 1 else f"switch half after {switch} losses in a row"


def setting_phrase(setting):
    """The player's choices besides the amounts."""
    return f"the {setting.half} half, {switch_phrase(setting.switch)}, mode {setting.mode}"


def label(setting):
    """A setting of the comparison, as its row names it."""
    return f"{setting.table.name}, base unit {setting.base_unit}, {setting.mode}"


# How each way a session ends is named to the player.
END_NAMES = {
    "goal": "goal",
    "loss limit": "loss limit",
    "table limit": "table limit",
    "neither": "back at the starting balance",
}


def ends_phrase(row):
    """How sessions end, every way named."""
    return ", ".join(f"{END_NAMES[end]} {percent(p)}" for end, p in row.ends.items())


def no_stake_reason(amounts):
    """Why no session places a stake, where the amounts show it."""
    base_unit, balance, _, max_loss = amounts
    first = round(base_unit, 2)
    if not round(balance, 2) - first >= round(balance, 2) - round(max_loss, 2):
        return f"the first stake ({first:.2f}) is above the loss limit ({max_loss})"
    return None


def missed_phrase(row, currency):
    """What the sessions that miss the goal come to: 'lose 33.28 USD on average; the worst ends
    50.00 USD down'."""
    average = row.average_loss
    if average > 0:
        what = f"lose {money(average)} {currency} on average"
    elif average < 0:  # they end above the start, short of the goal
        what = f"end {money(average)} {currency} up on average"
    else:
        what = "end where they started on average"
    return what if row.worst >= 0 else f"{what}; the worst ends {money(row.worst)} {currency} down"


def trade_sentence(row, goal, currency):
    """What the strategy trades, said only where it holds (most sessions reach the goal, and the others
    lose more on average than those win); None where nothing is to be said."""
    if row.status != PLAYS:
        return None
    reach, missed = row.reach, row.not_reached
    win = row.average_win
    if reach > 0.5 and row.average_loss is not None and win is not None and row.average_loss > win:
        return (
            f"The strategy trades a likely small win for a less likely larger loss: the goal (+{goal} {currency}) "
            f"in {percent(reach)} of sessions, {money(row.average_loss)} {currency} lost on average in the other "
            f"{percent(missed)}."
        )
    if missed > 0.5:
        return f"Most sessions do not reach the goal: {percent(missed)} end without it."
    return None


def spins_phrase(spins, round_seconds):
    """The spread of the spins (figures.Spins) and the time at the table it means at `round_seconds`
    a spin."""
    median, p95 = spins.median, spins.p95
    return (
        f"half the sessions take {median:g} or fewer (about {duration(median * round_seconds)}), 95 in 100 "
        f"take {p95} or fewer ({duration(p95 * round_seconds)}) at {round_seconds:g} s a round"
    )


def row_figures(row, currency):
    """A comparison row in a few words: its reach rate and expected result, or why it has none."""
    if row.status == REFUSED:
        return "the table could refuse a chip: no figures"
    if row.status == NO_FIRST_STAKE:
        return "no session places its first stake"
    source = "" if row.source == EXACT else f" (Monte Carlo, {row.sessions} sessions)"
    return f"reach {percent(row.reach)}, loses {loss(row, currency)} a session{source}"


def amounts_line(report):
    base_unit, balance, goal, max_loss = report.amounts
    return (
        f"Quorvane at {report.setting.table.name}: base unit {base_unit}, balance {balance}, goal +{goal}, "
        f"loss limit {max_loss} ({report.currency})"
    )


def without_figures(row, amounts):
    """Why a row has no figures to show, or None."""
    if row.status == NO_FIRST_STAKE:
        reason = no_stake_reason(amounts)
        return "No session places its first stake" + (f": {reason}" if reason else "")
    if row.status == REFUSED:
        return "The table could refuse a chip of these settings: figures that are not the table's are not shown"
    return None


def source_phrase(row):
    return "exact" if row.source == EXACT else f"Monte Carlo, {row.sessions} sessions"


def fixed(amount):
    """An amount to the cent as the advisor page writes it (JavaScript's toFixed(2): a half cent
    goes up), without its sign."""
    return str(Decimal(abs(amount)).quantize(Decimal("0.01"), ROUND_HALF_UP))


def signed(amount, currency=None):
    """An amount as the advisor page gives it, its sign '-' where it is below 0 (a win unsigned):
    '-33.28 USD'; a loss under half a cent to two significant digits (`minus`), never '-0.00'."""
    if amount < 0:
        text = "-" + fixed(amount) if fixed(amount) != "0.00" else minus(amount, "-")
    else:
        text = fixed(amount)
    return text if currency is None else f"{text} {currency}"


def number(value):
    """A number as the page prints it: a whole one without a point, another as Python prints it."""
    return str(int(value)) if float(value).is_integer() else repr(float(value))


def wrapped(clauses, indent="  ", separator="; ", more="  "):
    """Clauses joined on lines of at most WIDTH characters, a line that goes on indented `more`."""
    lines, line = [], indent + clauses[0]
    for clause in clauses[1:]:
        if len(line) + len(separator) + len(clause) <= WIDTH:
            line += separator + clause
        else:
            lines.append(line + separator.rstrip())
            line = indent + more + clause
    return lines + [line]


def player_lines(report, room=LINES):
    """The player's figures as the advisor page gives them: the reach rate, the average win and
    loss and their sum, the cost of an hour, the worst end, the spins and how sessions end; a
    line for each, or packed closer where that takes more than `room` lines, and then without the
    spins and the worst end (the page gives them) where it still does."""
    row, currency = report.row, report.currency
    mean_loss(row)
    f = advice.figures(row, report.amounts, report.round_seconds)
    sampled = "" if row.source == EXACT else " (sampled)"
    win = "no session reaches the goal" if f.average_win is None else f"average win {signed(f.average_win, currency)}"
    loss = (
        "every session reaches the goal"
        if f.average_loss is None
        else f"average loss {signed(f.average_loss, currency)}"
    )
    worst = f"worst end {signed(f.worst, currency)}"
    groups = [
        [f"Reach the goal: {percent(f.reach)} of sessions", f"{win}, {loss}{sampled}"],
        [
            f"Expected result: {percent(f.reach)} x {signed(f.average_win or 0)} + {percent(1 - f.reach)} x "
            f"{signed(f.average_loss or 0)} = {signed(f.result, currency)} a session",
            worst,
        ],
    ]
    hour = [f"{signed(f.per_hour, currency)} an hour at {number(report.round_seconds)} s a round"]
    spins = report.spins
    if spins is not None:
        how = "" if spins.source == EXACT else " (sampled)"
        spins = f"spins: half take {spins.median:g} or fewer, 95 in 100 take {spins.p95} or fewer{how}"
        hour.append(spins)
    ends = [f"Ends: goal {percent(row.ends['goal'])}"]
    if row.ends["loss limit"] > 0:
        limit = f"loss limit {percent(row.ends['loss limit'])}: the next stake would pass it"
        if f.at_limit is not None:
            limit += f" ({percent(f.at_limit)} end at {signed(-report.amounts[3], currency)})"
        ends.append(limit)
    if row.ends["table limit"] > 0:
        ends.append(f"the table's limit {percent(row.ends['table limit'])}")
    if row.ends["neither"] > 0:
        ends.append(f"back at the starting balance {percent(row.ends['neither'])}")
    groups += [hour, ends]
    lines = [line for group in groups for line in wrapped(group)]
    clauses = [clause for group in groups for clause in group]
    for left_out in ((), (spins,), (spins, worst)):
        if len(lines) <= room:
            break
        lines = wrapped([clause for clause in clauses if clause not in left_out])
    return lines


def night_line(night, max_loss, currency):
    """A night of sessions in a line, as the advisor page gives it."""
    head = f"A night of {night.sessions} sessions: "
    if not night.computed:
        return f"{head}expected {signed(night.expected, currency)} (too many results to sum their distribution)"
    return (
        f"{head}down in {percent(night.down)} of nights, below {signed(-max_loss, currency)} in "
        f"{percent(night.beyond)}; expected {signed(night.expected, currency)}"
    )


def choice_name(choice):
    """A setting of what to play, in short: 'French Roulette 0.1 Conservative', or '... (either
    mode)' where both modes play alike."""
    mode = "(either mode)" if choice.name.endswith("play alike") else choice.row.setting.mode
    return f"{choice.table} {choice.base_unit} {mode}"


def verdict(choice):
    return "not beaten" if choice.beaten_by is None else f"beaten by {choice_name(choice.beaten_by)}"


def what_to_play_lines(report, priority=advice.DEFAULT_PRIORITY):
    """What to play by `priority`, as the advisor page says it: its criterion, the setting named
    first with its figures, why another is not named where it loses less only by stopping at the
    table's limit, whether it and the player's setting are beaten, and that not playing is the only
    way not to lose."""
    found = advice.advice(report, priority)
    last = "Not playing is the only way not to lose."
    if found is None:
        return ["What to play: no setting of these amounts plays.", f"  {last}"]
    currency = report.currency
    pick, f = found.pick, found.pick.figures
    lines = [
        f"What to play. {found.criterion}",
        f"  {choice_name(pick)}: goal {percent(f.reach)}, {signed(f.per_session, currency)} a session, "
        f"{signed(f.per_hour, currency)} an hour",
    ]
    if found.instead is not None:
        lines.append(
            f"  {choice_name(found.instead)} loses less only as {percent(found.instead.table_limit)} of sessions "
            "stop at the table's limit"
        )
    yours = found.yours
    if yours is pick:
        sentences = [f"The first, yours, is {verdict(pick)}."]
    else:
        sentences = [f"The first is {verdict(pick)}."]
        if yours is not None:
            sentences.append(f"Yours is {verdict(yours)}.")
    return lines + wrapped([*sentences, last], separator=" ", more="")


def console_lines(report, page, session=None, priority=advice.DEFAULT_PRIORITY):
    """What the console shows of the figures, as the advisor page says them: the settings, their
    figures, a night, what to play by `priority` and where the page is (`page`, as shown to the
    player), with the page of the session played and the checks beside it (`session`, None for
    none)."""
    row, currency = report.row, report.currency
    lines = [amounts_line(report), f"Your settings: {setting_phrase(report.setting)}"]
    play = what_to_play_lines(report, priority)
    none = without_figures(row, report.amounts)
    if none:
        lines.append(f"  {none}")
    else:
        night = report.night
        if night is None and row.finals is not None:
            night = advice.night_of(report)
        nights = [] if night is None else [night_line(night, report.amounts[3], currency)]
        # The room left by the others and the Page line.
        lines += player_lines(report, LINES - len(lines) - len(nights) - len(play) - 1) + nights
    lines += play
    pages = f"Page: {page} (--details prints every figure)"
    # The second page's path last, whole on its line.
    lines.append(pages if session is None else f"{pages}; the session and the checks: {session}")
    return lines


# ---- The page's sentences and the lines behind --details --------------------------------------------


def your_settings(report):
    """The page's "Your settings" section: (what, figure) pairs."""
    row, currency, goal = report.row, report.currency, report.amounts[2]
    none = without_figures(row, report.amounts)
    if none:
        return [("Figures", none)]
    items = [
        ("Reach the goal", f"{percent(row.reach)} of sessions reach +{goal} {currency} ({source_phrase(row)})"),
        (
            "Expected result a session",
            f"{result(row, currency)}, that is {percent(-row.per_unit_staked)} of the {money(row.mean_staked)} "
            f"{currency} a session stakes on average",
        ),
    ]
    if row.average_loss is not None:
        items.append(
            (
                "When the goal is not reached",
                f"{percent(row.not_reached)} of sessions; they {missed_phrase(row, currency)}",
            )
        )
    ends = ends_phrase(row)
    if row.ends["table limit"] > 0:
        limit = report.setting.table.corner_limit
        ends += (
            f". A session stops at the table limit when its next stake would put more than {limit} {currency} "
            f"on a corner, the most the table takes there"
        )
    items.append(("How sessions end", ends))
    spins = report.spins
    if spins is not None:
        where = "exact" if spins.source == EXACT else f"from {spins.sessions} sampled sessions"
        items.append(
            ("Spins", f"{spins_phrase(spins, report.round_seconds)}, {where} ({row.mean_spins:.1f} on average)")
        )
    return items


HALF_AND_SWITCH = (
    "The half played and the switch do not change these figures: the corners placed on the low half mirror "
    "those on the high half, so by the wheel's symmetry a session is worth the same whichever half it plays and "
    "however often it switches. Only the table, the base unit and the mode do."
)


def comparison_note(report):
    """What the comparison holds, said from its rows."""
    sources = {row.source for row in report.rows if row.has_figures}
    if sources == {EXACT}:
        how = "every figure exact"
    elif EXACT in sources:
        how = "exact figures, and Monte Carlo ones where a row says so (beyond the exact solver's reach)"
    else:
        how = "Monte Carlo figures (beyond the exact solver's reach)"
    return f"Every base unit each table offers, in each mode, for the same amounts: {how}. {HALF_AND_SWITCH}"


def house_edge_sentence(report):
    """The page's house edge paragraph."""
    table, row, currency = report.setting.table, report.row, report.currency
    wheel, even_money = wheel_edge(table)
    kind = (
        f"; at {table.name}, which plays la partage, an even-money stake loses {percent(-even_money)} "
        f"(half of it comes back on zero)"
        if even_money != wheel
        else ""
    )
    yours = (
        ""
        if row.per_unit_staked is None
        else f" At your settings a session stakes {money(row.mean_staked)} {currency} and loses "
        f"{loss(row, currency)} of it on average ({percent(-row.per_unit_staked)})."
    )
    return (
        f"Every roulette stake loses on average: the wheel keeps {percent(-wheel)} of every stake{kind}. "
        f"No base unit and no setting changes that sign.{yours}"
    )


def z_phrase(sessions, z_reach, z_result):
    """Two z scores of a sample of `sessions` against the exact figures, and whether each lies within
    the 95% band."""
    if sessions < MIN_SAMPLE:
        return f"{sessions} sessions are too few for a z (at least {MIN_SAMPLE})"

    def one(name, z):
        if z is None:
            return f"{name}: no z (the exact figure has no spread)"
        inside = "within" if abs(z) <= Z95 else "OUTSIDE"
        return f"{name} z = {z:+.2f} ({inside} ±{Z95:.2f})"

    return f"{one('reach rate', z_reach)}, {one('result', z_result)}"


def engine_sentences(report):
    """What the engine's own functions said, and what they are."""
    engine = report.engine
    if engine is None:
        return []
    low, high = engine.interval
    exact_here = engine.exact.get(engine.base_unit)
    exact_pick = engine.exact.get(engine.pick)
    estimate = (
        f"The engine's estimate (Quorvane_Percentage), the host's own call: {engine.percentage}% of "
        f"{ENGINE_SESSIONS} simulated sessions reach the goal with base unit {engine.base_unit} (95% interval "
        f"{percent(low)} to {percent(high)})"
    )
    estimate += "." if exact_here is None else f"; exactly, {percent(exact_here)} under the same rules."
    sentences = [
        "The engine's own functions play the simulator's rules: the high half only, no switch, no mode, no la "
        "partage, no table limit. They are not your settings' rules.",
        estimate,
    ]
    pick = (
        f"The engine's pick (Quorvane_Optimal_Base_Unit): base unit {engine.pick} ({engine.pick_percentage}%), "
        f"the best of one {ENGINE_SESSIONS}-session estimate per base unit. The largest of several noisy figures "
        f"leans high"
    )
    if exact_pick is not None:
        gap = engine.pick_percentage - 100 * exact_pick
        side = "above" if gap > 0 else "below" if gap < 0 else "at"
        pick += f": this one is {abs(gap):.2f} points {side} its exact {percent(exact_pick)}"
    known = {unit: p for unit, p in engine.exact.items() if p is not None}
    if known:
        best = max(known, key=known.get)
        if best == engine.pick:
            pick += f"; exactly, base unit {best} is the best under those rules"
        else:
            pick += f"; exactly, the best under those rules is base unit {best} ({percent(known[best])})"
    sentences.append(pick + ".")
    return sentences


def check_sentences(report):
    """The checks of the figures: the engine's own, the live sessions, Monte Carlo against exact."""
    sentences = engine_sentences(report)
    live, sample, row = report.live, report.sample, report.row
    if live is not None:
        text = (
            f"{live.sessions} live sessions of the engine on the simulated table at your settings: {live.alike} "
            f"played exactly as the native model (outcome, final balance, spins, staked, the table's account)"
        )
        if live.alike < live.sessions:
            text += f"; {live.sessions - live.alike} did NOT"
        if row.source == EXACT:
            text += f". Against the exact figures: {z_phrase(live.sessions, live.z_reach, live.z_result)}"
        sentences.append(text + ". Their own result is a small sample's, not a figure of the strategy.")
    if sample is not None and row.source == EXACT:
        sentences.append(
            f"{sample.sessions} Monte Carlo sessions of your settings against the exact figures: "
            f"{z_phrase(sample.sessions, sample.z_reach, sample.z_result)}."
        )
    if row.states is not None:
        sentences.append(f"The exact figures of your settings solve a chain of {row.states} states.")
    return sentences


def detail_lines(report, priority=advice.DEFAULT_PRIORITY):
    """Every figure, one line each, for --details: the console's too (as the advisor page says
    them, what to play by `priority`)."""
    currency = report.currency
    lines = [amounts_line(report), f"Your settings: {setting_phrase(report.setting)}"]
    lines += [f"  {what}: {text}" for what, text in your_settings(report)]
    if without_figures(report.row, report.amounts) is None:
        lines += player_lines(report, math.inf)
        night = report.night if report.night is not None else advice.night_of(report)
        if night is not None:
            lines.append(night_line(night, report.amounts[3], currency))
    trade = trade_sentence(report.row, report.amounts[2], currency)
    if trade:
        lines.append(trade)
    lines.append(comparison_note(report))
    for row in report.rows:
        mark = " (yours)" if row is report.row else ""
        lines.append(f"  {label(row.setting)}{mark}: {row_figures(row, currency)}")
    lines += what_to_play_lines(report, priority)
    lines.append(house_edge_sentence(report))
    lines += check_sentences(report)
    tables = {row.setting.table for row in report.rows}
    for table in sorted(tables, key=lambda t: t.name):
        limits = ", ".join(f"{name} {limit}" for name, limit in zip(LIMIT_NAMES, table.limits))
        lines.append(f"{table.name}: limits a spot ({currency}) {limits}")
    if report.seconds is not None:
        lines.append(f"These figures took {report.seconds:.1f} s.")
    return lines
