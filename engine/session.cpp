// The live session on the casino table.
#include "args.hpp"
#include "exports.hpp"

namespace qv {

PyObject* Quorvane_Strategy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Strategy", Where::current(), [&]() -> Ref {
        parse<11>("Quorvane_Strategy",
                  {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
                   "to_addr", "version", "liveStats"},
                  args, nargs, kwnames);
        raise(PyExc_NotImplementedError, "Quorvane_Strategy");
    });
}

}  // namespace qv
