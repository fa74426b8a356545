// The host's `round(x, 2)` of a double, computed natively.
//
// The host rounds from the exact binary value of x: N is x·100 rounded to a whole number, ties
// to even, and the result is the double nearest to N / 100. Here x = m·2^e exactly, so x·100 is
// the integer m·100 (below 2^60) shifted right by −e, and N comes out of integer arithmetic:
// no product is rounded and no FMA is needed.
#pragma once

#include <cstdint>
#include <cstring>

namespace qv {

inline double round2_native(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 52) & 0x7ff;
    // |x| >= 2^52 is a whole number (or an infinity or NaN): the host gives it back.
    if (biased_exponent >= 1075) return x;

    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t significand = biased_exponent ? fraction | (std::uint64_t{1} << 52) : fraction;
    const int shift = 1075 - (biased_exponent ? biased_exponent : 1);  // x = significand / 2^shift
    const std::uint64_t hundredfold = significand * 100;               // below 2^60

    std::uint64_t n = 0;  // from shift 62 on, x·100 is below 1/4
    if (shift < 62) {
        const std::uint64_t whole = hundredfold >> shift;
        const std::uint64_t rest = hundredfold & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        n = whole + (rest > half || (rest == half && (whole & 1)));
    }

    double magnitude;
    if (n < (std::uint64_t{1} << 53)) {
        magnitude = static_cast<double>(n) / 100.0;  // both exact: one correct rounding
    } else {
        // |x| >= 2^46, where doubles are 2^-6 apart or more: n/100 is the whole part plus a
        // fraction r/100 whose rounding error (below 2^-54) cannot cross a midpoint between two
        // doubles, since r/100 is either exact (r a multiple of 25) or at least 1/3200 away
        // from every multiple of 2^-7.
        magnitude = static_cast<double>(n / 100) + static_cast<double>(n % 100) / 100.0;
    }
    return (bits >> 63) ? -magnitude : magnitude;
}

}  // namespace qv
