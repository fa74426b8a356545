// The arguments of the module's functions, checked as every function checks them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host.hpp"
#include "live_rules.hpp"
#include "rule_checks.hpp"

namespace qv::stats {

using checks::amount_limit;
constexpr long long seed_limit = 1LL << 32;

// The most sessions one call plays: every result is held until the call returns (25 bytes a
// session with `sessions`, 42 with `configured`), so a call stays within about 170 MiB. More
// sessions are more calls with other seeds.
constexpr std::int64_t count_limit = std::int64_t{1} << 22;

// The most threads a call starts (`threads=0` takes one a core, up to this many): the sessions are
// work for the cores, and each thread reserves a stack.
constexpr int thread_limit = 256;

struct Amounts {
    double base_unit, initial_balance, goal, max_loss;
};

// A finite positive amount within the limit whose `round(x, 2)` is positive, taken by value: a
// float's double, an int's own value (never a subclass's `__float__`); `bool` is refused.
double positive_amount(PyObject* value, const char* name);

// Converters of PyArg_ParseTupleAndKeywords ("O&") for a call's count and seed (into a long long)
// and its threads (into an int): an int's value, clamped to the target's range (which
// checked_run then refuses); anything else, `bool` included, is a TypeError naming the argument.
int count_argument(PyObject* value, void* count);
int seed_argument(PyObject* value, void* seed);
int threads_argument(PyObject* value, void* threads);

// The count, seed and threads of a call, checked; the threads that will play.
int checked_run(long long count, long long seed, int threads);

// The live session's settings as `configured` takes them (borrowed references; `half` is the
// text given or null, `switch_after` and `limits` None by default, the two modes False).
struct RuleArguments {
    PyObject *base_unit, *initial_balance, *goal, *max_loss;
    const char* half = nullptr;
    PyObject* switch_after = Py_None;
    PyObject* conservative = Py_False;
    PyObject* la_partage = Py_False;
    PyObject* limits = Py_None;
};

// The rules of those settings, checked: the amounts, `half` "low" or "high", `switch` None or a
// positive int, the modes bools, `limits` None or a sequence of six real numbers, none NaN or
// negative.
live::Rules checked_rules(const RuleArguments& given);

// Python's objects as the checks of rule_checks.hpp read them (borrowed references).
struct PythonValues {
    using Value = PyObject*;
    std::optional<double> number(PyObject* value);
    bool is_none(PyObject* value) { return value == Py_None; }
    bool is_int(PyObject* value) { return PyLong_Check(value) && !PyBool_Check(value); }
    std::optional<long long> whole(PyObject* value);
    bool is_negative(PyObject* value) { return _PyLong_Sign(value) < 0; }
    std::optional<bool> boolean(PyObject* value) {
        if (!PyBool_Check(value)) return std::nullopt;
        return value == Py_True;
    }
    std::optional<long long> size(PyObject* value);
    // Owned until the next item or the end of the checks.
    PyObject* item(PyObject* sequence, int index);
    std::string type_name(PyObject* value) { return Py_TYPE(value)->tp_name; }
    std::string repr(PyObject* value);
    [[noreturn]] void fail(checks::Refusal refusal, const std::string& message);

    Ref held;
};

// `given` as the checks take it.
checks::Given<PyObject*> given_of(const RuleArguments& given);

}  // namespace qv::stats
