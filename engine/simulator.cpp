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
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "args.hpp"
#include "exports.hpp"
#include "host_ladder.hpp"
#include "prepared_ladder.hpp"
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

// The generator that the natural road steps in place: the object itself, when its layout passed
// the check at load. Without the check, the host road draws through the generator's own methods,
// exact by construction whatever other threads, signal handlers or nested calls do.
class Generator final {
public:
    // Empty when `random` is not the untouched module or its layout is unchecked.
    static std::unique_ptr<Generator> take(const Ref& random) {
        Ref generator = untouched_generator(random);
        if (!generator) return nullptr;
        auto state = in_place(generator);
        if (!state) return nullptr;
        return std::unique_ptr<Generator>(new Generator(generator, *state));
    }

    GeneratorState state() const { return state_; }
    // Whether `random` still leads to this generator.
    bool still(const Ref& random) const { return untouched_generator(random).is(generator_); }

private:
    Generator(Ref generator, GeneratorState state) : generator_(std::move(generator)), state_(state) {}

    Ref generator_;
    GeneratorState state_;
};

// `random.randint(0, 36)`, `random` looked up in the namespace at each spin.
struct HostSpin {
    Ref operator()() { return call(attr(global("random"), "randint"), 0, 36); }
};

// A session of the natural road as the host holds it, to be played on through host objects: the
// rounded arguments and the stake computed by the host, the balances as host numbers of the same
// value. Those are ints when the initial balance and the base unit are (every stake and credit is
// then whole), also after a win from level 4 on, where the host holds a float of that value: the
// rest of the session computes the same values either way, and only its outcome leaves it.
SessionState<Ref> on_host_road(const SessionState<Cents>& natural, const Ladder<Ref>& ladder,
                               const Ref& initial_balance, const Ref& goal, const Ref& max_loss) {
    const bool whole = PyLong_CheckExact(initial_balance.get()) && PyLong_CheckExact(ladder.base_unit.get());
    auto amount = [&](Cents cents) { return whole ? integer(cents.n / 100) : floating(cents.value()); };
    SessionState<Ref> host = start_session(ladder, initial_balance, goal, max_loss);
    host.level = natural.level;
    host.balance = amount(natural.balance);
    host.last_balance = amount(natural.last_balance);
    if (host.level != 1) host.bet_amount = ladder.stake(host.level);
    host.drawing = true;  // the wheel leaves at a draw, the spin's stake taken
    return host;
}

struct Tally {
    long long played = 0;   // sessions played
    long long reached = 0;  // of them, sessions that reached the goal
    Outcome last = Outcome::neither;
};

// Runs up to `sessions` natively on the shared generator; fewer when, after a pause in which
// other code ran, `still_natural()` no longer holds. When the generator is no longer untouched
// after a pause, the session in progress goes on through the host's methods from its next draw,
// and it is the last one. Empty when the natural road does not apply.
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
    auto wheel = std::make_unique<Wheel>(
        generator->state(), [&generator] { return generator->still(global("random")); },
        sessions > 1 ? Wheel::words : 128);
    Tally tally;
    // Each session rounds the same arguments: once for all.
    const Cents initial_balance_rounded = round2(amounts->initial_balance), goal_rounded = round2(amounts->goal),
                max_loss_rounded = round2(amounts->max_loss);
    // However the sessions end, the generator is handed back; after an error, that error stays
    // the one raised (an error of the hand-over itself is dropped). A thread that the host ends
    // (no thread state) unwinds through here without a call.
    struct HandBack {
        Wheel& wheel;
        bool done = false;
        ~HandBack() {
            if (done || !host_attached()) return;
            PyObject* pending = PyErr_GetRaisedException();
            try {
                wheel.finish();
            } catch (const HostError&) {
                PyErr_Clear();
            } catch (const std::exception&) {
                PyErr_Clear();
            }
            PyErr_SetRaisedException(pending);
        }
    } hand_back{*wheel};
    std::uint64_t pauses = 0;
    while (tally.played < sessions) {
        auto session = start_session(*ladder, initial_balance_rounded, goal_rounded, max_loss_rounded);
        bool left = false;
        try {
            tally.last = play_on(*ladder, session, *wheel).outcome;
        } catch (const Wheel::Left&) {
            const Ladder<Ref> host_ladder{base_unit};
            auto host = on_host_road(session, host_ladder, initial_balance, goal, max_loss);
            HostSpin spin;
            tally.last = play_on(host_ladder, host, spin).outcome;
            left = true;
        }
        tally.reached += tally.last == Outcome::yes;
        ++tally.played;
        if (left) break;
        if (wheel->pauses() != pauses) {
            pauses = wheel->pauses();
            // The checks look names up, which may run host code (a key's `__eq__`).
            if (!wheel->handed_over([&] { return generator->still(global("random")) && still_natural(); })) break;
        }
    }
    hand_back.done = true;
    wheel->finish();
    return tally;
}
// ---- The host road ----------------------------------------------------------------------------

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
