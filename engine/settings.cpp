// The form settings file: reading it, picking the strategy's settings out of it, and the load
// by which a live session takes its settings from it.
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

// Empties the file: open for writing, close at once.
static void empty_file(const Ref& file_path) {
    Ref file = call(Ref::borrow(builtins().open), file_path, "w");
    call(attr(file, "close"));
}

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

    // The file is emptied right after the read that took the settings, and only then: a form
    // written while the session waits is never lost and serves this one session.
    Ref data = call(global("read_data_from_file"), file_path);
    while (compare(data, none(), Py_EQ)) data = call(global("read_data_from_file"), file_path);
    empty_file(file_path);

    Ref option = item(call(global("process_data"), data), 0);
    Ref switch_ = normalised_switch(item(call(global("process_data"), data), 1));
    Ref mode = item(call(global("process_data"), data), 2);
    return list_of({option, switch_, mode});
}

}  // namespace qv
