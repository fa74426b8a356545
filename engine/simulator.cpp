// The session simulator, the success estimate and the base-unit search.
#include "args.hpp"
#include "exports.hpp"

namespace qv {

PyObject* Quorvane_Simulator(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Simulator", Where::current(), [&]() -> Ref {
        parse<4>("Quorvane_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}, args, nargs, kwnames);
        raise(PyExc_NotImplementedError, "Quorvane_Simulator");
    });
}

PyObject* Quorvane_Percentage(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Percentage", Where::current(), [&]() -> Ref {
        parse<4>("Quorvane_Percentage", {"base_unit", "initial_balance", "goal", "max_loss"}, args, nargs, kwnames);
        raise(PyExc_NotImplementedError, "Quorvane_Percentage");
    });
}

PyObject* Quorvane_Optimal_Base_Unit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Optimal_Base_Unit", Where::current(), [&]() -> Ref {
        parse<6>("Quorvane_Optimal_Base_Unit", {"casino", "table", "currency", "initial_balance", "goal", "max_loss"},
                 args, nargs, kwnames);
        raise(PyExc_NotImplementedError, "Quorvane_Optimal_Base_Unit");
    });
}

}  // namespace qv
