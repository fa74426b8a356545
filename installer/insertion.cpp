// Inserts a block of text into a text file right after the first line that holds an anchor text,
// behind copies of none, one or three of the lines that follow the anchor line. The file is read
// through the host's `open` in text mode, so line ends and encoding are the host's. The operations
// insert every time; the installation skips a block that already stands after its anchor, and
// changes both pages or neither. Every error is printed as one line and never leaves the call.
//
// A page is opened without blocking and only when it is a regular file, so that a FIFO or device
// in its place never stalls the host. The rewrite keeps the page the file it was: the new content,
// encoded in full first, is written into the page itself (so links, mode and owner stay), and a
// failed write puts the old bytes back and names the page. No file is created beside the page;
// the whole read-modify-write holds a lock on the page, so that two processes installing at once
// each see the other's blocks.
#include "insertion.hpp"

#include <algorithm>
#include <span>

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

// `os.open` for the host's `open` (its opener): the page opened without blocking, where the
// platform has that flag (a FIFO opened for reading would wait for a writer for ever), and kept
// only when it is a regular file; its descriptor then blocks again, as the host's files do.
PyObject* open_regular(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary("Add_strategy_Quorvane.<page>", Where::current(), [&] {
        if (nargs != 2) raise(PyExc_TypeError, "the opener takes a path and flags");
        Ref os = import("os");
        Ref path = Ref::borrow(args[0]);
        Ref flags = Ref::borrow(args[1]);
        const bool nonblocking = PyObject_HasAttrString(os.get(), "O_NONBLOCK") == 1;
        if (nonblocking) flags = Ref::steal(PyNumber_Or(flags.get(), attr(os, "O_NONBLOCK").get()));
        Ref fd = call(attr(os, "open"), path, flags);
        try {
            Ref mode = attr(call(attr(os, "fstat"), fd), "st_mode");
            if (!truth(call(attr(import("stat"), "S_ISREG"), mode))) {
                Ref shown = call(attr(os, "fspath"), path);
                PyErr_Format(PyExc_OSError, "not a regular file: %R", shown.get());
                throw_pending();
            }
            if (nonblocking) call(attr(os, "set_blocking"), fd, boolean(true));
        } catch (const HostError&) {
            despite_pending([&] { call(attr(os, "close"), fd); });
            throw;
        }
        return fd;
    });
}

PyMethodDef open_regular_definition = {
    "open_regular", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(open_regular)), METH_FASTCALL, nullptr};

// The host's `open(file_path, mode, opener=open_regular)` of a page.
Ref open_page(const Ref& file_path, const char* mode) {
    Ref arguments = Ref::steal(PyTuple_Pack(2, file_path.get(), text(mode).get()));
    Ref keywords = Ref::steal(PyDict_New());
    Ref opener = Ref::steal(PyCFunction_New(&open_regular_definition, nullptr));
    require(PyDict_SetItemString(keywords.get(), "opener", opener.get()));
    return Ref::steal(PyObject_Call(global("open").get(), arguments.get(), keywords.get()));
}

// Names the page in the pending error where it is an OSError of the system that names no file
// (a write's "No space left on device").
void name_the_page(const Ref& file_path) {
    PyObject* pending = PyErr_GetRaisedException();
    if (pending != nullptr && PyObject_TypeCheck(pending, reinterpret_cast<PyTypeObject*>(PyExc_OSError))) {
        PyObject* number = PyObject_GetAttrString(pending, "errno");
        PyObject* filename = PyObject_GetAttrString(pending, "filename");
        if (number != nullptr && number != Py_None && filename == Py_None)
            PyObject_SetAttrString(pending, "filename", file_path.get());
        Py_XDECREF(number);
        Py_XDECREF(filename);
        PyErr_Clear();
    }
    PyErr_SetRaisedException(pending);
}

Ref read_lines(const Ref& file_path) {
    Ref file = open_page(file_path, "r");
    Ref lines;
    with_closing(file, [&] { lines = call_method(file, "readlines"); });
    return Ref::steal(PySequence_Fast(lines.get(), "readlines() did not return a sequence"));
}

// The lines that reading `content` back in the host's text mode gives, as a later insertion into
// the written page would read them.
Ref decoded_lines(const Ref& content) {
    Ref io = import("io");
    Ref reader = call(attr(io, "TextIOWrapper"), call(attr(io, "BytesIO"), content));
    Ref lines = call_method(reader, "readlines");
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

// Writes `data` over the content of the page open in `page`, in the page itself, which keeps the
// file what it was: symbolic links lead to it, hard links share it, its mode and owner stay.
// Returns the old content.
//
// The bytes past the old end go first, flushed: the room they need is taken while the old content
// is still whole, so a full disk fails there. Only then are the old bytes overwritten, which takes
// no more room on a file system that overwrites in place. After a failed write, truncate, flush or
// close, the handle is closed (which drops what its buffer still holds) and the old bytes are put
// back through a fresh one (restore): those overwritten, and the old size. The error names the page.
void restore(const Ref& file_path, const Ref& old, bool overwritten);

Ref rewrite(const Ref& page, const Ref& file_path, const Ref& data) {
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
        name_the_page(file_path);
        despite_pending([&] { call_method(page, "close"); });
        if (old && PyBytes_Check(old.get())) despite_pending([&] { restore(file_path, old, overwritten); });
        throw;
    }
    return old;
}

