// The exported functions of Quorvane, as the module registers them.
#pragma once

#include "host.hpp"

namespace qv {

// Declares the entry points bound by the module's method table, whose casts hide a signature that
// disagrees with its calling flags from the compiler.
PyObject* read_data_from_file(PyObject* self, PyObject* file_path);
PyObject* process_data(PyObject* self, PyObject* data);
// `args` holds `nargs` positional values, then one value per name in `kwnames`, which is null
// without keywords.
PyObject* ceil_to_nearest_13(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* Quorvane_Strategy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* Quorvane_Simulator(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* Quorvane_Percentage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* Quorvane_Optimal_Base_Unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace qv
