#include "args.hpp"

namespace qv {

namespace {

[[noreturn]] void wrong_count(const char* function, size_t expected, Py_ssize_t given, const Where& where) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", function, "exactly",
                 static_cast<Py_ssize_t>(expected), expected == 1 ? "" : "s", given);
    throw_pending(where);
}

// Position of the keyword `key` among the names, or -1. Identity first, then equality, so a
// keyword of a str subclass with the same text names the parameter too.
Py_ssize_t position_of(PyObject* key, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (key == interned(names[i])) return static_cast<Py_ssize_t>(i);
    if (!PyUnicode_Check(key)) return -1;
    for (size_t i = 0; i < count; ++i)
        if (PyUnicode_Compare(key, interned(names[i])) == 0) return static_cast<Py_ssize_t>(i);
    return -1;
}

}  // namespace

void parse_arguments(const char* function, const char* const* names, size_t count, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, Ref* values, const Where& where) {
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs > static_cast<Py_ssize_t>(count) || (nkw == 0 && nargs != static_cast<Py_ssize_t>(count)))
        wrong_count(function, count, nargs, where);
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = Ref::borrow(args[i]);

    // Parameters after the positional ones come from the keywords, in order; the first one
    // missing counts the parameters before it as given.
    Py_ssize_t matched = 0;
    for (size_t i = static_cast<size_t>(nargs); i < count; ++i) {
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (position_of(PyTuple_GET_ITEM(kwnames, k), names, count) == static_cast<Py_ssize_t>(i)) {
                values[i] = Ref::borrow(args[nargs + k]);
                ++matched;
                break;
            }
        }
        if (!values[i]) wrong_count(function, count, static_cast<Py_ssize_t>(i), where);
    }
    if (matched == nkw) return;

    // Keywords left over: each either is no string, repeats a positional parameter or names none.
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
            throw_pending(where);
        }
        Py_ssize_t at = position_of(key, names, count);
        if (at < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            throw_pending(where);
        }
        if (at < nargs) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", function, key);
            throw_pending(where);
        }
    }
}

const char* const stake_error = "base_unit rounded to two decimals must be above 0";

bool positive_stake(const Ref& base_unit, const Where& where) {
    return compare(round2(base_unit, where), integer(0), Py_GT, where);
}

void require_positive_stake(const Ref& base_unit, const Where& where) {
    if (!positive_stake(base_unit, where)) raise(builtins().ValueError, stake_error, where);
}

}  // namespace qv
