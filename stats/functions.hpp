// The module's functions, each called with its arguments as the interpreter passes them.
#pragma once

#include "host.hpp"

namespace qv::stats {

Ref sessions(PyObject* args, PyObject* kwargs);
Ref configured(PyObject* args, PyObject* kwargs);
Ref draws(PyObject* args, PyObject* kwargs);
Ref exact(PyObject* args, PyObject* kwargs);

// quorvane_stats.StateBoundError (a borrowed reference): a chain beyond the exact solver's bound.
PyObject* state_bound_error();

}  // namespace qv::stats
