// Test-only module `quorvane_probe`: holds the engine's native rounding against the host's own
// `round(x, 2)`, one double after another, in native code (the test hands it millions).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "cents.hpp"

namespace {

std::uint64_t bits_of(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

bool same_double(double a, double b) { return bits_of(a) == bits_of(b) || (a != a && b != b); }

// The host's round(x, 2) of a double, through the built-in `round`.
bool host_round2(PyObject* round, double x, double* out) {
    PyObject* value = PyFloat_FromDouble(x);
    if (value == nullptr) return false;
    PyObject* two = PyLong_FromLong(2);
    PyObject* args[] = {value, two};
    PyObject* rounded = two ? PyObject_Vectorcall(round, args, 2, nullptr) : nullptr;
    Py_DECREF(value);
    Py_XDECREF(two);
    if (rounded == nullptr) return false;
    *out = PyFloat_AsDouble(rounded);
    Py_DECREF(rounded);
    return !(*out == -1.0 && PyErr_Occurred());
}

struct Doubles {
    Py_buffer view{};
    bool ok = false;
    explicit Doubles(PyObject* source) {
        ok = PyObject_GetBuffer(source, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0;
        if (ok && (view.itemsize != 8 || view.format == nullptr || std::strcmp(view.format, "d") != 0)) {
            PyErr_SetString(PyExc_TypeError, "a contiguous buffer of doubles is needed");
            PyBuffer_Release(&view);
            ok = false;
        }
    }
    ~Doubles() {
        if (ok) PyBuffer_Release(&view);
    }
    Py_ssize_t size() const { return view.len / 8; }
    double operator[](Py_ssize_t i) const { return static_cast<const double*>(view.buf)[i]; }
};

// Mismatch list entry: (x, native, host).
bool note(PyObject* list, double x, double native, double host) {
    if (PyList_GET_SIZE(list) >= 20) return true;
    PyObject* row = Py_BuildValue("(ddd)", x, native, host);
    if (row == nullptr) return false;
    const int status = PyList_Append(list, row);
    Py_DECREF(row);
    return status == 0;
}

// Runs `count` cases: case i gives the double x that the host rounds and the native result for
// it. Returns (count of mismatches, the first ones as (x, native, host)).
template <class Case>
PyObject* mismatches(PyObject* round, Py_ssize_t count, Case&& native_case) {
    PyObject* first = PyList_New(0);
    if (first == nullptr) return nullptr;
    Py_ssize_t found = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        const auto [x, native] = native_case(i);
        double host;
        if (!host_round2(round, x, &host)) {
            Py_DECREF(first);
            return nullptr;
        }
        if (same_double(native, host)) continue;
        ++found;
        if (!note(first, x, native, host)) {
            Py_DECREF(first);
            return nullptr;
        }
    }
    return Py_BuildValue("(nN)", found, first);
}

// round2_mismatches(round, xs): the native round(x, 2) against the host's.
PyObject* round2_mismatches(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return PyErr_Format(PyExc_TypeError, "round2_mismatches(round, xs)");
    Doubles xs(args[1]);
    if (!xs.ok) return nullptr;
    return mismatches(args[0], xs.size(), [&](Py_ssize_t i) { return std::pair{xs[i], qv::round2_native(xs[i])}; });
}

// sum_mismatches(round, hundredths, cs): the natural road's round(a + c, 2), a being the amount
// of n hundredths, against the host's rounding of its a + c.
PyObject* sum_mismatches(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) return PyErr_Format(PyExc_TypeError, "sum_mismatches(round, hundredths, cs)");
    Doubles hundredths(args[1]);
    Doubles cs(args[2]);
    if (!hundredths.ok || !cs.ok) return nullptr;
    if (hundredths.size() != cs.size()) return PyErr_Format(PyExc_ValueError, "sizes differ");
    return mismatches(args[0], cs.size(), [&](Py_ssize_t i) {
        const qv::Cents a{static_cast<std::int64_t>(hundredths[i])};
        return std::pair{a.value() + cs[i], qv::round2(a + cs[i]).value()};
    });
}

PyMethodDef functions[] = {
    {"round2_mismatches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(round2_mismatches)), METH_FASTCALL,
     nullptr},
    {"sum_mismatches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sum_mismatches)), METH_FASTCALL,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "quorvane_probe", nullptr, 0, functions, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_quorvane_probe(void) { return PyModule_Create(&definition); }
