// The form settings file: reading it, picking the strategy's settings out of it, and the load
// by which a live session takes its settings from it.
#include <atomic>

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
Ref os_call(const char* name, const Ref& a, const Ref& b, const Where& where = Where::current()) {
    return call(Callee(attr(global("os", where), name, where), where), a, b);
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

// A name beside the form that no other session, of this process or another, uses.
Ref claimed_name(const Ref& file_path) {
    static std::atomic<unsigned long long> claims{0};
    Ref pid = call(attr(global("os"), "getpid"));
    return Ref::steal(PyUnicode_FromFormat("%S.claimed-%S-%llu", file_path.get(), pid.get(), ++claims));
}

// Moves the form to `claimed`, which makes it this session's alone. False when there is nothing
// to take yet: another session took it first, or the host still holds the file open (Windows
// refuses to move it then), which is waited out for about a second.
bool claim(const Ref& file_path, const Ref& claimed, int& refusals) {
    try {
        os_call("replace", file_path, claimed);
        return true;
    } catch (const HostError&) {
        if (clear_if(PyExc_FileNotFoundError)) return false;
        if (refusals++ < form_patience && clear_if(PyExc_PermissionError)) return false;
        throw;
    }
}

// The empty file that a taken form leaves for the host, unless the host has written a new form.
void leave_empty(const Ref& file_path) {
    try {
        Ref file = call(Ref::borrow(builtins().open), file_path, "x");
        call(attr(file, "close"));
    } catch (const HostError&) {
        if (!clear_if(PyExc_FileExistsError)) throw;
    }
}

// A form that could not be read goes back where the host wrote it, unless a newer form is there.
void put_back(const Ref& file_path, const Ref& claimed) {
    if (compare(size_or_zero(file_path), integer(0), Py_EQ))
        os_call("replace", claimed, file_path);
    else
        os_call("remove", claimed);
}

// The settings in the claimed form, or None for a form that held none (null), which is dropped.
// A read that cannot be parsed, or that finds no settings yet, is repeated after a pause: the
// host may still be writing. The error of the last read goes to the caller, the form back.
Ref read_claimed(const Ref& file_path, const Ref& claimed) {
    for (int pauses = 0;; ++pauses) {
        Ref data;
        try {
            data = call(global("read_data_from_file"), claimed);
            if (compare(data, none(), Py_EQ)) data = Ref();
        } catch (const HostError&) {
            if (pauses < form_patience && clear_if(PyExc_ValueError)) {
                time_sleep(form_pause);
                continue;
            }
            PyObject* error = PyErr_GetRaisedException();
            try {
                put_back(file_path, claimed);
            } catch (const HostError&) {
                PyObject* later = PyErr_GetRaisedException();
                PyException_SetContext(later, error);
                PyErr_SetRaisedException(later);
                throw;
            }
            PyErr_SetRaisedException(error);
            throw;
        }
        if (data || pauses == form_patience) {
            os_call("remove", claimed);
            return data ? data : none();
        }
        time_sleep(form_pause);
    }
}

// Waits for a form and takes it. Each form serves one session: it is claimed (moved aside)
// before it is read, so of two waiting sessions one takes it and the other waits on. The file is
// left empty, as the host expects after a read. A file that is missing at the start fails.
Ref take_form(const Ref& file_path) {
    int refusals = 0;
    Ref size = attr(os_call("stat", file_path), "st_size");
    for (;;) {
        if (!compare(size, integer(0), Py_EQ)) {
            Ref claimed = claimed_name(file_path);
            if (claim(file_path, claimed, refusals)) {
                refusals = 0;
                leave_empty(file_path);
                Ref data = read_claimed(file_path, claimed);
                if (!data.is_none()) return data;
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
