// The Quorvane module: loading, the names it binds and the functions it exports.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exports.hpp"

namespace qv {
namespace {

// One binding of the namespace: `import module as bound`, or `from module import names...`.
struct Import {
    const char* module;
    const char* bound;                 // plain import: the name bound to the (leaf) module
    std::array<const char*, 3> names;  // from-import: the names taken, bound under themselves
};

const Import imports[] = {
    {"Spinwright", "Spinwright", {}},
    {"time", "time", {}},
    {"datetime", nullptr, {"datetime"}},
    {"Harbenko_Roulette", "Harbenko_Roulette", {}},
    {"os", "os", {}},
    {"Oddsbook", "Oddsbook", {}},
    {"tkinter", "tk", {}},
    {"tkinter", nullptr, {"messagebox"}},
    {"imageio.v3", "iio", {}},
    {"pyautogui", "pyautogui", {}},
    {"json", "json", {}},
    {"pynput.mouse", nullptr, {"Button", "Controller", "Listener"}},
    {"PIL", nullptr, {"Image", "ImageTk"}},
    {"numpy", "np", {}},
    {"Stat_Scope", "Stat_Scope", {}},
    {"re", "re", {}},
    {"math", "math", {}},
    {"random", "random", {}},
    {"decimal", nullptr, {"Decimal"}},
    {"collections", nullptr, {"Counter"}},
    {"threading", "threading", {}},
    {"tkinter", nullptr, {"simpledialog"}},
};

constexpr int fast_keywords = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef functions[] = {
    {"read_data_from_file", reinterpret_cast<PyCFunction>(read_data_from_file), METH_O, nullptr},
    {"process_data", reinterpret_cast<PyCFunction>(process_data), METH_O, nullptr},
    {"ceil_to_nearest_13", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ceil_to_nearest_13)),
     fast_keywords, nullptr},
    {"Quorvane_Strategy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Strategy)),
     fast_keywords, nullptr},
    {"Quorvane_Simulator", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Simulator)),
     fast_keywords, nullptr},
    {"Quorvane_Percentage", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Percentage)),
     fast_keywords, nullptr},
    {"Quorvane_Optimal_Base_Unit",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Optimal_Base_Unit)), fast_keywords, nullptr},
};

int64_t g_interpreter = -1;      // the interpreter that first loaded the module
PyObject* g_module = nullptr;    // the executed module, kept for the life of the process

void bind(PyObject* dict, const char* name, const Ref& value, const Where& where = Where::current()) {
    require(PyDict_SetItem(dict, interned(name), value.get()), where);
}

void import_into(PyObject* dict, const Import& row) {
    Ref module_name = text(row.module);
    if (row.bound != nullptr) {
        // `import a.b as x` binds the leaf module.
        Ref top = Ref::steal(PyImport_ImportModuleLevelObject(module_name.get(), dict, nullptr, nullptr, 0));
        Ref leaf = top;
        for (const char* dot = std::strchr(row.module, '.'); dot != nullptr; dot = std::strchr(dot + 1, '.')) {
            const char* end = std::strchr(dot + 1, '.');
            Ref part = Ref::steal(end ? PyUnicode_FromStringAndSize(dot + 1, end - dot - 1)
                                      : PyUnicode_FromString(dot + 1));
            leaf = Ref::steal(PyObject_GetAttr(leaf.get(), part.get()));
        }
        bind(dict, row.bound, leaf);
        return;
    }
    size_t count = 0;
    while (count < row.names.size() && row.names[count] != nullptr) ++count;
    Ref fromlist = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    for (size_t i = 0; i < count; ++i)
        PyList_SET_ITEM(fromlist.get(), static_cast<Py_ssize_t>(i), text(row.names[i]).release());
    Ref module = Ref::steal(PyImport_ImportModuleLevelObject(module_name.get(), dict, nullptr, fromlist.get(), 0));
    for (size_t i = 0; i < count; ++i) {
        PyObject* value = PyObject_GetAttr(module.get(), interned(row.names[i]));
        if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", row.names[i], row.module);
        }
        bind(dict, row.names[i], Ref::steal(value));
    }
}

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

PyObject* create(PyObject* spec, PyModuleDef*) {
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (g_interpreter == -1) {
        g_interpreter = current;
    } else if (current != g_interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (g_module != nullptr) return Py_NewRef(g_module);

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

// Warns when the running interpreter is not the version the module was built for.
int check_version() {
    int major = 0;
    int minor = 0;
    std::sscanf(Py_GetVersion(), "%d.%d", &major, &minor);
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return 0;
    char message[200];
    std::snprintf(message, sizeof message, "compiletime version %d.%d of module '%.100s' does not match runtime version %d.%d",
                  PY_MAJOR_VERSION, PY_MINOR_VERSION, "Quorvane", major, minor);
    return PyErr_WarnEx(nullptr, message, 1);
}

void execute(PyObject* module) {
    PyObject* dict = PyModule_GetDict(module);
    // Make the module known.
    Ref builtins_module = Ref::steal(PyImport_ImportModule("builtins"));
    bind(dict, "__builtins__", builtins_module);
    Ref modules = Ref::borrow(PyImport_GetModuleDict());
    int known = PyDict_Contains(modules.get(), interned("Quorvane"));
    require(known);
    if (!known) require(PyDict_SetItem(modules.get(), interned("Quorvane"), module));

    fetch_builtins();
    for (const Import& row : imports) import_into(dict, row);

    Ref module_name = text("Quorvane");
    for (PyMethodDef& def : functions)
        bind(dict, def.ml_name, Ref::steal(PyCFunction_NewEx(&def, module, module_name.get())));
    bind(dict, "__test__", Ref::steal(PyDict_New()));
}

int exec(PyObject* module) {
    if (g_module != nullptr) {
        if (g_module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'Quorvane' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (check_version() < 0) return -1;
    g_module = Py_NewRef(module);
    set_namespace_dict(PyModule_GetDict(module));
    try {
        execute(module);
        return 0;
    } catch (const HostError& error) {
        add_traceback("init Quorvane", error.file, error.line);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        add_traceback("init Quorvane", __FILE__, __LINE__);
    }
    // A failed load leaves nothing behind: the next import starts afresh.
    set_namespace_dict(nullptr);
    Py_CLEAR(g_module);
    return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "Quorvane", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit_Quorvane(void) { return PyModuleDef_Init(&qv::definition); }
