// The session simulator, the success estimate and the base-unit search.
//
// Two roads lead through the same session rules (ladder.hpp). The natural one takes plain ints
// and floats that it can bound, and the host's untouched shared generator, which it steps where
// it lies (wheel.hpp, generator.hpp); it plays natively in whole hundredths and doubles. Everything
// else goes through host objects, host arithmetic and `random.randint(0, 36)` at each spin.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "args.hpp"
#include "exports.hpp"
#include "ladder.hpp"
#include "wheel.hpp"

namespace qv {
namespace {

constexpr long long repetition = 10000;

// ---- The natural road -------------------------------------------------------------------------

// Amounts up to 2^36 in magnitude (R below). A session continues only while
// `balance - bet_amount >= initial_balance - max_loss` and `balance < initial_balance + goal`,
// so with stakes of at least 0 a stake that is played stays below goal + max_loss <= 2R (plus
// rounding), the next stake below twice that, and every balance, credit and intermediate value
// below 20R < 2^41. There whole numbers are exact in doubles (double arithmetic gives the values
// of the host's integer arithmetic), and `Cents` (cents.hpp) hold. (The level, an integer, would
// need 2^53 / 13 spins of one session to leave the exact range.)
constexpr double natural_limit = 68719476736.0;  // 2^36

// A plain int or finite float within the limit, as a double; nothing else.
std::optional<double> natural_amount(PyObject* value) {
    if (PyFloat_CheckExact(value)) {
        const double d = PyFloat_AS_DOUBLE(value);
        if (std::isfinite(d) && std::fabs(d) <= natural_limit) return d;
        return std::nullopt;
    }
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (i == -1 && PyErr_Occurred()) throw_pending();
        if (overflow == 0 && i >= -(1LL << 36) && i <= (1LL << 36)) return static_cast<double>(i);
    }
    return std::nullopt;
}

struct Amounts {
    double base_unit, initial_balance, goal, max_loss;
};

// The four arguments, when the natural road computes exactly what the host would. A negative
// base unit makes negative stakes, for which the bound above does not hold.
std::optional<Amounts> natural_amounts(const Ref& base_unit, const Ref& initial_balance, const Ref& goal,
                                       const Ref& max_loss) {
    auto b = natural_amount(base_unit.get());
    auto ib = natural_amount(initial_balance.get());
    auto g = natural_amount(goal.get());
    auto ml = natural_amount(max_loss.get());
    if (!b || !ib || !g || !ml || !(*b >= 0)) return std::nullopt;
    return Amounts{*b, *ib, *g, *ml};
}

// The ladder of the natural road: the stakes, and the credits of each stake with their
// hundredfold split, computed once for the levels that sessions commonly reach, by the same
// rules (`Ladder`) as they would be at each spin. At those levels a spin is settled from a
// table of what each number pays, without a branch on the draw (`settle`).
class PreparedLadder {
public:
    // Prepares the first `prepared` levels (up to 64) for sessions of `amounts`, and for many
    // sessions the table of runs that return at low levels.
    PreparedLadder(const Amounts& amounts, long long prepared, bool many)
        : rule_{amounts.base_unit}, first_(rule_.first_stake()), prepared_(std::min(prepared, levels)) {
        const double reach = balance_reach(amounts);
        for (long long level = 1; level < prepared_; ++level) {
            const Split& split = split_at(level);
            Prepared& row = rows_[level];
            row.stake = rule_.stake(level);
            row.half = credit(rule_.half_credit(level, split, row.stake));
            row.single = credit(rule_.corner_credit(level, 9, split, row.stake));
            row.twice = credit(rule_.corner_credit(level, 18, split, row.stake));
            spent_[level + 1] = spent_[level] + row.stake.n;
            if (level <= 3) returns_[level - 1] = {spent_[level + 1], 2 * row.stake.n - spent_[level + 1]};
            if (level < settled_levels_) {
                payouts_[level] = level <= 3 ? low_payout(row.stake) : high_payout(split, row, reach);
                payouts_[level].stake = row.stake.n;
                payouts_[level].stake_up = rule_.stake(level + 1).n;
                if (!payouts_[level].exact) settled_levels_ = level;
            }
        }
        if (many && settled_levels_ > 3) prepare_low_runs();
    }