// Puts the page's old bytes back: those at its start where they were overwritten, and its old size.
void restore(const Ref& file_path, const Ref& old, bool overwritten) {
    Ref fresh = open_page(file_path, "r+b");
    with_closing(fresh, [&] {
        if (overwritten) write_at(fresh, old, 0, PyBytes_GET_SIZE(old.get()));
        call_method(fresh, "truncate", static_cast<long long>(PyBytes_GET_SIZE(old.get())));
        call_method(fresh, "flush");
    });
}

void print(const Ref& message) { call(global("print"), message); }

// "An error occurred: " and the pending error as the interpreter renders it; an error that is no
// Exception (KeyboardInterrupt, SystemExit) stays pending and is thrown on.
Ref error_line() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Ref shown = Ref::steal(PyObject_Format(error.get(), nullptr));
    return Ref::steal(PyUnicode_FromFormat("An error occurred: %U", shown.get()));
}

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

// What one insertion makes of a page's lines.
enum class Outcome { inserted, in_place, no_anchor };

// The common steps: `lines` with `insertion` made, in `new_lines`. With `converge`, a block that
// already stands after its anchor is `in_place` and the lines are left as they are.
Outcome walk(const Ref& lines, const Insertion& insertion, bool converge, Ref& new_lines) {
    new_lines = Ref::steal(PyList_New(0));
    Ref copies = Ref::steal(PyList_New(0));
    Ref line_end = text("");   // what the anchor line lost
    Py_ssize_t block_at = -1;  // the block's place in new_lines
    for (Py_ssize_t i = 0;; ++i) {
        Ref line = line_at(lines, i);
        if (!line) break;
        append(new_lines, line);
        if (contains(line, insertion.target_line) && block_at < 0) {
            if (insertion.copied == 0) {
                // The anchor line loses its line end: a block that starts with one begins below it.
                Ref bare = call_method(line, "removesuffix", "\n");
                if (PyUnicode_Check(bare.get()) && PyUnicode_Check(line.get()) &&
                    PyUnicode_GET_LENGTH(bare.get()) != PyUnicode_GET_LENGTH(line.get()))
                    line_end = text("\n");
                require(PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1, bare.release()));
            }
            for (Py_ssize_t k = i + 1; k <= i + insertion.copied; ++k) {
                Ref follower = line_at(lines, k);
                if (!follower) break;
                append(new_lines, follower);
                append(copies, follower);
            }
            block_at = PyList_GET_SIZE(new_lines.get());
            append(new_lines, insertion.code_to_add);
        }
    }
    if (block_at < 0) return Outcome::no_anchor;
    if (!converge) return Outcome::inserted;
    // The lines after the block are those after the anchor line, the copies again among them.
    Ref after_block = Ref::steal(PyList_GetSlice(new_lines.get(), block_at + 1, PY_SSIZE_T_MAX));
    if (already_inserted(joined_text(list_of({line_end}), after_block), copies, insertion.code_to_add))
        return Outcome::in_place;
    return Outcome::inserted;
}

// A page during a run of insertions: the handle that holds its lock, its lines as the next
// insertion reads them, its new content, the handle that writes it, and one line to print for
// each insertion (none for one that took place or found its block in place).
struct Page {
    const PageInsertions* given;
    Ref handle;
    bool locked = false;
    Ref lines, content, writer, old;
    std::vector<Ref> lines_printed;
    std::vector<bool> changes;  // the insertions that change the page
    bool failed = false;

    // The pending error, printed for `insertion`.
    void fail(size_t insertion) {
        lines_printed[insertion] = error_line();
        failed = true;
    }
    // The pending error, printed for every insertion of the page (`changing`: every one that
    // changes it) that has no line yet.
    void fail_all(bool changing) {
        Ref line = error_line();
        for (size_t k = 0; k < lines_printed.size(); ++k)
            if (!lines_printed[k] && (!changing || changes[k])) lines_printed[k] = line;
        failed = true;
    }
};

// Whether two handles lead to one file: the same device and file number, where the platform
// gives a file a number (one that gives none reports 0 for every file).
bool same_file(const Ref& one, const Ref& other) {
    Ref os = import("os");
    Ref a = call(attr(os, "fstat"), call_method(one, "fileno"));
    Ref b = call(attr(os, "fstat"), call_method(other, "fileno"));
    Ref inode = attr(a, "st_ino");
    return truth(inode) && compare(inode, attr(b, "st_ino"), Py_EQ) &&
           compare(attr(a, "st_dev"), attr(b, "st_dev"), Py_EQ);
}

