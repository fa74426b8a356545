// Test-only module `quorvane_probe`: holds the engine's native rounding against the host's own
// `round(x, 2)`, one double after another, in native code (the test hands it millions); and runs
// the generator's block scan, and the statistics module's generators seeded side by side, on each
// road that the processor has.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "cents.hpp"
#include "lanes.hpp"
#include "scan.hpp"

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

// The road named by a Python int (0 none, 1 SSSE3, 2 AVX2, 3 AVX-512); an error when it cannot run
// here.
bool road(PyObject* number, qv::scan::Vectors* vectors) {
    const long value = PyLong_AsLong(number);
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < 0 || value > 3 || !qv::scan::runs(static_cast<qv::scan::Vectors>(value))) {
        PyErr_Format(PyExc_ValueError, "road %ld does not run here", value);
        return false;
    }
    *vectors = static_cast<qv::scan::Vectors>(value);
    return true;
}

// roads(): the roads that run here, the best last.
PyObject* roads(PyObject*, PyObject* const*, Py_ssize_t) {
    PyObject* list = PyList_New(0);
    for (long value = 0; list != nullptr && value <= 3; ++value) {
        if (!qv::scan::runs(static_cast<qv::scan::Vectors>(value))) continue;
        PyObject* number = PyLong_FromLong(value);
        if (number == nullptr || PyList_Append(list, number) < 0) Py_CLEAR(list);
        Py_XDECREF(number);
    }
    return list;
}

// scan(words, road): for a bytes object of 32-bit words (native order) from a block, the 6-bit
// value of each, those below 37 and the bits of the ones among them at 19 or more, as
// (bytes, bytes, list of int).
PyObject* scan(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    qv::scan::Vectors vectors;
    if (nargs != 2 || !PyBytes_Check(args[0])) return PyErr_Format(PyExc_TypeError, "scan(words, road)");
    if (!road(args[1], &vectors)) return nullptr;
    const Py_ssize_t size = PyBytes_GET_SIZE(args[0]);
    if (size % 4 != 0 || size / 4 > qv::scan::block) return PyErr_Format(PyExc_ValueError, "up to 624 words");
    const int count = static_cast<int>(size / 4);
    std::uint32_t words[qv::scan::block];
    std::memcpy(words, PyBytes_AS_STRING(args[0]), static_cast<std::size_t>(size));
    std::uint8_t six_bits[qv::scan::block];
    std::uint8_t values[qv::scan::block + 64] = {};
    std::uint64_t highs[qv::scan::block / 64 + 2];
    const int written = qv::scan::words(words, count, six_bits, values, vectors);
    qv::scan::highs(values, written, highs, vectors);
    PyObject* bits = PyList_New(written / 64 + 2);
    for (int i = 0; bits != nullptr && i <= written / 64 + 1; ++i) {
        PyObject* word = PyLong_FromUnsignedLongLong(highs[i]);
        if (word == nullptr)
            Py_CLEAR(bits);
        else
            PyList_SET_ITEM(bits, i, word);
    }
    if (bits == nullptr) return nullptr;
    return Py_BuildValue("(y#y#N)", reinterpret_cast<const char*>(six_bits), static_cast<Py_ssize_t>(count),
                         reinterpret_cast<const char*>(values), static_cast<Py_ssize_t>(written), bits);
}

// twist(words, road): the next 624 words after a block of 624 (bytes in native order).
PyObject* twist(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    qv::scan::Vectors vectors;
    if (nargs != 2 || !PyBytes_Check(args[0])) return PyErr_Format(PyExc_TypeError, "twist(words, road)");
    if (!road(args[1], &vectors)) return nullptr;
    if (PyBytes_GET_SIZE(args[0]) != 4 * qv::scan::block) return PyErr_Format(PyExc_ValueError, "624 words");
    std::uint32_t words[qv::scan::block];
    std::memcpy(words, PyBytes_AS_STRING(args[0]), sizeof words);
    qv::scan::twist(words, vectors);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(words), sizeof words);
}

// floor(count, road): twists and scans `count` words a block at a time, with no session logic: the
// least an estimate that consumes as many draws can cost. Gives the number of values below 37 and
// of their high bits, so that nothing is left out.
PyObject* floor(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    qv::scan::Vectors vectors;
    if (nargs != 2) return PyErr_Format(PyExc_TypeError, "floor(count, road)");
    const long long count = PyLong_AsLongLong(args[0]);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (!road(args[1], &vectors)) return nullptr;
    std::uint32_t words[qv::scan::block];
    for (int i = 0; i < qv::scan::block; ++i) words[i] = 0x9908b0dfu * static_cast<std::uint32_t>(i + 1);
    std::uint8_t six_bits[qv::scan::block];
    std::uint8_t values[qv::scan::block + 64] = {};
    std::uint64_t highs[qv::scan::block / 64 + 2];
    long long kept = 0;
    for (long long left = count; left > 0; left -= qv::scan::block) {
        qv::scan::twist(words, vectors);
        const int n = static_cast<int>(std::min<long long>(left, qv::scan::block));
        const int written = qv::scan::words(words, n, six_bits, values, vectors);
        qv::scan::highs(values, written, highs, vectors);
        kept += written + static_cast<long long>(highs[0] & 1);
    }
    return PyLong_FromLongLong(kept);
}

// lanes(first, road): the twisted block of the generators `random.seed(first + l)` for l = 0 to 63,
// seeded side by side and read 64 words at a time as the sessions read them, lane after lane (bytes,
// native order).
PyObject* lanes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    qv::scan::Vectors vectors;
    if (nargs != 2) return PyErr_Format(PyExc_TypeError, "lanes(first, road)");
    const unsigned long long first = PyLong_AsUnsignedLongLong(args[0]);
    if (first == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    if ((first >> 32) != ((first + qv::stats::lanes - 1) >> 32))
        return PyErr_Format(PyExc_ValueError, "the lanes' keys must share their high word");
    if (!road(args[1], &vectors)) return nullptr;
    auto generators = std::make_unique<qv::stats::Lanes>();
    generators->seed(first, vectors);
    constexpr int words = qv::stats::block_words;
    auto blocks = std::make_unique<std::uint32_t[]>(qv::stats::lanes * words);
    for (int lane = 0; lane < qv::stats::lanes; ++lane) {
        for (int at = 0; at < words; at += qv::stats::scan_words) {
            const int count = std::min(qv::stats::scan_words, words - at);
            std::memcpy(&blocks[lane * words + at], generators->words(lane, at, count, vectors), 4 * count);
        }
    }
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(blocks.get()), 4 * qv::stats::lanes * words);
}

PyMethodDef functions[] = {
    {"lanes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lanes)), METH_FASTCALL, nullptr},
    {"roads", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(roads)), METH_FASTCALL, nullptr},
    {"scan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(scan)), METH_FASTCALL, nullptr},
    {"twist", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(twist)), METH_FASTCALL, nullptr},
    {"floor", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(floor)), METH_FASTCALL, nullptr},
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
