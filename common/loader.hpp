// Loading rules shared by both modules: one interpreter per process, one module object per
// process, and a failed load that leaves nothing behind so that a later import starts afresh.
#pragma once

#include <cstdint>

#include "host.hpp"

namespace qv {

struct SingleLoad {
    const char* name;                    // the module's name, in messages and "init <name>"
    int (*precheck)();                   // runs before the module is made known; may be null
    void (*populate)(PyObject* module);  // binds the namespace; throws HostError on failure
    int64_t interpreter = -1;            // the interpreter that first loaded the module
    PyObject* module = nullptr;          // the executed module, kept for the life of the process
};

// Binds `name` in a module namespace being populated.
inline void bind(PyObject* dict, const char* name, const Ref& value, const Where& where = Where::current()) {
    require(PyDict_SetItem(dict, interned(name), value.get()), where);
}

// Py_mod_create: the module of this process, or a new one named and described by `spec`.
PyObject* create_module(SingleLoad& load, PyObject* spec);
// Py_mod_exec: populates the module once; the traceback entry "init <name>" marks a failure.
int exec_module(SingleLoad& load, PyObject* module);

}  // namespace qv
