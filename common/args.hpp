// Argument rules of the exported functions that take their parameters by position or keyword.
#pragma once

#include <array>
#include <cstddef>

#include "host.hpp"

namespace qv {

// Fills `values` (borrowed references) from a vectorcall; every parameter is required.
// Raises the host's TypeError with the module's texts and throws HostError on a wrong call.
void parse_arguments(const char* function, const char* const* names, size_t count, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, Ref* values, const Where& where);

template <size_t N>
std::array<Ref, N> parse(const char* function, const std::array<const char*, N>& names, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames, const Where& where = Where::current()) {
    std::array<Ref, N> values;
    parse_arguments(function, names.data(), N, args, PyVectorcall_NARGS(nargs), kwnames, values.data(), where);
    return values;
}

// The stake of a base unit: `round(base_unit, 2)` must be above 0, else the host's ValueError
// with `stake_error`. A stake of 0 would play for ever, a negative one would win by losing.
extern const char* const stake_error;
bool positive_stake(const Ref& base_unit, const Where& where = Where::current());
void require_positive_stake(const Ref& base_unit, const Where& where = Where::current());

}  // namespace qv
