// The arguments of the module's functions, checked as every function checks them.
#pragma once

#include <cstdint>

#include "host.hpp"
#include "live_rules.hpp"

namespace qv::stats {

// The largest amount accepted: the bound within which the native amounts are exact
// (see simulator.cpp).
constexpr double amount_limit = 68719476736.0;  // 2^36
constexpr long long seed_limit = 1LL << 32;

// The most sessions one call plays: every result is held until the call returns (42 bytes a
// session at most, with `configured`), so a call stays within about 170 MiB. More sessions are
// more calls with other seeds.
constexpr std::int64_t count_limit = std::int64_t{1} << 22;

struct Amounts {
    double base_unit, initial_balance, goal, max_loss;
};

// A finite positive amount within the limit whose `round(x, 2)` is positive.
double positive_amount(PyObject* value, const char* name);

// The count, seed and threads of a call, checked; the threads that will play.
int checked_run(long long count, long long seed, int threads);

// The live session's settings as `configured` takes them (borrowed references; `half` is the
// text given, `switch_after` and `limits` None by default).
struct RuleArguments {
    PyObject *base_unit, *initial_balance, *goal, *max_loss;
    const char* half = "low";
    PyObject* switch_after = Py_None;
    int conservative = 0, la_partage = 0;
    PyObject* limits = Py_None;
};

// The rules of those settings, checked.
live::Rules checked_rules(const RuleArguments& given);

}  // namespace qv::stats
