// quorvane_stats: the module's definition, its function table and its exception (the functions
// are in sessions.cpp and exact.cpp).
#include "functions.hpp"
#include "scan.hpp"

namespace qv::stats {
namespace {

// Publishes four native functions to Python by multi-phase initialisation: the init function hands
// over a static definition, and the import then runs its exec slot, which creates the exception.
// Calls from Python enter through thin wrappers that pass the native function to `boundary` under
// its qualified name.
PyObject* draws_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.draws", Where::current(), [&] { return draws(args, kwargs); });
}

PyObject* exact_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.exact", Where::current(), [&] { return exact(args, kwargs); });
}

PyObject* configured_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.configured", Where::current(), [&] { return configured(args, kwargs); });
}

PyObject* sessions_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.sessions", Where::current(), [&] { return sessions(args, kwargs); });
}

// The wrappers take three parameters, so METH_KEYWORDS must stay beside each cast: it makes the
// interpreter pass kwargs. The all-null entry ends the table.
PyMethodDef functions[] = {
    {"sessions", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sessions_entry)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"configured", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(configured_entry)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"exact", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(exact_entry)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"draws", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(draws_entry)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Made once, kept for the life of the process (one interpreter).
PyObject* bound_error = nullptr;

int add_exception(PyObject* module) {
    if (name_unknown_road(scan::unknown_road) < 0) return -1;
    // A second module object in the process runs this slot again; reusing the class keeps earlier
    // `except` clauses matching.
    if (bound_error == nullptr) {
        bound_error = PyErr_NewExceptionWithDoc(
            "quorvane_stats.StateBoundError",
            "The exact solver's chain is beyond its bound of states (or did not converge): use sampled figures.",
            PyExc_RuntimeError, nullptr);
        if (bound_error == nullptr) return -1;
    }
    // Adds a reference of the module's own, so `bound_error` keeps its own when the module goes.
    return PyModule_AddObjectRef(module, "StateBoundError", bound_error);
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_exception)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quorvane_stats", nullptr, 0, functions, slots, nullptr, nullptr, nullptr,
};

}  // namespace

// Borrowed reference, null until the exec slot has made the class.
PyObject* state_bound_error() { return bound_error; }
}  // namespace qv::stats

// Returns the definition, not a module: the import machinery creates that and runs the slots.
PyMODINIT_FUNC PyInit_quorvane_stats() { return PyModuleDef_Init(&qv::stats::module_def); }
