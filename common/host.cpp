/*
 * Wraps the Python C API so that host failures travel as C++ exceptions and references are owned
 * by `Ref`. A call that returns a new reference goes through `Ref::steal`, and one that returns a
 * status goes through `require`; on failure both end in `throw_pending`, which leaves the Python
 * exception set for the boundary to report. The arithmetic and the calls work on host objects,
 * with names turned into string objects by `interned`. `fetch_builtins` must have succeeded before
 * `round2` is used, since `round2` calls the function stored there.
 */
#include "host.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

void throw_pending(const Where& where) {
    // A HostError promises that a Python exception is set, so a call that failed without setting
    // one gets a SystemError here.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw HostError{where.file_name(), where.line()};
}

void throw_pending() { throw_pending(Where()); }

void raise(PyObject* type, const char* message, const Where& where) {
    PyErr_SetString(type, message);
    throw_pending(where);
}

Ref none() { return Ref::borrow(Py_None); }
Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
Ref integer(long long value) { return Ref::steal(PyLong_FromLongLong(value), Where()); }
Ref floating(double value) { return Ref::steal(PyFloat_FromDouble(value), Where()); }
Ref text(const char* value) { return Ref::borrow(interned(value)); }

PyObject* interned(const char* literal) {
    // Keyed by the literal's address; the strings live as long as the process, like the module.
    static std::unordered_map<const char*, PyObject*> cache;
    // The lookup compares pointers, not text, so callers must pass strings that stay in place
    // unchanged: a reused buffer would give back the string made from its first contents. Equal
    // text at two addresses takes two entries, but both hold the same interned object.
    auto found = cache.find(literal);
    if (found != cache.end()) return found->second;
    PyObject* s = PyUnicode_InternFromString(literal);
    if (s == nullptr) throw_pending();
    cache.emplace(literal, s);
    return s;
}

Ref list_of(std::initializer_list<Ref> values, const Where& where) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())), where);
    Py_ssize_t i = 0;
    // PyList_SET_ITEM takes over a reference, while the elements of an initializer_list are const
    // and can't be released. Each is therefore copied, and the copy gives up its reference to the
    // list.
    for (const Ref& value : values) PyList_SET_ITEM(list.get(), i++, Ref(value).release());
    return list;
}

Ref add(const Ref& a, const Ref& b, const Where& where) { return Ref::steal(PyNumber_Add(a.get(), b.get()), where); }
Ref sub(const Ref& a, const Ref& b, const Where& where) {
    return Ref::steal(PyNumber_Subtract(a.get(), b.get()), where);
}
Ref mul(const Ref& a, const Ref& b, const Where& where) {
    return Ref::steal(PyNumber_Multiply(a.get(), b.get()), where);
}
Ref truediv(const Ref& a, const Ref& b, const Where& where) {
    return Ref::steal(PyNumber_TrueDivide(a.get(), b.get()), where);
}

bool compare(const Ref& a, const Ref& b, int op, const Where& where) {
    // Not PyObject_RichCompareBool: its identity shortcut would make nan == nan true.
    Ref outcome = Ref::steal(PyObject_RichCompare(a.get(), b.get(), op), where);
    // A rich comparison may return any object, not just True or False, and its truth test can
    // itself raise.
    return truth(outcome, where);
}

bool truth(const Ref& value, const Where& where) {
    int t = PyObject_IsTrue(value.get());
    require(t, where);
    return t != 0;
}

bool contains(const Ref& container, const Ref& item, const Where& where) {
    int t = PySequence_Contains(container.get(), item.get());
    require(t, where);
    return t != 0;
}

Ref round2(const Ref& x, const Where& where) {
    // Held in a named Ref because `args` stores bare pointers, which must stay valid until the
    // call returns.
    Ref two = integer(2);
    PyObject* args[] = {x.get(), two.get()};
    return Ref::steal(PyObject_Vectorcall(builtins().round, args, 2, nullptr), where);
}

Ref to_int(const Ref& x, const Where& where) { return Ref::steal(PyNumber_Long(x.get()), where); }

namespace {
PyObject* g_namespace = nullptr;  // borrowed: the module keeps it alive
Builtins g_builtins;
}  // namespace

PyObject* namespace_dict() noexcept { return g_namespace; }
void set_namespace_dict(PyObject* dict) noexcept { g_namespace = dict; }
const Builtins& builtins() { return g_builtins; }

// The host's built-ins module's namespace, where module-level lookups fall back.
static PyObject* builtins_dict() {
    PyObject* module = PyImport_AddModule("builtins");  // borrowed
    if (module == nullptr) throw_pending();
    return PyModule_GetDict(module);
}

static Ref fetch_builtin(const char* name, const Where& where) {
    PyObject* found = PyDict_GetItemWithError(builtins_dict(), interned(name));
    if (found == nullptr) {
        // NULL means either a missing key or a failed lookup; only a missing key becomes a
        // NameError, so an error already set is kept.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", interned(name));
        throw_pending(where);
    }
    return Ref::borrow(found);
}

