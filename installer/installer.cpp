// The UI installer module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "Add_strategy_Quorvane", nullptr, 0, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit_Add_strategy_Quorvane(void) { return PyModule_Create(&definition); }
