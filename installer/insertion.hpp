// Anchored line insertion: the three operations of the installer module.
#pragma once

#include "host.hpp"

namespace qv {

PyObject* add_code_after_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* add_code_after_two_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* add_code_after_three_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace qv