    Cents first_stake() const { return first_; }
    Cents stake(long long level) const { return level < prepared_ ? rows_[level].stake : rule_.stake(level); }
    Credit half_credit(long long level, const Split& split, Cents bet_amount) const {
        if (ready(level, bet_amount)) return rows_[level].half;
        return credit(rule_.half_credit(level, split, bet_amount));
    }
    Credit corner_credit(long long level, long long times, const Split& split, Cents bet_amount) const {
        if (ready(level, bet_amount)) return times == 9 ? rows_[level].single : rows_[level].twice;
        return credit(rule_.corner_credit(level, times, split, bet_amount));
    }

    // Settles the spin that drew `result` as play_session's rules do: a win adds what the
    // number pays (the half's credit, then a corner's, each rounded to whole hundredths) and
    // returns to level 1 at levels 1 to 3, or from level 4 once the balance is back at the
    // latest return's; a loss moves one level up. False, with nothing changed, where the table
    // does not hold the level or its credits are not exact in whole hundredths.
    bool settle(long long& level, Cents& balance, Cents& last_balance, Cents& bet_amount, int result) const {
        if (level >= settled_levels_) return false;
        const Payout& row = payouts_[level];
        // Masks of all ones or 0; the next stake comes from this level's row, so that no load
        // waits for the outcome.
        const std::int64_t won = -static_cast<std::int64_t>(result >= 19);
        balance.n += row.pays[result];
        const std::int64_t back = won & -static_cast<std::int64_t>(row.always_back | (balance.n >= last_balance.n));
        last_balance.n += (balance.n - last_balance.n) & back;
        const std::int64_t stay_or_up = row.stake_up + ((row.stake - row.stake_up) & won);
        bet_amount.n = (stay_or_up & ~back) | (first_.n & back);
        level = ((level + 1 + won) & ~back) | (1 & back);
        return true;
    }

    // Settles runs of spins, each some losses and then a win, straight from the draws scanned
    // ahead, as long as the whole run stays strictly inside the session's bounds (then no
    // comparison of the loop can depend on the host's doubles) and in the levels of the tables.
    // Within a run the balance only falls until the win: the goal holds for the run if it
    // holds at its first spin, the loss limit if it holds at its last. Losses that end the
    // scanned draws, or that lead up to the loss limit, are settled on their own.
    void run(long long& level, Cents& balance, Cents& last_balance, Cents& bet_amount, Wheel& wheel,
             Cents initial_balance, Cents max_loss, Cents goal) const {
        const std::int64_t floor = initial_balance.n - max_loss.n, ceiling = initial_balance.n + goal.n;
        std::int64_t n = balance.n, last = last_balance.n;
        long long at_level = level;
        int next = wheel.next();
        bool taken = false;
        // `count` losses from the current level, if they stay inside the bounds.
        auto lose = [&](int count) {
            const long long to_level = at_level + count;
            if (to_level >= settled_levels_) return false;
            const std::int64_t staked = spent_[to_level] - spent_[at_level];
            if (!((n < ceiling) & (n - staked > floor))) return false;
            n -= staked;
            at_level = to_level;
            next += count;
            return true;
        };
        std::uint64_t ahead = wheel.high_from(next);  // bit k: draw next + k wins
        for (;;) {
            if (ahead == 0) {
                ahead = wheel.high_from(next);
                if (ahead == 0) {
                    // The draws scanned all lose from here: those first, then more draws when
                    // the next spin is certain to be played (scanning may twist the generator).
                    if (!lose(wheel.filled() - next)) break;
                    taken = true;
                    if (!((n < ceiling) & (n - rows_[at_level].stake.n > floor))) break;
                    wheel.take(next - wheel.next());
                    wheel.scan_more();
                    next = wheel.next();
                    ahead = wheel.high_from(next);
                    continue;
                }
            }
            if (at_level == 1) {
                // The runs from level 1 that return at level 1 to 3 within the next 8 draws.
                const LowRuns& runs = low_runs_[ahead & 0xff];
                if ((runs.draws > 0) & (n + runs.most < ceiling) & (n + runs.least > floor)) {
                    n += runs.gain;
                    last = n;
                    next += runs.draws;
                    ahead >>= runs.draws;
                    continue;
                }
            }
            const int losses = std::countr_zero(ahead);
            const long long win_level = at_level + losses;
            if (win_level >= settled_levels_) break;
            const std::int64_t staked = spent_[win_level + 1] - spent_[at_level];
            if (!((n < ceiling) & (n - staked > floor))) {
                // At a bound: the losses that stay inside it, then the spins of the rules.
                int inside = losses;
                while (inside > 0 && !(n - (spent_[at_level + inside] - spent_[at_level]) > floor)) --inside;
                if (inside > 0) lose(inside);
                break;
            }
            const Payout& row = payouts_[win_level];
            const std::int64_t after = n - staked + row.pays[wheel.value(next + losses)];
            const bool back = row.always_back | (after >= last);
            last = back ? after : last;
            at_level = back ? 1 : win_level;
            n = after;
            next += losses + 1;
            ahead = (ahead >> losses) >> 1;
        }
        if (next == wheel.next() && !taken) return;
        wheel.take(next - wheel.next());
        balance.n = n;
        last_balance.n = last;
        level = at_level;
        bet_amount = rows_[at_level].stake;
    }

private:
    static constexpr long long levels = 64;
    struct Prepared {
        Cents stake{0};
        Credit half{}, single{}, twice{};
    };
    // What each number pays at one level, in whole hundredths (0 for a loss); usable when the
    // credits are exact in whole hundredths.
    struct Payout {
        std::array<std::int64_t, Wheel::numbers> pays{};
        std::int64_t stake = 0, stake_up = 0;  // of this level and of the next
        bool always_back = false;
        bool exact = false;
    };

