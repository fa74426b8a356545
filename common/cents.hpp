// The number type of the natural road: the amounts of a session as whole hundredths.
//
// Every amount that the session keeps (balances, stakes, the rounded arguments) is a result of
// `round(..., 2)`: the double nearest to n / 100 for a whole n. `Cents` holds that n. Within
// 2^41 in magnitude (the natural road stays below it, see simulator.cpp), doubles lie less than
// 2^-11 apart, so:
//   - distinct n give distinct doubles, in the same order: comparing n compares the doubles;
//   - the host's a ± b, or a + k·b for a small whole k, of such doubles lies within
//     (k + 2)·2^-12 hundredths of na ± nb (na + k·nb) / 100, so its `round(..., 2)` is that,
//     and two such sums compare as their n do, unless their n are equal, when the host's
//     doubles themselves are compared;
//   - `round(a + c, 2)` for any double c is n + the whole part of c·100, plus one when the rest
//     of c·100 is above 1/2, as long as the rest is further from 1/2 than the rounding errors
//     of the host's a and a + c can reach; otherwise the host's doubles are rounded themselves.
// Divisions are left to the credits and the rare cases; the common steps are integer additions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "round2.hpp"

namespace qv {

struct Cents {
    std::int64_t n;
    // The host's double of this amount.
    double value() const { return static_cast<double>(n) / 100.0; }
};

// a + b or a - b of two amounts, as the host computes it before rounding.
struct CentsSum {
    Cents a;
    Cents b;
    bool minus;
    std::int64_t n() const { return minus ? a.n - b.n : a.n + b.n; }
    double value() const { return minus ? a.value() - b.value() : a.value() + b.value(); }
};

// k × a of a small whole k and an amount.
struct CentsTimes {
    long long k;
    Cents a;
    double value() const { return static_cast<double>(k) * a.value(); }
};

// a + k × b.
struct CentsPlusTimes {
    Cents a;
    CentsTimes b;
};

// A double c to be added to amounts, with its hundredfold split.
struct Credit {
    double c;
    Hundredfold hundredfold;
};

inline Credit credit(double c) { return {c, qv::hundredfold(c)}; }

// a + c of an amount and any double.
struct CentsPlus {
    Cents a;
    Credit c;
};

inline Cents round2(double x) { return Cents{round2_hundredths(x)}; }
inline Cents round2(const CentsSum& sum) { return Cents{sum.n()}; }
inline Cents round2(const CentsPlusTimes& sum) { return Cents{sum.a.n + sum.b.k * sum.b.a.n}; }
inline Cents reround(Cents x) { return x; }
// An amount rounded already, such as an argument rounded once for many sessions.
inline Cents round2(Cents x) { return x; }

inline Cents round2(const CentsPlus& sum) {
    const Hundredfold& c = sum.c.hundredfold;
    if (!c.negative && c.shift > 0) {
        // 100·(a + c) as the host holds it = n + whole + rest/2^shift + e, with |e| at most
        // 100·(|a| + |a + c|)·2^-53; bounded here generously.
        const double error = (2.0 * std::fabs(static_cast<double>(sum.a.n)) + 100.0 * sum.c.c + 100.0) * 0x1p-51;
        const std::uint64_t half = std::uint64_t{1} << (c.shift - 1);
        const std::uint64_t distance = c.rest > half ? c.rest - half : half - c.rest;
        const std::uint64_t scale_bits = static_cast<std::uint64_t>(1023 - c.shift) << 52;  // 2^-shift
        double scale;
        std::memcpy(&scale, &scale_bits, sizeof scale);
        if (static_cast<double>(distance) * scale > error)
            return Cents{sum.a.n + static_cast<std::int64_t>(c.whole) + (c.rest > half)};
    }
    return Cents{round2_hundredths(sum.a.value() + sum.c.c)};
}

// The whole hundredths that `round(a + c, 2)` adds to an amount a, and the magnitude of a in
// hundredths below which that holds: the rest of c·100 is further from 1/2 than the rounding
// errors can reach (with half the room that `round2(CentsPlus)` leaves). 0 when never.
inline std::pair<std::int64_t, double> sure_hundredths(const Credit& c) {
    const Hundredfold& h = c.hundredfold;
    if (h.negative || h.shift <= 0) return {0, 0};
    const std::uint64_t half = std::uint64_t{1} << (h.shift - 1);
    const std::uint64_t distance = h.rest > half ? h.rest - half : half - h.rest;
    const double room = std::ldexp(static_cast<double>(distance), 51 - h.shift) - 100.0 * c.c - 100.0;
    return {static_cast<std::int64_t>(h.whole) + (h.rest > half), room > 0 ? room / 4 : 0};
}

// The magnitude in hundredths that a balance can have when a spin is settled: after the stake,
// it is at least initial_balance - max_loss and below initial_balance + goal.
inline double settled_reach(Cents initial_balance, Cents goal, Cents max_loss) {
    return std::max(std::fabs(static_cast<double>(initial_balance.n - max_loss.n)),
                    std::fabs(static_cast<double>(initial_balance.n + goal.n))) +
           1.0;
}

inline CentsSum operator+(Cents a, Cents b) { return {a, b, false}; }
inline CentsSum operator-(Cents a, Cents b) { return {a, b, true}; }
inline CentsTimes operator*(long long k, Cents a) { return {k, a}; }
inline CentsPlusTimes operator+(Cents a, CentsTimes b) { return {a, b}; }
inline CentsPlus operator+(Cents a, double c) { return {a, credit(c)}; }
inline CentsPlus operator+(Cents a, const Credit& c) { return {a, c}; }
inline double operator/(const CentsTimes& a, long long k) { return a.value() / static_cast<double>(k); }
inline double operator/(Cents a, long long k) { return a.value() / static_cast<double>(k); }

inline bool operator>=(Cents a, Cents b) { return a.n >= b.n; }
inline bool operator<(Cents a, const CentsSum& b) { return a.n != b.n() ? a.n < b.n() : a.value() < b.value(); }
inline bool operator>=(Cents a, const CentsSum& b) { return !(a < b); }
inline bool operator<(const CentsSum& a, const CentsSum& b) {
    return a.n() != b.n() ? a.n() < b.n() : a.value() < b.value();
}
inline bool operator>=(const CentsSum& a, const CentsSum& b) { return !(a < b); }

}  // namespace qv
