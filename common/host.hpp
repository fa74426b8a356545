// Host objects and host arithmetic.
//
// Every value the engine computes with is an object of the host interpreter. `Ref` owns one
// reference; a NULL from the C API becomes a `HostError` at the call, carrying the source line,
// and the boundary of the exported function turns it back into the Python error with its
// traceback entry. Arithmetic and comparisons are the host's own, so integers stay integers,
// doubles stay doubles and every expression evaluates exactly as the host interpreter would.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <initializer_list>
#include <new>
#include <source_location>
#include <string_view>
#include <utility>

// A step in a frame of its own, never merged into its caller's: the stack then holds only the
// steps under way, and host code that calls back into the module (a live session started within
// a session, a simulation within a number's `__round__`) costs little of it.
#if defined(_MSC_VER)
#define QV_STEP __declspec(noinline)
#else
#define QV_STEP __attribute__((noinline))
#endif

namespace qv {

using Where = std::source_location;

// A Python exception is set. `line` is 0 when the failing call did not know its source line;
// the boundary then points at the exported function's own line.
struct HostError {
    const char* file = nullptr;
    unsigned line = 0;
};

[[noreturn]] void throw_pending(const Where& where);
[[noreturn]] void throw_pending();

// Whether this thread holds its thread state. It holds none while the interpreter, finalizing,
// ends it where it takes the interpreter lock back (inside a host call or a pause of the lock):
// the thread's stack is then unwound to its start, and nothing of the host may be touched or
// released on the way (the process is ending).
inline bool host_attached() noexcept { return _PyThreadState_UncheckedGet() != nullptr; }

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : p_(Py_XNewRef(other.p_)) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_ != nullptr && host_attached()) Py_DECREF(p_);
    }

    // Takes ownership of a new reference; NULL means the call failed.
    static Ref steal(PyObject* p, const Where& where = Where::current()) {
        if (p == nullptr) throw_pending(where);
        return Ref(p);
    }
    static Ref borrow(PyObject* p) noexcept { return Ref(Py_XNewRef(p)); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(const Ref& other) const noexcept { return p_ == other.p_; }
    bool is_none() const noexcept { return p_ == Py_None; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// Fails with the pending exception when a C API call returned an error status.
inline void require(int status, const Where& where = Where::current()) {
    if (status < 0) throw_pending(where);
}

// Raises `type` with `message` as a HostError at the caller's line.
[[noreturn]] void raise(PyObject* type, const char* message, const Where& where = Where::current());

// ---- Host values made from C++ values -------------------------------------------------------

Ref none();
Ref boolean(bool value);
Ref integer(long long value);
Ref floating(double value);
Ref text(const char* value);
// An interned string, made once per distinct literal and kept for the life of the process.
PyObject* interned(const char* literal);

inline Ref to_ref(const Ref& value) { return value; }
inline Ref to_ref(int value) { return integer(value); }
inline Ref to_ref(long value) { return integer(value); }
inline Ref to_ref(long long value) { return integer(value); }
inline Ref to_ref(double value) { return floating(value); }
inline Ref to_ref(const char* value) { return text(value); }

// ---- Host arithmetic: the host's + - * / and comparisons ------------------------------------

Ref add(const Ref& a, const Ref& b, const Where& where = Where::current());
Ref sub(const Ref& a, const Ref& b, const Where& where = Where::current());
Ref mul(const Ref& a, const Ref& b, const Where& where = Where::current());
Ref truediv(const Ref& a, const Ref& b, const Where& where = Where::current());

// Rich comparison followed by the host's truth test, as `if a < b:` evaluates.
bool compare(const Ref& a, const Ref& b, int op, const Where& where = Where::current());
bool truth(const Ref& value, const Where& where = Where::current());
// `item in container`
bool contains(const Ref& container, const Ref& item, const Where& where = Where::current());

// Operators keep expressions in the shape of the rules they compute. A failure inside one of
// them carries no line of its own (see HostError).
inline Ref operator+(const Ref& a, const Ref& b) { return add(a, b, Where()); }
inline Ref operator-(const Ref& a, const Ref& b) { return sub(a, b, Where()); }
inline Ref operator*(const Ref& a, const Ref& b) { return mul(a, b, Where()); }
inline Ref operator/(const Ref& a, const Ref& b) { return truediv(a, b, Where()); }
inline Ref operator+(const Ref& a, long long b) { return a + integer(b); }
inline Ref operator-(const Ref& a, long long b) { return a - integer(b); }
inline Ref operator*(long long a, const Ref& b) { return integer(a) * b; }
inline Ref operator*(const Ref& a, long long b) { return a * integer(b); }
inline Ref operator/(const Ref& a, long long b) { return a / integer(b); }

inline bool operator<(const Ref& a, const Ref& b) { return compare(a, b, Py_LT, Where()); }
inline bool operator<=(const Ref& a, const Ref& b) { return compare(a, b, Py_LE, Where()); }
inline bool operator>(const Ref& a, const Ref& b) { return compare(a, b, Py_GT, Where()); }
inline bool operator>=(const Ref& a, const Ref& b) { return compare(a, b, Py_GE, Where()); }
inline bool operator==(const Ref& a, const Ref& b) { return compare(a, b, Py_EQ, Where()); }
inline bool operator!=(const Ref& a, const Ref& b) { return compare(a, b, Py_NE, Where()); }
inline bool operator==(const Ref& a, long long b) { return a == integer(b); }
inline bool operator!=(const Ref& a, long long b) { return a != integer(b); }
inline bool operator>=(const Ref& a, long long b) { return a >= integer(b); }
inline bool operator<=(const Ref& a, long long b) { return a <= integer(b); }
inline bool operator==(const Ref& a, const char* b) { return a == text(b); }

// The host's built-in `round(x, 2)`, fetched once at load.
Ref round2(const Ref& x, const Where& where = Where::current());
// The host's `int(x)`.
Ref to_int(const Ref& x, const Where& where = Where::current());

// ---- Names, attributes, items and calls -----------------------------------------------------

// A module-level name of Quorvane, looked up at each use in the module's namespace and then in
// the host's built-ins, as a global name of a Python module is.
Ref global(const char* name, const Where& where = Where::current());
Ref attr(const Ref& obj, const char* name, const Where& where = Where::current());
Ref item(const Ref& obj, Py_ssize_t index, const Where& where = Where::current());
Ref item(const Ref& obj, const Ref& key, const Where& where = Where::current());

// The callee of a call, with the line of the call site.
struct Callee {
    const Ref& fn;
    Where where;
    Callee(const Ref& fn, const Where& where = Where::current()) : fn(fn), where(where) {}
};

Ref call_vector(const Callee& callee, PyObject* const* args, size_t nargs, PyObject* kwnames = nullptr);

template <class... A>
Ref call(const Callee& callee, const A&... args) {
    Ref refs[] = {to_ref(args)..., Ref()};
    PyObject* raw[sizeof...(A) + 1] = {};
    for (size_t i = 0; i < sizeof...(A); ++i) raw[i] = refs[i].get();
    return call_vector(callee, raw, sizeof...(A));
}

// ---- Lists and iteration ------------------------------------------------------------------------

// A new host list holding `values`.
Ref list_of(std::initializer_list<Ref> values, const Where& where = Where::current());
// `list.append(value)`
inline void append(const Ref& list, const Ref& value, const Where& where = Where::current()) {
    require(PyList_Append(list.get(), value.get()), where);
}

// Calls `body(element)` for each element that iterating `iterable` gives.
template <class Body>
void for_in(const Ref& iterable, Body&& body, const Where& where = Where::current()) {
    Ref iterator = Ref::steal(PyObject_GetIter(iterable.get()), where);
    while (PyObject* next = PyIter_Next(iterator.get())) body(Ref::steal(next));
    if (PyErr_Occurred()) throw_pending(where);
}

// `print(text)` through the host's built-in print, fetched at its first use.
void print_line(const char* line, const Where& where = Where::current());

// Names `value`, a QUORVANE_VECTORS that names no road, on the host's stderr: once per
// interpreter, whichever of the modules loads first. Nothing when it is empty. -1 with an
// exception set on failure.
int name_unknown_road(std::string_view value);

// ---- Load-time state ------------------------------------------------------------------------

// The built-ins that the module fetches once at load.
struct Builtins {
    PyObject* open = nullptr;
    PyObject* ValueError = nullptr;
    PyObject* round = nullptr;
    PyObject* range = nullptr;
    PyObject* max = nullptr;
};
const Builtins& builtins();
// Fetches the built-ins above; fails with NameError for a missing one.
void fetch_builtins(const Where& where = Where::current());

// The executed module's namespace (a borrowed dictionary), or NULL before the load.
PyObject* namespace_dict() noexcept;
void set_namespace_dict(PyObject* dict) noexcept;

// ---- Re-entry ---------------------------------------------------------------------------------

// Counts `levels` of the host's recursion limit while it lives, for a call whose frames between
// two host calls weigh about as much as that many of the interpreter's own: host code that calls
// back into the module without end then ends in RecursionError while the thread's stack (1 MiB is
// common on the host's platform) still holds the frames. `in` ends the error's message.
template <int levels>
class RecursionLevels {
public:
    explicit RecursionLevels(const char* in, const Where& where = Where::current()) {
        for (int entered = 0; entered < levels; ++entered) {
            if (Py_EnterRecursiveCall(in)) {
                for (; entered > 0; --entered) Py_LeaveRecursiveCall();
                throw_pending(where);
            }
        }
    }
    ~RecursionLevels() {
        if (!host_attached()) return;
        for (int left = 0; left < levels; ++left) Py_LeaveRecursiveCall();
    }
    RecursionLevels(const RecursionLevels&) = delete;
    RecursionLevels& operator=(const RecursionLevels&) = delete;
};

// ---- The boundary of an exported function ---------------------------------------------------

// Adds the traceback entry `funcname` at the source file and line of `where`.
void add_traceback(const char* funcname, const char* file, unsigned line);

// Not noexcept: the unwind that ends the thread at the interpreter's exit (see host_attached)
// passes through, as it passes through the host's own frames (only a catch-all would stop it).
template <class Body>
PyObject* boundary(const char* qualname, const Where& entry, Body&& body) {
    try {
        return body().release();
    } catch (const HostError& error) {
        if (error.line != 0)
            add_traceback(qualname, error.file, error.line);
        else
            add_traceback(qualname, entry.file_name(), entry.line());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        add_traceback(qualname, entry.file_name(), entry.line());
    } catch (const std::exception& error) {
        // No C++ exception may reach the host; this one marks a fault of the module itself.
        PyErr_SetString(PyExc_SystemError, error.what());
        add_traceback(qualname, entry.file_name(), entry.line());
    }
#if defined(_WIN32)
    // Threads end there without an unwind. Elsewhere an exception of no known kind ends the
    // process where no handler takes it, as it did under noexcept.
    catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
        add_traceback(qualname, entry.file_name(), entry.line());
    }
#endif
    return nullptr;
}

}  // namespace qv