    // The magnitude in hundredths that a balance can have when a spin is settled: after the
    // stake, it is at least initial_balance - max_loss and below initial_balance + goal.
    static double balance_reach(const Amounts& amounts) {
        const Cents initial_balance = round2(amounts.initial_balance);
        const Cents goal = round2(amounts.goal);
        const Cents max_loss = round2(amounts.max_loss);
        return std::max(std::fabs(static_cast<double>(initial_balance.n - max_loss.n)),
                        std::fabs(static_cast<double>(initial_balance.n + goal.n))) +
               1.0;
    }

    // Levels 1 to 3: `balance + 2 * bet_amount` is exact in hundredths, and a win always returns.
    static Payout low_payout(Cents stake) {
        Payout payout;
        for (int number = 19; number <= 36; ++number) payout.pays[number] = 2 * stake.n;
        payout.always_back = payout.exact = true;
        return payout;
    }
    static Payout high_payout(const Split& split, const Prepared& row, double reach) {
        Payout payout;
        const auto [half, half_below] = hundredths(row.half);
        const auto [single, single_below] = hundredths(row.single);
        const auto [twice, twice_below] = hundredths(row.twice);
        const double after_half = reach + std::fabs(static_cast<double>(half));
        payout.exact = reach < half_below && after_half < single_below && after_half < twice_below;
        for (int number = 19; number <= 36; ++number)
            payout.pays[number] = half + (member(number, split.single, split.single_set) ? single
                                          : member(number, split.twice, split.twice_set) ? twice
                                                                                         : 0);
        return payout;
    }
    // The whole hundredths that `round(a + c, 2)` adds to an amount a (cents.hpp), and the
    // magnitude of a in hundredths below which that holds: the rest of c·100 is further from 1/2
    // than the rounding errors can reach (with half the room that `round2(CentsPlus)` leaves).
    // 0 when never.
    static std::pair<std::int64_t, double> hundredths(const Credit& c) {
        const Hundredfold& h = c.hundredfold;
        if (h.negative || h.shift <= 0) return {0, 0};
        const std::uint64_t half = std::uint64_t{1} << (h.shift - 1);
        const std::uint64_t distance = h.rest > half ? h.rest - half : half - h.rest;
        const double room = std::ldexp(static_cast<double>(distance), 51 - h.shift) - 100.0 * c.c - 100.0;
        return {static_cast<std::int64_t>(h.whole) + (h.rest > half), room > 0 ? room / 4 : 0};
    }
    bool ready(long long level, Cents bet_amount) const {
        return level < prepared_ && bet_amount.n == rows_[level].stake.n;
    }

