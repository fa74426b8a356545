#include "loader.hpp"

#include <cstdio>

namespace qv {
namespace {

// Copies one attribute of the import specification into the namespace; a missing one is skipped.
int copy_from_spec(PyObject* spec, PyObject* dict, const char* from, const char* to, bool allow_none) {
    PyObject* value = PyObject_GetAttrString(spec, from);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    int status = (allow_none || value != Py_None) ? PyDict_SetItemString(dict, to, value) : 0;
    Py_DECREF(value);
    return status;
}

// Takes `module` out of the host's table of loaded modules, where a failed load entered it, with
// the load's error kept pending. An entry that is not this module object stays.
void forget_entry(const char* name, PyObject* module) noexcept {
    PyObject* pending = PyErr_GetRaisedException();
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (PyObject* key = PyUnicode_FromString(name)) {
        if (PyDict_GetItemWithError(modules, key) == module) PyDict_DelItem(modules, key);
        Py_DECREF(key);
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

}  // namespace

PyObject* create_module(SingleLoad& load, PyObject* spec) {
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (load.interpreter == -1) {
        load.interpreter = current;
    } else if (current != load.interpreter) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (load.module != nullptr) return Py_NewRef(load.module);

    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (name == nullptr) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (module == nullptr) return nullptr;
    PyObject* dict = PyModule_GetDict(module);
    if (copy_from_spec(spec, dict, "loader", "__loader__", true) < 0 ||
        copy_from_spec(spec, dict, "origin", "__file__", true) < 0 ||
        copy_from_spec(spec, dict, "parent", "__package__", true) < 0 ||
        copy_from_spec(spec, dict, "submodule_search_locations", "__path__", false) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

int exec_module(SingleLoad& load, PyObject* module) {
    if (load.module != nullptr) {
        if (load.module == module) return 0;
        PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                     load.name);
        return -1;
    }
    if (load.precheck != nullptr && load.precheck() < 0) return -1;
    // A module entered in the host's table of loaded modules by the load itself (when the host's
    // loader has not done so) leaves it again if the load fails.
    PyObject* key = PyUnicode_FromString(load.name);
    int known = key != nullptr ? PyDict_Contains(PyImport_GetModuleDict(), key) : -1;
    Py_XDECREF(key);
    if (known < 0) return -1;
    load.module = Py_NewRef(module);
    set_namespace_dict(PyModule_GetDict(module));
    char entry[128];
    std::snprintf(entry, sizeof entry, "init %s", load.name);
    try {
        load.populate(module);
        return 0;
    } catch (const HostError& error) {
        add_traceback(entry, error.file, error.line);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        add_traceback(entry, __FILE__, __LINE__);
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
        add_traceback(entry, __FILE__, __LINE__);
    }
    if (!known) forget_entry(load.name, module);
    set_namespace_dict(nullptr);
    Py_CLEAR(load.module);
    return -1;
}

}  // namespace qv
