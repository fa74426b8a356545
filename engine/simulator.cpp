// The session simulator, the success estimate and the base-unit search.
//
// Two roads lead through the same session rules (ladder.hpp). The natural one takes plain ints
// and floats that it can bound, and the host's untouched shared generator: it reads the
// generator's state once, plays natively in doubles and writes the state back once. Everything
// else goes through host objects, host arithmetic and `random.randint(0, 36)` at each spin.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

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
// hundredfold split, computed once per estimate for the levels that sessions commonly reach,
// by the same rules (`Ladder`) as they would be at each spin.
class PreparedLadder {
public:
    // Prepares the first `prepared` levels (up to 64).
    PreparedLadder(const double& base_unit, long long prepared)
        : rule_{base_unit}, first_(rule_.first_stake()), prepared_(std::min(prepared, levels)) {
        for (long long level = 1; level < prepared_; ++level) {
            const Split& split = split_at(level);
            Prepared& row = rows_[level];
            row.stake = rule_.stake(level);
            row.half = credit(rule_.half_credit(level, split, row.stake));
            row.single = credit(rule_.corner_credit(level, 9, split, row.stake));
            row.twice = credit(rule_.corner_credit(level, 18, split, row.stake));
        }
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

private:
    static constexpr long long levels = 64;
    struct Prepared {
        Cents stake{0};
        Credit half{}, single{}, twice{};
    };
    bool ready(long long level, Cents bet_amount) const {
        return level < prepared_ && bet_amount.n == rows_[level].stake.n;
    }

    Ladder<double> rule_;
    Cents first_;
    long long prepared_;
    std::array<Prepared, levels> rows_{};
};

// An attribute, or an empty Ref when there is none (or it cannot be read).
Ref soft_attr(const Ref& obj, const char* name) {
    PyObject* value = PyObject_GetAttr(obj.get(), interned(name));
    if (value == nullptr) PyErr_Clear();
    return Ref::steal(value == nullptr ? Py_NewRef(Py_None) : value);
}

// The `random` module of the namespace, when it is the host's untouched module: its randint,
// getstate and setstate are the own methods of one plain `random.Random`, with nothing that
// randint goes through replaced on it.
Ref untouched_random() {
    Ref random = global("random");
    if (!PyModule_CheckExact(random.get())) return Ref();
    Ref generator_class = soft_attr(random, "Random");
    Ref generator;
    for (const char* name : {"randint", "getstate", "setstate"}) {
        Ref method = soft_attr(random, name);
        if (!PyMethod_Check(method.get())) return Ref();
        Ref self = Ref::borrow(PyMethod_GET_SELF(method.get()));
        if (generator && !generator.is(self)) return Ref();
        generator = self;
        if (PyMethod_GET_FUNCTION(method.get()) != soft_attr(generator_class, name).get()) return Ref();
    }
    if (!PyType_CheckExact(generator_class.get()) ||
        Py_TYPE(generator.get()) != reinterpret_cast<PyTypeObject*>(generator_class.get()))
        return Ref();
    if (!soft_attr(generator_class, "_randbelow").is(soft_attr(generator_class, "_randbelow_with_getrandbits")))
        return Ref();
    PyObject** instance_dict = _PyObject_GetDictPtr(generator.get());
    if (instance_dict != nullptr && *instance_dict != nullptr) {
        for (const char* name : {"randint", "randrange", "_randbelow", "getrandbits"}) {
            const int shadowed = PyDict_Contains(*instance_dict, interned(name));
            require(shadowed);
            if (shadowed) return Ref();
        }
    }
    return random;
}

// The host's generator as read by `random.getstate()`: (3, (624 words, position), gauss_next).
class SharedWheel {
public:
    // Empty when the state is not of that form (the generator is then left to the host).
    static std::optional<SharedWheel> read(const Ref& random) {
        Ref state = call(attr(random, "getstate"));
        if (!PyTuple_CheckExact(state.get()) || PyTuple_GET_SIZE(state.get()) != 3) return std::nullopt;
        PyObject* internal = PyTuple_GET_ITEM(state.get(), 1);
        if (!PyTuple_CheckExact(internal) || PyTuple_GET_SIZE(internal) != Wheel::words + 1) return std::nullopt;
        std::array<std::uint32_t, Wheel::words> words;
        for (int i = 0; i <= Wheel::words; ++i) {
            PyObject* word = PyTuple_GET_ITEM(internal, i);
            if (!PyLong_CheckExact(word)) return std::nullopt;
            const unsigned long value = PyLong_AsUnsignedLong(word);  // 32 or 64 bits
            if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                return std::nullopt;
            }
            if (value > (i < Wheel::words ? 0xffffffffUL : static_cast<unsigned long>(Wheel::words)))
                return std::nullopt;
            if (i < Wheel::words) words[i] = static_cast<std::uint32_t>(value);
        }
        const int position = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(internal, Wheel::words)));
        return SharedWheel(random, state, Wheel(words, position));
    }

    // The next `randint(0, 36)`. Polls for an interruption (Ctrl+C) every few million draws,
    // since a session whose stakes round to 0 never ends.
    int operator()() {
        if (wheel_.blocks_scanned() >= next_poll_) {
            next_poll_ = wheel_.blocks_scanned() + 4096;
            if (PyErr_CheckSignals() < 0) throw_pending();
        }
        return wheel_.spin();
    }

    // `random.setstate(...)` with the state after the draws taken, also when an error is
    // pending (that error wins).
    void write_back() {
        PyObject* pending = PyErr_GetRaisedException();
        try {
            Ref internal = Ref::steal(PyTuple_New(Wheel::words + 1));
            PyObject* words_read = PyTuple_GET_ITEM(state_.get(), 1);
            for (int i = 0; i < Wheel::words; ++i) {
                PyObject* word = wheel_.words_unchanged()
                                     ? Py_NewRef(PyTuple_GET_ITEM(words_read, i))
                                     : Ref::steal(PyLong_FromUnsignedLong(wheel_.state()[i])).release();
                PyTuple_SET_ITEM(internal.get(), i, word);
            }
            PyTuple_SET_ITEM(internal.get(), Wheel::words, integer(wheel_.position()).release());
            Ref state = Ref::steal(
                PyTuple_Pack(3, PyTuple_GET_ITEM(state_.get(), 0), internal.get(), PyTuple_GET_ITEM(state_.get(), 2)));
            call(attr(random_, "setstate"), state);
        } catch (const HostError&) {
            if (pending == nullptr) throw;
        }
        if (pending != nullptr) PyErr_SetRaisedException(pending);
    }

