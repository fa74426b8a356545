// Stake rounding: up to the next whole multiple of a step, then to two decimals.
#include "args.hpp"
#include "exports.hpp"

namespace qv {

static Ref ceil_to_nearest(const Ref& value, const Ref& precision) {
    if (compare(precision, integer(0), Py_EQ)) raise(builtins().ValueError, "Precision must be non-zero.");
    Ref quotient = truediv(value, precision);
    Ref ceiling = call(attr(global("math"), "ceil"), quotient);
    Ref multiple = mul(ceiling, precision);
    return round2(multiple);
}

PyObject* ceil_to_nearest_13(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.ceil_to_nearest_13", Where::current(), [&] {
        auto [value, precision] = parse<2>("ceil_to_nearest_13", {"value", "precision"}, args, nargs, kwnames);
        return ceil_to_nearest(value, precision);
    });
}

}  // namespace qv
