// The Quorvane module: loading, the names it binds and the functions it exports.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exports.hpp"
#include "generator.hpp"
#include "loader.hpp"
#include "scan.hpp"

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
    {"Quorvane_Strategy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Strategy)), fast_keywords,
     nullptr},
    {"Quorvane_Simulator", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Simulator)),
     fast_keywords, nullptr},
    {"Quorvane_Percentage", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Percentage)),
     fast_keywords, nullptr},
    {"Quorvane_Optimal_Base_Unit",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Quorvane_Optimal_Base_Unit)), fast_keywords, nullptr},
};

// `found` when it is a string; nothing, and no error, when the lookup failed or found another value.
Ref text_or_nothing(PyObject* found) {
    PyErr_Clear();
    Ref value = Ref::borrow(found);
    Py_XDECREF(found);
    return (value && PyUnicode_Check(value.get())) ? value : Ref();
}

// Whether the module of `from module import ...` is still being initialised.
bool initializing(PyObject* module) {
    bool result = false;
    if (PyObject* spec = PyObject_GetAttr(module, interned("__spec__"))) {
        if (PyObject* flag = PyObject_GetAttr(spec, interned("_initializing"))) {
            result = PyObject_IsTrue(flag) > 0;
            Py_DECREF(flag);
        }
        Py_DECREF(spec);
    }
    PyErr_Clear();
    return result;
}

// One name of `from module import name`, taken as the host's own statement takes it: the
// module's attribute; failing that, the submodule that the host's table of loaded modules holds
// as "<module>.<name>"; failing that, the host's ImportError naming the module and its file,
// with `name`, `path` and `name_from` set.
Ref import_from(const Ref& module, PyObject* name, const Where& where = Where::current()) {
    PyObject* value = PyObject_GetAttr(module.get(), name);
    if (value != nullptr) return Ref::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending(where);
    Ref package = text_or_nothing(PyObject_GetAttr(module.get(), interned("__name__")));
    if (package) {
        Ref full_name = Ref::steal(PyUnicode_FromFormat("%U.%U", package.get(), name), where);
        PyObject* submodule = PyImport_GetModule(full_name.get());
        if (submodule != nullptr) return Ref::steal(submodule);
        if (PyErr_Occurred()) throw_pending(where);
    }
    Ref shown = package ? package : text("<unknown module name>");
    Ref path = text_or_nothing(PyModule_GetFilenameObject(module.get()));
    Ref message;
    if (!path)
        message =
            Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name, shown.get()));
    else if (initializing(module.get()))
        message = Ref::steal(PyUnicode_FromFormat(
            "cannot import name %R from partially initialized module %R (most likely due to a circular import) (%S)",
            name, shown.get(), path.get()));
    else
        message = Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", name, shown.get(), path.get()));
    PyErr_SetImportError(message.get(), package.get(), path.get());
    Ref error = Ref::steal(PyErr_GetRaisedException(), where);
    require(PyObject_SetAttr(error.get(), interned("name_from"), name), where);
    PyErr_SetRaisedException(error.release());
    throw_pending(where);
}

void import_into(PyObject* dict, const Import& row) {
    Ref module_name = text(row.module);
    if (row.bound != nullptr) {
        // `import a.b as x` binds the leaf module.
        Ref top = Ref::steal(PyImport_ImportModuleLevelObject(module_name.get(), dict, nullptr, nullptr, 0));
        Ref leaf = top;
        for (const char* dot = std::strchr(row.module, '.'); dot != nullptr; dot = std::strchr(dot + 1, '.')) {
            const char* end = std::strchr(dot + 1, '.');
            Ref part =
                Ref::steal(end ? PyUnicode_FromStringAndSize(dot + 1, end - dot - 1) : PyUnicode_FromString(dot + 1));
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
    for (size_t i = 0; i < count; ++i) bind(dict, row.names[i], import_from(module, interned(row.names[i])));
}

// Warns when the running interpreter is not the version the module was built for.
int check_version() {
    int major = 0;
    int minor = 0;
    std::sscanf(Py_GetVersion(), "%d.%d", &major, &minor);
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return 0;
    char message[200];
    std::snprintf(message, sizeof message,
                  "compiletime version %d.%d of module '%.100s' does not match runtime version %d.%d", PY_MAJOR_VERSION,
                  PY_MINOR_VERSION, "Quorvane", major, minor);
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
    examine_random(Ref::borrow(PyDict_GetItemString(dict, "random")));

    Ref module_name = text("Quorvane");
    for (PyMethodDef& def : functions)
        bind(dict, def.ml_name, Ref::steal(PyCFunction_NewEx(&def, module, module_name.get())));
    bind(dict, "__test__", Ref::steal(PyDict_New()));
}

SingleLoad load = {"Quorvane", check_version, execute};

PyObject* create(PyObject* spec, PyModuleDef*) { return create_module(load, spec); }
int exec(PyObject* module) {
    if (name_unknown_road(scan::unknown_road) < 0) return -1;
    return exec_module(load, module);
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