private:
    SharedWheel(Ref random, Ref state, Wheel wheel)
        : random_(std::move(random)), state_(std::move(state)), wheel_(std::move(wheel)) {}

    Ref random_;
    Ref state_;
    Wheel wheel_;
    std::uint64_t next_poll_ = 4096;
};

struct Tally {
    long long reached = 0;  // sessions that reached the goal
    Outcome last = Outcome::neither;
};

// Runs `sessions` natively on the shared generator. Empty when the natural road does not apply.
std::optional<Tally> natural_sessions(long long sessions, const Ref& base_unit, const Ref& initial_balance,
                                      const Ref& goal, const Ref& max_loss) {
    auto amounts = natural_amounts(base_unit, initial_balance, goal, max_loss);
    if (!amounts) return std::nullopt;
    Ref random = untouched_random();
    if (!random) return std::nullopt;
    auto spin = SharedWheel::read(random);
    if (!spin) return std::nullopt;

    // One session rarely passes level 10; many pass it often.
    const PreparedLadder ladder(amounts->base_unit, sessions > 1 ? 64 : 0);
    Tally tally;
    try {
        for (long long i = 0; i < sessions; ++i) {
            tally.last = play_session(ladder, amounts->initial_balance, amounts->goal, amounts->max_loss, *spin);
            tally.reached += tally.last == Outcome::yes;
        }
    } catch (const HostError&) {
        spin->write_back();
        throw;
    }
    spin->write_back();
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

Ref simulate(const Ref& base_unit, const Ref& initial_balance, const Ref& goal, const Ref& max_loss) {
    if (auto natural = natural_sessions(1, base_unit, initial_balance, goal, max_loss))
        return outcome_text(natural->last);
    HostSpin spin;
    const Ladder<Ref> ladder{base_unit};
    return outcome_text(play_session(ladder, initial_balance, goal, max_loss, spin));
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
    std::optional<Tally> natural;
    if (is_own_simulator(global("Quorvane_Simulator")))
        natural = natural_sessions(repetition, base_unit, initial_balance, goal, max_loss);
    if (natural) {
        result = natural->reached;
    } else {
        for (long long i = 0; i < repetition; ++i) {
            Ref simulator = global("Quorvane_Simulator");
            if (call(simulator, base_unit, initial_balance, goal, max_loss) == "yes") result += 1;
        }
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