    Ladder<double> rule_;
    Cents first_;
    long long prepared_;
    // Levels settled from the tables: exact ones whose next level is prepared.
    long long settled_levels_ = std::max(prepared_ - 1, 0LL);
    std::array<Prepared, levels> rows_{};
    std::array<Payout, levels> payouts_{};          // in the object: its address needs no load
    std::array<std::int64_t, levels + 1> spent_{};  // spent_[level]: the stakes of levels 1 to level - 1
    // From level 1, `losses` losses then a win (at level losses + 1, up to 3): what the run
    // stakes, and what it adds to the balance in all.
    struct Return {
        std::int64_t staked = 0, gain = 0;
    };
    std::array<Return, 3> returns_{};
    // For each set of the next 8 draws' wins (bit k: draw k wins), the runs from level 1 that
    // each return at level 1 to 3, taken as long as they do and end within the 8: the draws
    // they take, the gain of all, and, relative to the balance before them, the highest balance
    // before one of them and the lowest after the stakes of one.
    struct LowRuns {
        std::int64_t gain = 0, most = 0, least = 0;
        int draws = 0;
    };
    std::array<LowRuns, 256> low_runs_{};

    void prepare_low_runs() {
        for (unsigned wins = 0; wins < 256; ++wins) {
            LowRuns& runs = low_runs_[wins];
            int at = 0;
            std::int64_t before = 0;
            while (at < 8 && (wins >> at) != 0) {
                const int losses = std::countr_zero(wins >> at);
                if (losses >= 3) break;
                const Return& run = returns_[losses];
                runs.most = at == 0 ? before : std::max(runs.most, before);
                runs.least = at == 0 ? before - run.staked : std::min(runs.least, before - run.staked);
                before += run.gain;
                at += losses + 1;
            }
            runs.gain = before;
            runs.draws = at;
        }
    }
};

// The generator that the natural road steps: the object itself when its layout passed the check
// at load, else a copy taken with `random.getstate()` and written back with `setstate()`.
class Generator : public Wheel::Link {
public:
    // Empty when `random` is not the untouched module, or the copy cannot be taken.
    static std::unique_ptr<Generator> take(const Ref& random) {
        Ref generator = untouched_generator(random);
        if (!generator) return nullptr;
        if (auto state = in_place(generator)) return std::unique_ptr<Generator>(new Generator(generator, *state));
        auto copy = std::unique_ptr<Generator>(new Generator(generator, {nullptr, nullptr}));
        if (!copy->copyable(random) || !copy->read()) return nullptr;
        copy->state_ = {copy->words_.data(), &copy->index_};
        return copy;
    }

    GeneratorState state() const { return state_; }
    // Whether `random` still leads to this generator by the same road.
    bool still(const Ref& random) const {
        return untouched_generator(random).is(generator_) && (in_place(generator_) || copyable(random));
    }

    void store() override {
        if (!copied()) return;
        Ref internal = Ref::steal(PyTuple_New(Wheel::words + 1));
        for (int i = 0; i < Wheel::words; ++i)
            PyTuple_SET_ITEM(internal.get(), i, Ref::steal(PyLong_FromUnsignedLong(words_[i])).release());
        PyTuple_SET_ITEM(internal.get(), Wheel::words, integer(index_).release());
        Ref state = Ref::steal(PyTuple_Pack(3, version_.get(), internal.get(), gauss_next_.get()));
        call(attr(generator_, "setstate"), state);
    }
    void load() override {
        if (copied() && !read())
            raise(PyExc_RuntimeError, "random.getstate() no longer gives the state of the generator");
    }

private:
    Generator(Ref generator, GeneratorState state) : generator_(std::move(generator)), state_(state) {}

    bool copied() const { return state_.words == words_.data(); }

    // `random.getstate` and `random.setstate` are the generator's own methods of its class.
    bool copyable(const Ref& random) const {
        for (const char* name : {"getstate", "setstate"}) {
            PyObject* method = PyDict_GetItemWithError(PyModule_GetDict(random.get()), interned(name));
            if (method == nullptr) {
                if (PyErr_Occurred()) throw_pending();
                return false;
            }
            if (!PyMethod_Check(method) || PyMethod_GET_SELF(method) != generator_.get() ||
                PyMethod_GET_FUNCTION(method) != _PyType_Lookup(Py_TYPE(generator_.get()), interned(name)))
                return false;
        }
        return true;
    }

