// Inserts a block of text into a text file right after the first line that holds an anchor text,
// behind copies of none, one or three of the lines that follow the anchor line. The file is read
// through the host's `open` in text mode, so line ends and encoding are the host's. A block that
// already stands right after its anchor is not inserted again. Every error is printed as one line
// and never leaves the operation.
//
// The rewrite keeps the page the file it was: the new content, encoded in full first, is written
// into the page itself (so links, mode and owner stay), and a failed write puts the old bytes back.
// No file is created beside the page; the whole read-modify-write holds a lock on the page, so
// that two processes installing at once each see the other's blocks.
#include "insertion.hpp"

#include <algorithm>

#include "args.hpp"

namespace qv {
namespace {

constexpr std::array<const char*, 3> parameters = {"file_path", "code_to_add", "target_line"};

// Where the lock sits on the host's platform, whose locks bar other handles from the bytes they
// cover: far beyond any page's content, and within the 32-bit offsets its C library can lock.
constexpr long long windows_lock_offset = 0x7ffffff0;

// `obj.name(args...)`
template <class... A>
Ref call_method(const Ref& obj, const char* name, const A&... args) {
    return call(attr(obj, name, Where()), args...);
}

Ref import(const char* name) { return Ref::steal(PyImport_ImportModule(name)); }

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

// Runs `attempt`; an OSError whose errno is one of `retried` runs it again, any other OSError
// ends with false (the file system offers no lock) and other errors propagate.
template <class Attempt>
bool os_attempt(Attempt&& attempt, const Ref& retried) {
    for (;;) {
        try {
            attempt();
            return true;
        } catch (const HostError&) {
            if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
            Ref error = Ref::steal(PyErr_GetRaisedException());
            Ref number = attr(error, "errno");
            if (!retried || PySequence_Contains(retried.get(), number.get()) != 1) return false;
        }
    }
}

bool on_windows() { return compare(attr(global("os"), "name"), text("nt"), Py_EQ); }

// Locks the page exclusively through `handle`, waiting for another holder: msvcrt's byte lock
// where the host's `os` is Windows', fcntl's whole-file lock elsewhere. Both locks end with the
// process. False when the file system has no locks: the insertion then runs unlocked.
bool lock(const Ref& handle) {
    Ref fd = call_method(handle, "fileno");
    if (on_windows()) {
        Ref msvcrt = import("msvcrt");
        // LK_LOCK gives up after ten seconds with EDEADLOCK (EACCES from some runtimes, errno 0
        // from Wine's): wait on.
        Ref errno_module = import("errno");
        Ref busy = Ref::steal(PyTuple_Pack(3, attr(errno_module, "EDEADLOCK").get(), attr(errno_module, "EACCES").get(),
                                           integer(0).get()));
        return os_attempt(
            [&] {
                call_method(handle, "seek", windows_lock_offset);
                call(attr(msvcrt, "locking"), fd, attr(msvcrt, "LK_LOCK"), 1);
            },
            busy);
    }
    Ref fcntl = import("fcntl");
    return os_attempt([&] { call(attr(fcntl, "flock"), fd, attr(fcntl, "LOCK_EX")); }, Ref());
}

void unlock(const Ref& handle) {
    Ref fd = call_method(handle, "fileno");
    if (on_windows()) {
        Ref msvcrt = import("msvcrt");
        call_method(handle, "seek", windows_lock_offset);
        call(attr(msvcrt, "locking"), fd, attr(msvcrt, "LK_UNLCK"), 1);
        return;
    }
    Ref fcntl = import("fcntl");
    call(attr(fcntl, "flock"), fd, attr(fcntl, "LOCK_UN"));
}

// Runs `body` holding the page's lock, through a handle opened for reading only, so that a page
// without its anchor is never opened for writing.
template <class Body>
void with_page_locked(const Ref& file_path, Body&& body) {
    Ref handle = call(global("open"), file_path, "rb");
    with_closing(handle, [&] {
        bool locked = lock(handle);
        try {
            body();
        } catch (const HostError&) {
            if (locked) despite_pending([&] { unlock(handle); });
            throw;
        }
        if (locked) unlock(handle);
    });
}

Ref read_lines(const Ref& file_path) {
    Ref file = call(global("open"), file_path, "r");
    Ref lines;
    with_closing(file, [&] { lines = call_method(file, "readlines"); });
    return Ref::steal(PySequence_Fast(lines.get(), "readlines() did not return a sequence"));
}

// The line at `i`, or nothing once the lines end there. The host's code run by the walk (an `in`
// test, a line's own methods) may shrink the list, so its length is read at every use and no
// line is held without a reference of our own.
Ref line_at(const Ref& lines, Py_ssize_t i) {
    if (i >= PySequence_Fast_GET_SIZE(lines.get())) return Ref();
    return Ref::borrow(PySequence_Fast_GET_ITEM(lines.get(), i));
}

// The page's complete new content, as the host's text mode writes it: in the interpreter's default
// text encoding, every LF as the platform's line separator.
Ref encoded(const Ref& new_lines) {
    Ref io = import("io");
    Ref buffer = call(attr(io, "BytesIO"));
    Ref writer = call(attr(io, "TextIOWrapper"), buffer);
    call_method(writer, "writelines", new_lines);
    call_method(writer, "flush");
    return call_method(buffer, "getvalue");
}

Py_ssize_t bytes_size(const Ref& data) {
    if (!PyBytes_Check(data.get())) raise(PyExc_TypeError, "the page's content is not bytes");
    return PyBytes_GET_SIZE(data.get());
}

// Writes bytes [from, to) of `data` at offset `from` of the page.
void write_at(const Ref& page, const Ref& data, Py_ssize_t from, Py_ssize_t to) {
    if (from >= to) return;
    call_method(page, "seek", static_cast<long long>(from));
    call_method(page, "write", Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(data.get()) + from, to - from)));
}

