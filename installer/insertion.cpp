// Inserts a block of text into a text file right after the first line that holds an anchor text,
// behind copies of none, one or three of the lines that follow the anchor line. The file is read
// and written through the host's `open` in text mode, so line ends and encoding are the host's.
// Every error is printed as one line and never leaves the operation; the new content goes to a
// file beside the original, which then takes the original's place, so that a failed write leaves
// the original intact.
#include "insertion.hpp"

#include <algorithm>

#include "args.hpp"

namespace qv {
namespace {

constexpr std::array<const char*, 3> parameters = {"file_path", "code_to_add", "target_line"};

// `obj.name()`
Ref call_method(const Ref& obj, const char* name, const Where& where = Where::current()) {
    return Ref::steal(PyObject_CallMethodNoArgs(obj.get(), interned(name)), where);
}

// Takes the pending exception aside while `cleanup` runs, ignoring any error of the cleanup.
template <class Cleanup>
void despite_pending(Cleanup&& cleanup) {
    PyObject* pending = PyErr_GetRaisedException();
    try {
        cleanup();
    } catch (const HostError&) {}
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

// `with file: body()`: closes the file when the body leaves; the body's own error wins.
template <class Body>
void with_closing(const Ref& file, Body&& body) {
    try {
        body();
    } catch (const HostError&) {
        despite_pending([&] { call_method(file, "close"); });
        throw;
    }
    call_method(file, "close");
}

Ref read_lines(const Ref& file_path) {
    Ref file = call(global("open"), file_path, "r");
    Ref lines;
    with_closing(file, [&] { lines = call_method(file, "readlines"); });
    return Ref::steal(PySequence_Fast(lines.get(), "readlines() did not return a sequence"));
}

// Writes `new_lines` as the file's complete content: into "<file_path>.tmp" first, which then
// replaces the original. On failure the temporary file is removed and the original stays.
void write_lines(const Ref& file_path, const Ref& new_lines) {
    Ref path = Ref::steal(PyOS_FSPath(file_path.get()));
    Ref suffix = PyBytes_Check(path.get()) ? Ref::steal(PyBytes_FromString(".tmp")) : text(".tmp");
    Ref temporary = path + suffix;
    Ref os = global("os");
    Ref file = call(global("open"), temporary, "w");
    try {
        with_closing(file, [&] { call(attr(file, "writelines"), new_lines); });
        call(attr(os, "replace"), temporary, file_path);
    } catch (const HostError&) {
        despite_pending([&] { call(attr(os, "remove"), temporary); });
        throw;
    }
}

void print(const Ref& message) { call(global("print"), message); }

// The common steps; `copied` is how many of the lines after the anchor line go in front of the
// block (fewer when the file ends sooner).
void insert(Py_ssize_t copied, const Ref& file_path, const Ref& code_to_add, const Ref& target_line) {
    Ref lines = read_lines(file_path);
    Py_ssize_t n = PySequence_Fast_GET_SIZE(lines.get());
    Ref new_lines = Ref::steal(PyList_New(0));
    bool found = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref line = Ref::borrow(PySequence_Fast_GET_ITEM(lines.get(), i));
        append(new_lines, line);
        if (contains(line, target_line) && !found) {
            if (copied == 0) {
                // The anchor line loses its line end: a block that starts with one begins below it.
                Ref bare = call(attr(line, "removesuffix"), "\n");
                require(PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1, bare.release()));
            }
            for (Py_ssize_t k = i + 1; k <= std::min(i + copied, n - 1); ++k)
                append(new_lines, Ref::borrow(PySequence_Fast_GET_ITEM(lines.get(), k)));
            append(new_lines, code_to_add);
            found = true;
        }
    }
    if (!found) {
        Ref shown = Ref::steal(PyObject_Format(target_line.get(), nullptr));
        print(Ref::steal(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get())));
        return;
    }
    write_lines(file_path, new_lines);
}

PyObject* operation(const char* name, const char* qualname, Py_ssize_t copied, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, const Where& entry = Where::current()) {
    return boundary(qualname, entry, [&] {
        auto [file_path, code_to_add, target_line] = parse(name, parameters, args, nargs, kwnames);
        try {
            insert(copied, file_path, code_to_add, target_line);
        } catch (const HostError&) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
            Ref error = Ref::steal(PyErr_GetRaisedException());
            Ref shown = Ref::steal(PyObject_Format(error.get(), nullptr));
            print(Ref::steal(PyUnicode_FromFormat("An error occurred: %U", shown.get())));
        }
        return none();
    });
}

}  // namespace

PyObject* add_code_after_line(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return operation("add_code_after_line", "Add_strategy_Quorvane.add_code_after_line", 0, args, nargs, kwnames);
}

PyObject* add_code_after_two_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return operation("add_code_after_two_lines", "Add_strategy_Quorvane.add_code_after_two_lines", 1, args, nargs,
                     kwnames);
}

PyObject* add_code_after_three_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return operation("add_code_after_three_lines", "Add_strategy_Quorvane.add_code_after_three_lines", 3, args, nargs,
                     kwnames);
}

}  // namespace qv