    // The state as `getstate()` gives it: (3, (624 words, position), gauss_next).
    bool read() {
        Ref state = call(attr(generator_, "getstate"));
        if (!PyTuple_CheckExact(state.get()) || PyTuple_GET_SIZE(state.get()) != 3) return false;
        if (!read_mt_state(PyTuple_GET_ITEM(state.get(), 1), words_.data(), &index_)) return false;
        version_ = Ref::borrow(PyTuple_GET_ITEM(state.get(), 0));
        gauss_next_ = Ref::borrow(PyTuple_GET_ITEM(state.get(), 2));
        return true;
    }

    Ref generator_;
    GeneratorState state_;
    Ref version_, gauss_next_;
    std::array<std::uint32_t, Wheel::words> words_{};
    int index_ = 0;
};

struct Tally {
    long long played = 0;   // sessions played
    long long reached = 0;  // of them, sessions that reached the goal
    Outcome last = Outcome::neither;
};

// Runs up to `sessions` natively on the shared generator; fewer when, after a pause in which
// other code ran, `still_natural()` no longer holds. Empty when the natural road does not apply.
template <class StillNatural>
std::optional<Tally> natural_sessions(long long sessions, const Ref& base_unit, const Ref& initial_balance,
                                      const Ref& goal, const Ref& max_loss, StillNatural&& still_natural) {
    auto amounts = natural_amounts(base_unit, initial_balance, goal, max_loss);
    if (!amounts) return std::nullopt;
    Ref random = global("random");
    auto generator = Generator::take(random);
    if (!generator) return std::nullopt;

    // Large tables live off the stack, which host code re-entering the module may need.
    // One session rarely passes level 10, and takes too few runs to repay the table of runs;
    // many pass it often.
    auto ladder = std::make_unique<const PreparedLadder>(*amounts, sessions > 1 ? 64 : 8, sessions > 1);
    auto wheel = std::make_unique<Wheel>(generator->state(), *generator);
    Tally tally;
    // Each session rounds the same arguments: once for all.
    const Cents initial_balance_rounded = round2(amounts->initial_balance), goal_rounded = round2(amounts->goal),
                max_loss_rounded = round2(amounts->max_loss);
    try {
        std::uint64_t pauses = 0;
        while (tally.played < sessions) {
            tally.last = play_session(*ladder, initial_balance_rounded, goal_rounded, max_loss_rounded, *wheel);
            tally.reached += tally.last == Outcome::yes;
            ++tally.played;
            if (wheel->pauses() != pauses) {
                pauses = wheel->pauses();
                if (!generator->still(global("random")) || !still_natural()) break;
            }
        }
    } catch (const HostError&) {
        PyObject* pending = PyErr_GetRaisedException();
        try {
            wheel->finish();
        } catch (const HostError&) {
            PyErr_Clear();
        }
        PyErr_SetRaisedException(pending);
        throw;
    }
    wheel->finish();
    return tally;
}
// ---- The host road ----------------------------------------------------------------------------

// `random.randint(0, 36)`, `random` looked up in the namespace at each spin.
struct HostSpin {
    Ref operator()() { return call(attr(global("random"), "randint"), 0, 36); }
};

Ref outcome_text(Outcome outcome) {
    switch (outcome) {
        case Outcome::yes: return text("yes");
        case Outcome::no: return text("no");
        case Outcome::neither: break;
    }
    return none();
}

// Each road plays in a frame of its own, which the caller's frame does not carry: host code that
// calls the simulator again (from a number's `__round__`, say) stacks only small frames.
QV_STEP std::optional<Outcome> natural_session(const Ref& base_unit, const Ref& initial_balance, const Ref& goal,
                                               const Ref& max_loss) {
    if (auto natural = natural_sessions(1, base_unit, initial_balance, goal, max_loss, [] { return true; }))
        return natural->last;
    return std::nullopt;
}

QV_STEP Outcome host_session(const Ref& base_unit, const Ref& initial_balance, const Ref& goal, const Ref& max_loss) {
    HostSpin spin;
    const Ladder<Ref> ladder{base_unit};
    return play_session(ladder, initial_balance, goal, max_loss, spin);
}

Ref simulate(const Ref& base_unit, const Ref& initial_balance, const Ref& goal, const Ref& max_loss) {
    if (auto natural = natural_session(base_unit, initial_balance, goal, max_loss)) return outcome_text(*natural);
    return outcome_text(host_session(base_unit, initial_balance, goal, max_loss));
}

// The module's own simulator, as the namespace holds it.
bool is_own_simulator(const Ref& function) {
    return PyCFunction_Check(function.get()) && reinterpret_cast<void*>(PyCFunction_GET_FUNCTION(function.get())) ==
                                                    reinterpret_cast<void*>(&Quorvane_Simulator);
}

// The success estimate: `repetition` calls of the namespace's `Quorvane_Simulator`, counting the
// results equal to "yes", as a percentage.
Ref estimate(const Ref& base_unit, const Ref& initial_balance, const Ref& goal, const Ref& max_loss) {
    long long result = 0;
    long long played = 0;
    auto own_simulator = [] { return is_own_simulator(global("Quorvane_Simulator")); };
    if (own_simulator()) {
        if (auto natural = natural_sessions(repetition, base_unit, initial_balance, goal, max_loss, own_simulator)) {
            result = natural->reached;
            played = natural->played;
        }
    }
    // The sessions that the natural road did not play (all, or those after a change that other
    // code made while it paused).
    for (long long i = played; i < repetition; ++i) {
        Ref simulator = global("Quorvane_Simulator");
        if (call(simulator, base_unit, initial_balance, goal, max_loss) == "yes") result += 1;
    }
    return integer(result) * 100 / integer(repetition);
}

// Whether a candidate base unit fits the user's amounts; the tests stop at the first that fails.
// A candidate whose stake rounds to 0 or below does not fit: it could not be played.
bool fits(const Ref& candidate, const Ref& initial_balance, const Ref& goal, const Ref& max_loss) {
    return compare(candidate, goal, Py_LE) && compare(candidate, initial_balance, Py_LE) &&
           compare(candidate, max_loss, Py_LE) && positive_stake(candidate);
}

}  // namespace

