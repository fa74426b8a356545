#include "arguments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include "round2.hpp"

namespace qv::stats {
namespace {

// A table limit in whole cents, from the host number the table reports.
std::int64_t limit_cents(double limit) {
    return limit >= 1e15 ? std::numeric_limits<std::int64_t>::max() : std::llround(limit * 100);
}

// The value of a host number: a float's double, an int's own value as `float()` of a plain int
// rounds it (OverflowError beyond the doubles), never what a subclass's `__float__` says. Empty
// for anything else, `bool` included.
std::optional<double> number_value(PyObject* value) {
    if (PyFloat_Check(value)) return PyFloat_AS_DOUBLE(value);
    if (!PyLong_Check(value) || PyBool_Check(value)) return std::nullopt;
    const double x = PyLong_AsDouble(value);
    if (x == -1.0 && PyErr_Occurred()) throw_pending();
    return x;
}

// An int argument's value into `out`, clamped to [low, high]; anything else, `bool` included, a
// TypeError. A converter of PyArg: it reports by its result and throws nothing.
int whole_argument(PyObject* value, const char* name, long long low, long long high, long long& out) noexcept {
    if (PyBool_Check(value) || !PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.200s", name, Py_TYPE(value)->tp_name);
        return 0;
    }
    PyObject* index = PyNumber_Index(value);
    if (index == nullptr) return 0;
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (n == -1 && PyErr_Occurred()) return 0;
    out = overflow > 0 ? high : overflow < 0 ? low : std::clamp(n, low, high);
    return 1;
}

}  // namespace

// A finite positive amount within the limit whose `round(x, 2)` is positive.
double positive_amount(PyObject* value, const char* name) {
    const std::optional<double> number = number_value(value);
    if (!number) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or a float, not %s", name, Py_TYPE(value)->tp_name);
        throw_pending();
    }
    const double x = *number;
    if (!(std::isfinite(x) && x > 0 && x <= amount_limit && round2_hundredths(x) > 0)) {
        PyErr_Format(PyExc_ValueError, "%s must be finite, at least 0.005 and at most 2**36, not %R", name, value);
        throw_pending();
    }
    return x;
}

bool flag(PyObject* value, const char* name) {
    if (!PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be a bool, not %s", name, Py_TYPE(value)->tp_name);
        throw_pending();
    }
    return value == Py_True;
}

int count_argument(PyObject* value, void* count) {
    constexpr long long low = std::numeric_limits<long long>::min(), high = std::numeric_limits<long long>::max();
    return whole_argument(value, "count", low, high, *static_cast<long long*>(count));
}

int seed_argument(PyObject* value, void* seed) {
    constexpr long long low = std::numeric_limits<long long>::min(), high = std::numeric_limits<long long>::max();
    return whole_argument(value, "seed", low, high, *static_cast<long long*>(seed));
}

int threads_argument(PyObject* value, void* threads) {
    long long n = 0;
    if (!whole_argument(value, "threads", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n))
        return 0;
    *static_cast<int*>(threads) = static_cast<int>(n);
    return 1;
}

// The count, seed and threads of a call, checked; the threads that will play.
int checked_run(long long count, long long seed, int threads) {
    if (count < 0 || count > count_limit)
        raise(PyExc_ValueError,
              "count must be between 0 and 2**22 (results are held in memory; more sessions: "
              "more calls with other seeds)");
    if (seed < 0 || seed >= seed_limit) raise(PyExc_ValueError, "seed must be between 0 and 2**32 - 1");
    if (threads < 0 || threads > thread_limit) {
        PyErr_Format(PyExc_ValueError, "threads must be 0 (every core) or 1 to %d", thread_limit);
        throw_pending();
    }
    if (threads == 0)
        threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{thread_limit}));
    return static_cast<int>(std::min<long long>(threads, std::max(1LL, count / 64)));
}

live::Rules checked_rules(const RuleArguments& given) {
    live::Rules rules{};
    rules.base_unit = positive_amount(given.base_unit, "base_unit");
    rules.initial_balance = positive_amount(given.initial_balance, "initial_balance");
    rules.goal = positive_amount(given.goal, "goal");
    rules.max_loss = positive_amount(given.max_loss, "max_loss");
    const std::string_view half_text(given.half);
    if (half_text != "low" && half_text != "high") raise(PyExc_ValueError, "half must be 'low' or 'high'");
    rules.low = half_text == "low";
    rules.switch_ = -1;  // never
    if (given.switch_after != Py_None) {
        if (!PyLong_Check(given.switch_after) || PyBool_Check(given.switch_after)) {
            PyErr_Format(PyExc_TypeError, "switch must be an int or None (never), not %s",
                         Py_TYPE(given.switch_after)->tp_name);
            throw_pending();
        }
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(given.switch_after, &overflow);
        if (n == -1 && PyErr_Occurred()) throw_pending();
        if (overflow < 0 || (overflow == 0 && n < 1)) {
            PyErr_Format(PyExc_ValueError, "switch must be a positive int or None (never), not %R", given.switch_after);
            throw_pending();
        }
        if (overflow == 0) rules.switch_ = n;  // beyond the long longs: never reached by the count
    }
    rules.conservative = flag(given.conservative, "conservative");
    rules.la_partage = flag(given.la_partage, "la_partage");
    rules.max_corners = INFINITY;
    rules.corner_limit_cents = rules.even_limit_cents = std::numeric_limits<std::int64_t>::max();
    if (given.limits != Py_None) {
        // Text and bytes are sequences too, of characters or of small ints: refused.
        PyObject* limits = given.limits;
        if (!PySequence_Check(limits) || PyUnicode_Check(limits) || PyBytes_Check(limits) ||
            PyByteArray_Check(limits) || PyMemoryView_Check(limits)) {
            PyErr_Format(PyExc_TypeError, "limits must be a sequence of six real numbers or None, not %s",
                         Py_TYPE(limits)->tp_name);
            throw_pending();
        }
        const Py_ssize_t size = PySequence_Size(limits);
        if (size < 0) throw_pending();
        if (size != 6) {
            PyErr_Format(PyExc_ValueError, "limits must hold six numbers, as the table reports them, not %zd", size);
            throw_pending();
        }
        double limit[6];
        for (int i = 0; i < 6; ++i) {
            Ref element = Ref::steal(PySequence_GetItem(limits, i));
            const std::optional<double> number = number_value(element.get());
            if (!number) {
                PyErr_Format(PyExc_TypeError,
                             "limits must be six real numbers, as the table reports them; limit %d is %s", i,
                             Py_TYPE(element.get())->tp_name);
                throw_pending();
            }
            limit[i] = *number;
            if (std::isnan(limit[i])) {
                PyErr_Format(PyExc_ValueError, "limits must not be NaN; limit %d is %R", i, element.get());
                throw_pending();
            }
            if (limit[i] < 0) {
                PyErr_Format(PyExc_ValueError, "limits must not be negative; limit %d is %R", i, element.get());
                throw_pending();
            }
        }
        rules.max_corners = limit[3];
        rules.corner_limit_cents = limit_cents(limit[3]);
        rules.even_limit_cents = limit_cents(limit[5]);
    }
    return rules;
}

}  // namespace qv::stats