// Writes `data` over the page's content in the page itself, which keeps the file what it was:
// symbolic links lead to it, hard links share it, its mode and owner stay. A page the user cannot
// write fails to open here.
//
// The bytes past the old end go first, flushed: the room they need is taken while the old content
// is still whole, so a full disk fails there. Only then are the old bytes overwritten, which takes
// no more room on a file system that overwrites in place. After a failed write, truncate, flush or
// close, the handle is closed (which drops what its buffer still holds) and the old bytes are put
// back through a fresh one: those overwritten, and the old size.
void rewrite(const Ref& file_path, const Ref& data) {
    Ref page = call(global("open"), file_path, "r+b");
    Ref old;
    bool overwritten = false;
    try {
        old = call_method(page, "read");
        const Py_ssize_t old_size = bytes_size(old), new_size = bytes_size(data);
        write_at(page, data, old_size, new_size);
        call_method(page, "flush");
        overwritten = true;
        write_at(page, data, 0, std::min(old_size, new_size));
        call_method(page, "truncate", static_cast<long long>(new_size));
        call_method(page, "flush");
        call_method(page, "close");
    } catch (const HostError&) {
        despite_pending([&] { call_method(page, "close"); });
        if (old && PyBytes_Check(old.get())) {
            despite_pending([&] {
                Ref fresh = call(global("open"), file_path, "r+b");
                with_closing(fresh, [&] {
                    if (overwritten) write_at(fresh, old, 0, PyBytes_GET_SIZE(old.get()));
                    call_method(fresh, "truncate", static_cast<long long>(PyBytes_GET_SIZE(old.get())));
                    call_method(fresh, "flush");
                });
            });
        }
        throw;
    }
}

void print(const Ref& message) { call(global("print"), message); }

// The texts of both lists one after another; nothing when one of them is no str.
Ref joined_text(const Ref& head, const Ref& tail) {
    Ref all = Ref::steal(PySequence_Concat(head.get(), tail.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i)
        if (!PyUnicode_Check(PyList_GET_ITEM(all.get(), i))) return Ref();
    return Ref::steal(PyUnicode_Join(text("").get(), all.get()));
}

// Whether the block already stands right after its anchor, as an earlier insertion left it: the
// page's text after the anchor line (`after_anchor`) begins with the block itself, or with the block
// behind some of the lines this insertion copies (`copies`; an earlier one copied fewer where the
// page ended sooner; where the page ended without a line end, the last of them took the block's
// first line feed as its own). So another installation leaves the page as the first one did, and
// one that a failure left half done completes it.
bool already_inserted(const Ref& after_anchor, const Ref& copies, const Ref& code_to_add) {
    if (!after_anchor || !PyUnicode_Check(code_to_add.get())) return false;
    auto at = [&](Py_ssize_t offset) {
        const Py_ssize_t match = PyUnicode_Tailmatch(after_anchor.get(), code_to_add.get(), offset, PY_SSIZE_T_MAX, -1);
        require(static_cast<int>(match));
        return match == 1;
    };
    Py_ssize_t offset = 0;
    for (Py_ssize_t k = 0;; ++k) {
        if (at(offset)) return true;
        if (k == PyList_GET_SIZE(copies.get())) return false;
        PyObject* copied = PyList_GET_ITEM(copies.get(), k);
        if (!PyUnicode_Check(copied)) return false;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(copied);
        if (length > 0 && PyUnicode_READ_CHAR(copied, length - 1) == '\n' && at(offset + length - 1)) return true;
        offset += length;
    }
}

// The common steps; `copied` is how many of the lines after the anchor line go in front of the
// block (fewer when the file ends sooner).
void insert(Py_ssize_t copied, const Ref& file_path, const Ref& code_to_add, const Ref& target_line) {
    with_page_locked(file_path, [&] {
        Ref lines = read_lines(file_path);
        Ref new_lines = Ref::steal(PyList_New(0));
        Ref copies = Ref::steal(PyList_New(0));
        Ref line_end = text("");   // what the anchor line lost
        Py_ssize_t block_at = -1;  // the block's place in new_lines
        for (Py_ssize_t i = 0;; ++i) {
            Ref line = line_at(lines, i);
            if (!line) break;
            append(new_lines, line);
            if (contains(line, target_line) && block_at < 0) {
                if (copied == 0) {
                    // The anchor line loses its line end: a block that starts with one begins below it.
                    Ref bare = call_method(line, "removesuffix", "\n");
                    if (PyUnicode_Check(bare.get()) && PyUnicode_Check(line.get()) &&
                        PyUnicode_GET_LENGTH(bare.get()) != PyUnicode_GET_LENGTH(line.get()))
                        line_end = text("\n");
                    require(PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1, bare.release()));
                }
                for (Py_ssize_t k = i + 1; k <= i + copied; ++k) {
                    Ref follower = line_at(lines, k);
                    if (!follower) break;
                    append(new_lines, follower);
                    append(copies, follower);
                }
                block_at = PyList_GET_SIZE(new_lines.get());
                append(new_lines, code_to_add);
            }
        }
        if (block_at < 0) {
            Ref shown = Ref::steal(PyObject_Format(target_line.get(), nullptr));
            print(Ref::steal(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get())));
            return;
        }
        // The lines after the block are those after the anchor line, the copies again among them.
        Ref after_block = Ref::steal(PyList_GetSlice(new_lines.get(), block_at + 1, PY_SSIZE_T_MAX));
        if (already_inserted(joined_text(list_of({line_end}), after_block), copies, code_to_add)) return;
        rewrite(file_path, encoded(new_lines));
    });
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
