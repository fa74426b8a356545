// The checks of `exact`'s (and `configured`'s) settings, written once over the values of any
// binding: Python's objects (arguments.cpp, exact.cpp) and the page's JavaScript values
// (advisor/exact_entry.cpp) give the same refusals with the same messages. No interpreter here.
//
// A binding `B` supplies, for its value type `B::Value`:
//   std::optional<double> number(v)   a float's double, an int's value as float() gives it (it
//                                     may raise OverflowError); empty otherwise, bool included
//   bool is_none(v), is_int(v)        None; an int that is not a bool
//   std::optional<long long> whole(v) an int's value, empty where it overflows a long long
//   bool is_negative(v)               an int below 0
//   std::optional<bool> boolean(v)    a bool's value; empty for anything else
//   std::optional<long long> size(v)  the length of a sequence of numbers' kind (not text, bytes
//                                     or a mapping); empty for anything else
//   Value item(v, i)                  v[i] as a sequence gives it (raising as Python does)
//   std::string type_name(v), repr(v)
//   [[noreturn]] fail(Refusal, message)
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "exact_solver.hpp"
#include "live_rules.hpp"
#include "round2.hpp"

namespace qv::stats::checks {

// The largest amount accepted: the bound within which the native amounts are exact
// (see simulator.cpp).
constexpr double amount_limit = 68719476736.0;  // 2^36

enum class Refusal { type_error, value_error };

// A table limit in whole cents, from the host number the table reports.
inline std::int64_t limit_cents(double limit) {
    return limit >= 1e15 ? std::numeric_limits<std::int64_t>::max() : std::llround(limit * 100);
}

// A finite positive amount within the limit whose `round(x, 2)` is positive.
template <class B>
double positive_amount(B& binding, const typename B::Value& value, const char* name) {
    const std::optional<double> number = binding.number(value);
    if (!number)
        binding.fail(Refusal::type_error,
                     std::string(name) + " must be an int or a float, not " + binding.type_name(value));
    const double x = *number;
    if (!(std::isfinite(x) && x > 0 && x <= amount_limit && round2_hundredths(x) > 0))
        binding.fail(
            Refusal::value_error,
            std::string(name) + " must be finite, at least 0.005 and at most 2**36, not " + binding.repr(value));
    return x;
}

// A bool argument's value: True or False only (no other object's truth), else a TypeError.
template <class B>
bool flag(B& binding, const typename B::Value& value, const char* name) {
    const std::optional<bool> truth = binding.boolean(value);
    if (!truth)
        binding.fail(Refusal::type_error, std::string(name) + " must be a bool, not " + binding.type_name(value));
    return *truth;
}

// The live session's settings as `configured` takes them (`half` the text given, empty where
// not given: "low").
template <class V>
struct Given {
    V base_unit, initial_balance, goal, max_loss;
    std::optional<std::string_view> half;
    V switch_after;  // None: never
    V conservative, la_partage;
    V limits;  // None: no table
};

// The rules of those settings, checked.
template <class B>
live::Rules checked_rules(B& binding, const Given<typename B::Value>& given) {
    live::Rules rules{};
    rules.base_unit = positive_amount(binding, given.base_unit, "base_unit");
    rules.initial_balance = positive_amount(binding, given.initial_balance, "initial_balance");
    rules.goal = positive_amount(binding, given.goal, "goal");
    rules.max_loss = positive_amount(binding, given.max_loss, "max_loss");
    const std::string_view half = given.half.value_or("low");
    if (half != "low" && half != "high") binding.fail(Refusal::value_error, "half must be 'low' or 'high'");
    rules.low = half == "low";
    rules.switch_ = -1;  // never
    if (!binding.is_none(given.switch_after)) {
        if (!binding.is_int(given.switch_after))
            binding.fail(Refusal::type_error,
                         "switch must be an int or None (never), not " + binding.type_name(given.switch_after));
        const std::optional<long long> n = binding.whole(given.switch_after);
        if (binding.is_negative(given.switch_after) || (n && *n < 1))
            binding.fail(Refusal::value_error,
                         "switch must be a positive int or None (never), not " + binding.repr(given.switch_after));
        if (n) rules.switch_ = *n;  // beyond the long longs: never reached by the count
    }
    rules.conservative = flag(binding, given.conservative, "conservative");
    rules.la_partage = flag(binding, given.la_partage, "la_partage");
    rules.max_corners = INFINITY;
    rules.corner_limit_cents = rules.even_limit_cents = std::numeric_limits<std::int64_t>::max();
    if (!binding.is_none(given.limits)) {
        // Text and bytes are sequences too, of characters or of small ints: refused.
        const std::optional<long long> size = binding.size(given.limits);
        if (!size)
            binding.fail(Refusal::type_error, "limits must be a sequence of six real numbers or None, not " +
                                                  binding.type_name(given.limits));
        if (*size != 6)
            binding.fail(Refusal::value_error,
                         "limits must hold six numbers, as the table reports them, not " + std::to_string(*size));
        double limit[6];
        for (int i = 0; i < 6; ++i) {
            const typename B::Value element = binding.item(given.limits, i);
            const std::optional<double> number = binding.number(element);
            if (!number)
                binding.fail(Refusal::type_error, "limits must be six real numbers, as the table reports them; limit " +
                                                      std::to_string(i) + " is " + binding.type_name(element));
            limit[i] = *number;
            if (std::isnan(limit[i]))
                binding.fail(Refusal::value_error,
                             "limits must not be NaN; limit " + std::to_string(i) + " is " + binding.repr(element));
            if (limit[i] < 0)
                binding.fail(Refusal::value_error, "limits must not be negative; limit " + std::to_string(i) + " is " +
                                                       binding.repr(element));
        }
        rules.max_corners = limit[3];
        rules.corner_limit_cents = limit_cents(limit[3]);
        rules.even_limit_cents = limit_cents(limit[5]);
    }
    return rules;
}

// What `exact` solves for its arguments: `rules` "configured" or "simulator" (the simulator's own
// rules refuse every other rule setting), `reduce` the half and switch out of the state.
template <class B>
solver::Setting exact_setting(B& binding, Given<typename B::Value> given, std::string_view rules_text,
                              const typename B::Value& reduce) {
    if (rules_text != "configured" && rules_text != "simulator")
        binding.fail(Refusal::value_error, "rules must be 'configured' or 'simulator'");
    solver::Setting setting{};
    setting.simulator = rules_text == "simulator";
    setting.reduce = flag(binding, reduce, "reduce");
    if (setting.simulator) {
        // The simulator's own rules: the high half (which may be named), no switch, mode or table.
        if ((given.half && *given.half != "high") || !binding.is_none(given.switch_after) ||
            flag(binding, given.conservative, "conservative") || flag(binding, given.la_partage, "la_partage") ||
            !binding.is_none(given.limits))
            binding.fail(Refusal::value_error,
                         "rules='simulator' plays the simulator's own rules: the high half, no switch, conservative, "
                         "la_partage or limits");
        given.half = "high";
        setting.rules = checked_rules(binding, given);
    } else {
        setting.rules = checked_rules(binding, given);
        if (setting.reduce) {  // the same figures for either half and any switch
            setting.rules.low = true;
            setting.rules.switch_ = -1;
        }
    }
    setting.initial_balance = live::r2(setting.rules.initial_balance);
    setting.goal = live::r2(setting.rules.goal);
    setting.max_loss = live::r2(setting.rules.max_loss);
    setting.first_stake = live::r2(setting.rules.base_unit);
    return setting;
}

}  // namespace qv::stats::checks
