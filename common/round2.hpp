// The host's `round(x, 2)` of a double, computed natively.
//
// The host rounds from the exact binary value of x: N is x·100 rounded to a whole number, ties
// to even, and the result is the double nearest to N / 100. Here x = m·2^-shift exactly, so
// x·100 is the integer m·100 (below 2^60) shifted right, and N comes out of integer arithmetic:
// no product is rounded and no FMA is needed.
#pragma once

#include <cstdint>
#include <cstring>

namespace qv {

// x·100 of a finite double x = significand / 2^shift with |x| < 2^52, split into its whole part
// and the remainder `rest` / 2^shift, for shift 1 to 61; larger shifts leave x·100 below 1/4
// and report shift 0 with everything 0; |x| >= 2^52 reports shift -1.
struct Hundredfold {
    std::uint64_t whole;
    std::uint64_t rest;
    int shift;
    bool negative;
};

inline Hundredfold hundredfold(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 52) & 0x7ff;
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t significand = biased_exponent ? fraction | (std::uint64_t{1} << 52) : fraction;
    const int shift = 1075 - (biased_exponent ? biased_exponent : 1);
    const std::uint64_t product = significand * 100;  // below 2^60
    const bool negative = (bits >> 63) != 0;
    if (shift <= 0) return {0, 0, -1, negative};  // |x| >= 2^52: not split here
    if (shift >= 62) return {0, 0, 0, negative};
    return {product >> shift, product & ((std::uint64_t{1} << shift) - 1), shift, negative};
}

// N = x·100 rounded half to even, for |x| < 2^52.
inline std::int64_t round2_hundredths(double x) {
    const Hundredfold h = hundredfold(x);
    std::uint64_t n = h.whole;
    if (h.shift > 0) {  // (shift -1 cannot occur: |x| < 2^52)
        const std::uint64_t half = std::uint64_t{1} << (h.shift - 1);
        n += h.rest > half || (h.rest == half && (n & 1));
    }
    return h.negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
}

inline double round2_native(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // |x| >= 2^52 is a whole number (or an infinity or NaN): the host gives it back.
    if (((bits >> 52) & 0x7ff) >= 1075) return x;

    const std::int64_t signed_n = round2_hundredths(x);
    const std::uint64_t n = static_cast<std::uint64_t>(signed_n < 0 ? -signed_n : signed_n);
    double magnitude;
    if (n < (std::uint64_t{1} << 53)) {
        magnitude = static_cast<double>(static_cast<std::int64_t>(n)) / 100.0;  // both exact: one rounding
    } else {
        // |x| >= 2^46, where doubles are 2^-6 apart or more: n/100 is the whole part plus a
        // fraction r/100 whose rounding error (below 2^-54) cannot cross a midpoint between two
        // doubles, since r/100 is either exact (r a multiple of 25) or at least 1/3200 away
        // from every multiple of 2^-7.
        magnitude = static_cast<double>(static_cast<std::int64_t>(n / 100)) +
                    static_cast<double>(static_cast<int>(n % 100)) / 100.0;
    }
    return (bits >> 63) ? -magnitude : magnitude;
}

}  // namespace qv