PyObject* Quorvane_Simulator(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Simulator", Where::current(), [&] {
        // Its frames between two host calls (a number's `__round__`, the host's `random.randint`)
        // weigh about two levels of the interpreter's.
        RecursionLevels<2> recursion(" in Quorvane_Simulator");
        auto [base_unit, initial_balance, goal, max_loss] =
            parse<4>("Quorvane_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}, args, nargs, kwnames);
        require_positive_stake(base_unit);
        return simulate(base_unit, initial_balance, goal, max_loss);
    });
}

PyObject* Quorvane_Percentage(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Percentage", Where::current(), [&] {
        auto [base_unit, initial_balance, goal, max_loss] =
            parse<4>("Quorvane_Percentage", {"base_unit", "initial_balance", "goal", "max_loss"}, args, nargs, kwnames);
        require_positive_stake(base_unit);
        print_line("Please wait while calculating the probability ...");
        return estimate(base_unit, initial_balance, goal, max_loss);
    });
}

PyObject* Quorvane_Optimal_Base_Unit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Optimal_Base_Unit", Where::current(), [&] {
        auto [casino, table, currency, initial_balance, goal, max_loss] =
            parse<6>("Quorvane_Optimal_Base_Unit",
                     {"casino", "table", "currency", "initial_balance", "goal", "max_loss"}, args, nargs, kwnames);
        print_line("Please wait while calculating the optimal base unit ...");
        Ref estimates = Ref::steal(PyList_New(0));
        Ref base_units = call(attr(global("Spinwright"), "get_base_units"), casino, table, currency);

        for_in(base_units, [&](const Ref& candidate) {
            append(estimates, fits(candidate, initial_balance, goal, max_loss)
                                  ? estimate(candidate, initial_balance, goal, max_loss)
                                  : floating(0.0));
        });

        Ref max_percentage = call(Ref::borrow(builtins().max), estimates);
        const Py_ssize_t index = PySequence_Index(estimates.get(), max_percentage.get());
        if (index < 0) throw_pending();
        return Ref::steal(PyTuple_Pack(2, item(base_units, index).get(), max_percentage.get()));
    });
}

}  // namespace qv