// Opens, locks and reads the page, and makes its insertions in memory; `earlier` are the pages
// opened before it, which it must not be (a second lock on the same file would wait for ever).
void prepare(Page& page, std::span<const Page> earlier, bool converge) {
    const Ref& file_path = page.given->file_path;
    try {
        page.handle = open_page(file_path, "rb");
        for (const Page& other : earlier) {
            if (!other.handle) continue;
            if (same_file(page.handle, other.handle)) {
                PyErr_Format(PyExc_OSError, "%R is the same file as %R", file_path.get(), other.given->file_path.get());
                throw_pending();
            }
        }
        page.locked = lock(page.handle);
        page.lines = read_lines(file_path);
    } catch (const HostError&) {
        page.fail_all(false);
        return;
    }
    const std::vector<Insertion>& insertions = page.given->insertions;
    for (size_t k = 0; k < insertions.size(); ++k) {
        try {
            Ref new_lines;
            const Outcome outcome = walk(page.lines, insertions[k], converge, new_lines);
            if (outcome == Outcome::no_anchor) {
                Ref shown = Ref::steal(PyObject_Format(insertions[k].target_line.get(), nullptr));
                page.lines_printed[k] = Ref::steal(
                    PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
            } else if (outcome == Outcome::inserted) {
                Ref content = encoded(new_lines);
                if (k + 1 < insertions.size()) page.lines = decoded_lines(content);
                page.content = content;
                page.changes[k] = true;
            }
        } catch (const HostError&) {
            page.fail(k);
        }
    }
}

// Releases the page's lock and closes its handles, keeping any pending error.
void release(Page& page) {
    despite_pending([&] {
        if (page.writer) call_method(page.writer, "close");
    });
    if (!page.handle) return;
    despite_pending([&] {
        with_closing(page.handle, [&] {
            if (page.locked) unlock(page.handle);
        });
    });
}

// Runs the insertions of every page; each page is changed only when all of them can be.
void run(const std::vector<PageInsertions>& given, bool converge) {
    std::vector<Page> pages;
    pages.reserve(given.size());
    try {
        for (const PageInsertions& page_insertions : given) {
            Page page;
            page.given = &page_insertions;
            page.lines_printed.resize(page_insertions.insertions.size());
            page.changes.resize(page_insertions.insertions.size());
            pages.push_back(std::move(page));
            prepare(pages.back(), std::span<const Page>(pages.data(), pages.size() - 1), converge);
        }
        auto failed = [&] { return std::any_of(pages.begin(), pages.end(), [](const Page& p) { return p.failed; }); };
        // Every changed page opened for writing before any is written.
        for (Page& page : pages) {
            if (failed()) break;
            if (!page.content) continue;
            try {
                page.writer = open_page(page.given->file_path, "r+b");
            } catch (const HostError&) {
                page.fail_all(true);
            }
        }
        for (size_t i = 0; i < pages.size() && !failed(); ++i) {
            Page& page = pages[i];
            if (!page.content) continue;
            try {
                Ref writer = std::move(page.writer);
                page.old = rewrite(writer, page.given->file_path, page.content);
            } catch (const HostError&) {
                // The pages written before this one get their old bytes back first, whatever the
                // error (an interrupt too); one that cannot prints why, for its insertions.
                Ref pending = Ref::steal(PyErr_GetRaisedException());
                std::vector<Ref> not_restored(i);
                for (size_t j = 0; j < i; ++j) {
                    if (!pages[j].old) continue;
                    try {
                        restore(pages[j].given->file_path, pages[j].old, true);
                    } catch (const HostError&) {
                        name_the_page(pages[j].given->file_path);
                        not_restored[j] = Ref::steal(PyErr_GetRaisedException());
                    }
                }
                PyErr_SetRaisedException(pending.release());
                page.fail_all(true);
                for (size_t j = 0; j < i; ++j) {
                    if (!not_restored[j]) continue;
                    PyErr_SetRaisedException(not_restored[j].release());
                    pages[j].fail_all(true);
                }
            }
        }
        // An insertion that another page's failure kept back says so.
        const Page* first_failed = nullptr;
        for (const Page& page : pages)
            if (page.failed && first_failed == nullptr) first_failed = &page;
        for (Page& page : pages) {
            for (size_t k = 0; k < page.lines_printed.size(); ++k) {
                if (first_failed != nullptr && page.changes[k] && !page.lines_printed[k])
                    page.lines_printed[k] = Ref::steal(
                        PyUnicode_FromFormat("An error occurred: %R left as it was, since %R could not be changed",
                                             page.given->file_path.get(), first_failed->given->file_path.get()));
            }
        }
    } catch (const HostError&) {
        for (auto page = pages.rbegin(); page != pages.rend(); ++page) release(*page);
        throw;
    }
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) release(*page);
    for (const Page& page : pages)
        for (const Ref& line : page.lines_printed)
            if (line) print(line);
}

PyObject* operation(const char* name, const char* qualname, Py_ssize_t copied, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, const Where& entry = Where::current()) {
    return boundary(qualname, entry, [&] {
        auto [file_path, code_to_add, target_line] = parse(name, parameters, args, nargs, kwnames);
        run({PageInsertions{file_path, {Insertion{copied, code_to_add, target_line}}}}, false);
        return none();
    });
}

}  // namespace

void install_pages(const std::vector<PageInsertions>& pages) { run(pages, true); }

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
