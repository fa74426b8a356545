// The session's rules over host objects: the overloads that ladder.hpp's templates find for `Ref`.
#pragma once

#include <cstdint>
#include <span>

#include "host.hpp"
#include "ladder.hpp"

namespace qv {

// `round(x, 2)` of a value that is itself a result of `round(..., 2)`: the host rounds again
// (the natural road's `Cents` know that it changes nothing).
inline Ref reround(const Ref& x, const Where& where = Where::current()) { return round2(x, where); }

// 19 <= result <= 36, as the host chains it.
inline bool in_high_half(const Ref& result) { return integer(19) <= result && result <= integer(36); }

// `result in [...]`: the host's membership test by equality, in list order.
inline bool member(const Ref& result, std::span<const int> numbers, std::uint64_t) {
    for (int n : numbers) {
        const int equal = PyObject_RichCompareBool(integer(n).get(), result.get(), Py_EQ);
        require(equal);
        if (equal) return true;
    }
    return false;
}

}  // namespace qv
