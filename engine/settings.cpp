// The form settings file: reading it, picking the strategy's settings out of it, and the load
// by which a live session takes its settings from it.
#include <optional>

#include "exports.hpp"
#include "session.hpp"

namespace qv {

// A switch that never comes: beyond the signed 64-bit range, so a host integer.
Ref switch_never() { return Ref::steal(PyLong_FromString("9999999999999999999", nullptr, 10)); }

static Ref read_data(const Ref& file_path) {
    Ref size = attr(call(attr(global("os"), "stat"), file_path), "st_size");
    if (compare(size, integer(0), Py_EQ)) return none();

    Ref file = call(Ref::borrow(builtins().open), file_path, "r");
    PyObject* data = PyObject_CallOneArg(attr(global("json"), "load").get(), file.get());
    if (data == nullptr) {
        // Closed also when parsing fails; the parse error stays the one raised.
        PyObject* parse_error = PyErr_GetRaisedException();
        PyObject* closed = PyObject_CallMethodNoArgs(file.get(), interned("close"));
        if (closed == nullptr) {
            PyObject* close_error = PyErr_GetRaisedException();
            PyException_SetContext(close_error, parse_error);
            PyErr_SetRaisedException(close_error);
        } else {
            Py_DECREF(closed);
            PyErr_SetRaisedException(parse_error);
        }
        throw_pending(Where::current());
    }
    Ref parsed = Ref::steal(data);
    call(attr(file, "close"));
    return parsed;
}

PyObject* read_data_from_file(PyObject*, PyObject* file_path) {
    return boundary("Quorvane.read_data_from_file", Where::current(),
                    [&] { return read_data(Ref::borrow(file_path)); });
}

PyObject* process_data(PyObject*, PyObject* data_arg) {
    return boundary("Quorvane.process_data", Where::current(), [&] {
        Ref data = Ref::borrow(data_arg);
        Ref your_range = call(attr(data, "get"), "option_menu_ER_your_range");
        Ref your_switch = call(attr(data, "get"), "option_menu_ER_your_switch");
        Ref mode = call(attr(data, "get"), "option_menu_mode");
        return Ref::steal(PyTuple_Pack(3, your_range.get(), your_switch.get(), mode.get()));
    });
}

namespace {

// The wait for a form: a pause between reads, and the pauses after which a form that still
// cannot be read (half written, or held open by the host) counts as broken: about a second.
constexpr double form_pause = 0.1;
constexpr int form_patience = 10;

// Clears the pending error and returns true when it is one of `type`.
bool clear_if(PyObject* type) {
    if (!PyErr_ExceptionMatches(type)) return false;
    PyErr_Clear();
    return true;
}

Ref os_call(const char* name, const Ref& a, const Where& where = Where::current()) {
    return call(Callee(attr(global("os", where), name, where), where), a);
}

// The size of the file, with a missing file counted as empty.
Ref size_or_zero(const Ref& file_path) {
    try {
        return attr(os_call("stat", file_path), "st_size");
    } catch (const HostError&) {
        if (!clear_if(PyExc_FileNotFoundError)) throw;
        return integer(0);
    }
}

// Empties the file where it is (open for writing, close at once): the same file, with its links,
// mode and owner.
void empty_file(const Ref& file_path) {
    Ref file = call(Ref::borrow(builtins().open), file_path, "w");
    call(attr(file, "close"));
}

// The thread of the session of this process that is reading and emptying the form, if any. The
// interpreter lock guards it: a session on another thread that finds it set waits on, so of two
// waiting sessions exactly one takes each form, although a read runs host code in which other
// threads may run. A session started from host code within that read (same thread) goes on.
std::optional<unsigned long> form_holder;

class FormInHand {
public:
    FormInHand() : previous_(form_holder) { form_holder = PyThread_get_thread_ident(); }
    ~FormInHand() { form_holder = previous_; }
    FormInHand(const FormInHand&) = delete;
    FormInHand& operator=(const FormInHand&) = delete;

    static bool free_here() { return !form_holder || *form_holder == PyThread_get_thread_ident(); }

private:
    std::optional<unsigned long> previous_;
};

// The form's settings, or None while it holds none (`null`, or a file emptied meanwhile). A read
// that cannot be parsed (the host's ValueError: a half-written text) or opened (PermissionError:
// Windows refuses to open a file while the host replaces it) is repeated after a pause; only a
// form still unreadable after about a second raises, and stays where the host wrote it.
Ref read_form(const Ref& file_path) {
    for (int pauses = 0;; ++pauses) {
        try {
            return call(global("read_data_from_file"), file_path);
        } catch (const HostError&) {
            if (pauses == form_patience || !(clear_if(PyExc_ValueError) || clear_if(PyExc_PermissionError))) throw;
        }
        time_sleep(form_pause);
    }
}

// Waits for a form and takes it: read, then emptied in place, so that each form serves one
// session. The file is open only for the read and for emptying it. A file that is missing at the
// start fails; one that goes missing while the session waits is waited for.
Ref take_form(const Ref& file_path) {
    Ref size = attr(os_call("stat", file_path), "st_size");
    for (;;) {
        if (FormInHand::free_here() && !compare(size, integer(0), Py_EQ)) {
            FormInHand held;
            Ref data = read_form(file_path);
            if (!compare(data, none(), Py_EQ)) {
                empty_file(file_path);
                return data;
            }
        }
        time_sleep(form_pause);
        size = size_or_zero(file_path);
    }
}

}  // namespace

static Ref normalised_switch(const Ref& value) {
    if (compare(value, boolean(false), Py_EQ) || compare(value, text(" "), Py_EQ) || compare(value, text(""), Py_EQ) ||
        compare(value, none(), Py_EQ))
        return switch_never();
    return to_int(value);
}

Ref load_form_settings() {
    Ref appdata = call(attr(global("os"), "getenv"), "APPDATA");
    Ref user_data_path = call(attr(attr(global("os"), "path"), "join"), appdata, "Harbenko_Roulette");
    {
        Ref exist_ok = text("exist_ok");
        Ref kwnames = Ref::steal(PyTuple_Pack(1, exist_ok.get()));
        PyObject* args[] = {user_data_path.get(), Py_True};
        call_vector(attr(global("os"), "makedirs"), args, 1, kwnames.get());
    }
    Ref file_path = call(attr(attr(global("os"), "path"), "join"), user_data_path, "form_data.txt");

    Ref data = take_form(file_path);

    Ref option = item(call(global("process_data"), data), 0);
    Ref switch_ = normalised_switch(item(call(global("process_data"), data), 1));
    Ref mode = item(call(global("process_data"), data), 2);
    return list_of({option, switch_, mode});
}

}  // namespace qv
