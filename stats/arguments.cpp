/*
 * Turns the Python arguments of a call into C++ values, in two ways. The `PyArg` converters read
 * count, seed and threads into plain integers, refusing only wrong types; `checked_run` then
 * applies the ranges and settles the number of threads. The rules go through `PythonValues`, which
 * gives the `checks` functions their access to Python objects, so a refusal there comes back
 * through `fail` as a Python exception. Converters report failure by returning 0 with an exception
 * set, while the other functions throw.
 */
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

// An int argument's value into `out`, clamped to [low, high]; anything else, `bool` included, a
// TypeError. A converter of PyArg: it reports by its result and throws nothing.
int whole_argument(PyObject* value, const char* name, long long low, long long high, long long& out) noexcept {
    // `bool` is a subclass of `int` and passes the index check, so it has to be turned away by
    // name.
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
    // An overflowing int leaves -1 in `n` with no exception set, so `overflow` decides first. With
    // int bounds, 2**40 becomes 2147483647 and -2**70 becomes -2147483648, which lets the range
    // check refuse them with its own message instead of an OverflowError.
    out = overflow > 0 ? high : overflow < 0 ? low : std::clamp(n, low, high);
    return 1;
}

}  // namespace

std::optional<double> PythonValues::number(PyObject* value) {
    // A float's double, an int's own value as `float()` of a plain int rounds it (OverflowError
    // beyond the doubles), never what a subclass's `__float__` says.
    if (PyFloat_Check(value)) return PyFloat_AS_DOUBLE(value);
    if (!PyLong_Check(value) || PyBool_Check(value)) return std::nullopt;
    const double x = PyLong_AsDouble(value);
    // -1.0 is also the value of a plain -1, so only a pending exception marks a failure.
    if (x == -1.0 && PyErr_Occurred()) throw_pending();
    return x;
}

std::optional<long long> PythonValues::whole(PyObject* value) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (n == -1 && PyErr_Occurred()) throw_pending();
    // An int beyond `long long` yields no value rather than an exception.
    if (overflow != 0) return std::nullopt;
    return n;
}

std::optional<long long> PythonValues::size(PyObject* value) {
    // Text and byte objects pass the sequence check too, but count here as having no size.
    if (!PySequence_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value) ||
        PyMemoryView_Check(value))
        return std::nullopt;
    const Py_ssize_t size = PySequence_Size(value);
    if (size < 0) throw_pending();
    return size;
}

PyObject* PythonValues::item(PyObject* sequence, int index) {
    // `held` owns the new reference, so the returned pointer is borrowed and lasts only until the
    // next `item` call replaces it.
    held = Ref::steal(PySequence_GetItem(sequence, index));
    return held.get();
}

std::string PythonValues::repr(PyObject* value) {
    Ref text = Ref::steal(PyObject_Repr(value));
    const char* utf8 = PyUnicode_AsUTF8(text.get());
    if (utf8 == nullptr) throw_pending();
    // The buffer belongs to `text`; the returned string copies it before `text` is released.
    return utf8;
}

void PythonValues::fail(checks::Refusal refusal, const std::string& message) {
    raise(refusal == checks::Refusal::type_error ? PyExc_TypeError : PyExc_ValueError, message.c_str());
}

checks::Given<PyObject*> given_of(const RuleArguments& given) {
    std::optional<std::string_view> half;
    if (given.half != nullptr) half = given.half;
    return {given.base_unit,    given.initial_balance, given.goal,       given.max_loss, half,
            given.switch_after, given.conservative,    given.la_partage, given.limits};
}

// A finite positive amount within the limit whose `round(x, 2)` is positive.
double positive_amount(PyObject* value, const char* name) {
    PythonValues values;
    return checks::positive_amount(values, value, name);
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
    // Clamping to the int range first means the cast below loses nothing.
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
    // `hardware_concurrency` may return 0 when the number is unknown, hence the lower bound of 1.
    if (threads == 0)
        threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{thread_limit}));
    // One thread for each 64 full sessions at most, and at least one: 1000 sessions with 32
    // threads asked for get 15, and a count of 0 gets 1.
    return static_cast<int>(std::min<long long>(threads, std::max(1LL, count / 64)));
}

live::Rules checked_rules(const RuleArguments& given) {
    PythonValues values;
    return checks::checked_rules(values, given_of(given));
}

}  // namespace qv::stats
