// quorvane_stats: the module's definition and its function table (the functions are in
// sessions.cpp).
#include "functions.hpp"

namespace qv::stats {
namespace {

PyObject* draws_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.draws", Where::current(), [&] { return draws(args, kwargs); });
}

PyObject* configured_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.configured", Where::current(), [&] { return configured(args, kwargs); });
}

PyObject* sessions_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.sessions", Where::current(), [&] { return sessions(args, kwargs); });
}

PyMethodDef functions[] = {
    {"sessions", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sessions_entry)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"configured", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(configured_entry)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"draws", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(draws_entry)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quorvane_stats", nullptr, 0, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv::stats

PyMODINIT_FUNC PyInit_quorvane_stats() { return PyModuleDef_Init(&qv::stats::module_def); }
