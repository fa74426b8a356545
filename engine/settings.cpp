// The form settings file: reading it and picking the strategy's settings out of it.
#include "exports.hpp"

namespace qv {

PyObject* read_data_from_file(PyObject*, PyObject*) {
    return boundary("Quorvane.read_data_from_file", Where::current(), []() -> Ref {
        raise(PyExc_NotImplementedError, "read_data_from_file");
    });
}

PyObject* process_data(PyObject*, PyObject*) {
    return boundary("Quorvane.process_data", Where::current(), []() -> Ref {
        raise(PyExc_NotImplementedError, "process_data");
    });
}

}  // namespace qv