void fetch_builtins(const Where& where) {
    // All five are fetched into local references before any is stored, so a missing name leaves
    // the earlier set whole. Py_XSETREF then drops the old objects if this runs again.
    Ref open = fetch_builtin("open", where);
    Ref value_error = fetch_builtin("ValueError", where);
    Ref round = fetch_builtin("round", where);
    Ref range = fetch_builtin("range", where);
    Ref max = fetch_builtin("max", where);
    // Kept for the life of the process, as the module is.
    Py_XSETREF(g_builtins.open, open.release());
    Py_XSETREF(g_builtins.ValueError, value_error.release());
    Py_XSETREF(g_builtins.round, round.release());
    Py_XSETREF(g_builtins.range, range.release());
    Py_XSETREF(g_builtins.max, max.release());
}

Ref global(const char* name, const Where& where) {
    PyObject* key = interned(name);
    if (g_namespace != nullptr) {
        PyObject* found = PyDict_GetItemWithError(g_namespace, key);
        if (found != nullptr) return Ref::borrow(found);
        // A failed lookup in the module's namespace stops here; only a name that is absent there
        // falls through to the built-ins.
        if (PyErr_Occurred()) throw_pending(where);
    }
    PyObject* found = PyDict_GetItemWithError(builtins_dict(), key);
    if (found != nullptr) return Ref::borrow(found);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    throw_pending(where);
}

Ref attr(const Ref& obj, const char* name, const Where& where) {
    return Ref::steal(PyObject_GetAttr(obj.get(), interned(name)), where);
}

Ref item(const Ref& obj, Py_ssize_t index, const Where& where) {
    Ref key = integer(index);
    return item(obj, key, where);
}

Ref item(const Ref& obj, const Ref& key, const Where& where) {
    return Ref::steal(PyObject_GetItem(obj.get(), key.get()), where);
}

Ref call_vector(const Callee& callee, PyObject* const* args, size_t nargs, PyObject* kwnames) {
    return Ref::steal(PyObject_Vectorcall(callee.fn.get(), args, nargs, kwnames), callee.where);
}

void print_line(const char* line, const Where& where) {
    static PyObject* print = nullptr;  // fetched at its first use, kept for the life of the process
    // If the fetch throws, `print` stays null and the next call tries again.
    if (print == nullptr) print = fetch_builtin("print", where).release();
    Ref message = Ref::steal(PyUnicode_FromString(line), where);
    call(Callee(Ref::borrow(print), where), message);
}

int name_unknown_road(std::string_view value) {
    if (value.empty()) return 0;
    // The interpreter's own dictionary for extensions: one mark for all the modules.
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (state == nullptr) return 0;
    constexpr const char* mark = "quorvane.unknown_road_named";
    PyObject* named = PyDict_GetItemString(state, mark);
    if (named != nullptr) return 0;
    // The mark is set before the message is written, so later calls in this interpreter stay
    // silent.
    if (PyDict_SetItemString(state, mark, Py_True) < 0) return -1;
    // At most 64 bytes of the value are shown.
    const int length = static_cast<int>(std::min<size_t>(value.size(), 64));
    std::string shown(value.substr(0, static_cast<size_t>(length)));
    PySys_FormatStderr("QUORVANE_VECTORS=%s is none of none, ssse3, avx2, avx512: the plainest road is taken\n",
                       shown.c_str());
    return 0;
}

// Source paths are shown from the project's top folder with '/' between folders, whatever the
// compiler recorded (MSVC records the full path with '\'). The path is copied into a buffer on
// the stack: nothing is allocated, since this runs in the error handlers of the boundary,
// where a C++ exception would end the process.
void add_traceback(const char* funcname, const char* file, unsigned line) {
    std::string_view path = file ? file : "";
    char shown[1024];
    // An overlong path loses its start, since the file name is at its end: of 1500 characters the
    // first 477 go, leaving 1023 and room for the terminator.
    if (path.size() >= sizeof shown) path.remove_prefix(path.size() - (sizeof shown - 1));
    std::replace_copy(path.begin(), path.end(), shown, '\\', '/');
    shown[path.size()] = '\0';
    std::string_view copied(shown, path.size());
    size_t top = std::string_view::npos;
    // The last "/engine/" wins, and "/installer/" is tried only without one. For example,
    // "C:\src\engine\common\host.cpp" is shown as "engine/common/host.cpp"; a path with neither
    // folder is shown whole.
    for (std::string_view folder : {"/engine/", "/installer/"}) {
        top = copied.rfind(folder);
        if (top != std::string_view::npos) break;
    }
    _PyTraceback_Add(funcname, top == std::string_view::npos ? shown : shown + top + 1, static_cast<int>(line));
}

}  // namespace qv
