// The page's `exact`: quorvane_stats.exact over JavaScript values, compiled to WebAssembly
// (advisor/build.py). The settings are an object whose keys are exact's keyword names; the result
// is an object with the keys of exact's dict ("final_balances" a Map from balance to probability),
// or {error: {name, message}} with the exception and the message that exact raises.
//
// The values read as the interpreter would see them after JSON: a number is an int where it is a
// whole number within 2**53 and a float otherwise, a BigInt an int, a string a str, an array a list, any other
// object a dict, null and undefined None; a key whose value is undefined is absent.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exact_solver.hpp"
#include "rule_checks.hpp"

namespace qv::advisor {
namespace {

using emscripten::val;

// An exception as exact raises it: its Python name and message.
struct Raised {
    std::string name, message;
};

bool is_number(const val& v) { return v.typeOf().as<std::string>() == "number"; }
bool is_bigint(const val& v) { return v.typeOf().as<std::string>() == "bigint"; }

// A BigInt's value as float() gives it for an int (the nearest double), or OverflowError.
double bigint_value(const val& v) {
    const double x = val::global("Number")(v).as<double>();
    if (!std::isfinite(x)) throw Raised{"OverflowError", "int too large to convert to float"};
    return x;
}

bool is_whole(const val& v) {
    if (!is_number(v)) return false;
    const double x = v.as<double>();
    return std::isfinite(x) && x == std::floor(x) && std::abs(x) <= 9007199254740992.0;
}

// Python's repr of a float: the shortest digits that read back, in fixed notation with ".0"
// where whole, or with an exponent below 1e-4 and from 1e16.
std::string float_repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buffer[64];
    for (int precision = 0; precision <= 17; ++precision) {  // the fewest digits that read back
        std::snprintf(buffer, sizeof buffer, "%.*e", precision, x);
        if (std::strtod(buffer, nullptr) == x) break;
    }
    const std::string text(buffer);  // "-d.ddde+XX"
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    const bool negative = text[0] == '-';
    const int exponent = std::stoi(text.substr(e + 1));
    const int point = exponent + 1;  // digits are 0.d1d2... times 10^point
    std::string out = negative ? "-" : "";
    if (point <= -4 || point > 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char tail[8];
        std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + tail;
    }
    if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (static_cast<std::size_t>(point) >= digits.size())
        return out + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
}

std::string type_name_of(const val& v) {
    const std::string type = v.typeOf().as<std::string>();
    if (type == "number") return is_whole(v) ? "int" : "float";
    if (type == "bigint") return "int";
    if (type == "string") return "str";
    if (type == "boolean") return "bool";
    if (v.isNull() || v.isUndefined()) return "NoneType";
    if (type == "object") return val::global("Array").call<bool>("isArray", v) ? "list" : "dict";
    return type;
}

// JavaScript values as the checks of rule_checks.hpp read them.
struct JsValues {
    using Value = val;
    std::optional<double> number(const val& v) {
        if (is_bigint(v)) return bigint_value(v);
        if (!is_number(v)) return std::nullopt;
        return v.as<double>();
    }
    bool is_none(const val& v) { return v.isNull() || v.isUndefined(); }
    bool is_int(const val& v) { return is_whole(v) || is_bigint(v); }
    std::optional<long long> whole(const val& v) {
        if (!is_bigint(v)) return static_cast<long long>(v.as<double>());
        if (!val::global("BigInt").call<val>("asIntN", 64, v).strictlyEquals(v)) return std::nullopt;  // overflow
        return std::stoll(v.call<std::string>("toString"));
    }
    bool is_negative(const val& v) {
        if (is_bigint(v)) return v.call<std::string>("toString").starts_with("-");
        return v.as<double>() < 0;
    }
    std::optional<bool> boolean(const val& v) {
        if (type_name_of(v) != "bool") return std::nullopt;
        return v.as<bool>();
    }
    std::optional<long long> size(const val& v) {
        if (type_name_of(v) != "list") return std::nullopt;
        return static_cast<long long>(v["length"].as<double>());
    }
    val item(const val& sequence, int index) {
        const std::string type = type_name_of(sequence);
        if (type == "list" || type == "str") {
            if (index >= sequence["length"].as<int>())
                throw Raised{"IndexError", type == "list" ? "list index out of range" : "string index out of range"};
            return type == "list" ? sequence[index] : sequence.call<val>("charAt", index);
        }
        if (type == "dict") throw Raised{"TypeError", "dict is not a sequence"};
        throw Raised{"TypeError", "'" + type + "' object does not support indexing"};
    }
    std::string type_name(const val& v) { return type_name_of(v); }
    std::string repr(const val& v) {
        if (is_bigint(v)) return v.call<std::string>("toString");
        const double x = v.as<double>();
        if (is_whole(v)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", x);
            return text;
        }
        return float_repr(x);
    }
    [[noreturn]] void fail(stats::checks::Refusal refusal, const std::string& message) {
        throw Raised{refusal == stats::checks::Refusal::type_error ? "TypeError" : "ValueError", message};
    }
};

constexpr std::array<const char*, 12> keywords = {
    "base_unit", "initial_balance", "goal",       "max_loss", "rules",  "half",
    "switch",    "conservative",    "la_partage", "limits",   "reduce", "spins"};

// A text keyword ("s"): a str without a null character.
std::string text_argument(const val& v, std::size_t position) {
    const std::string type = type_name_of(v);
    if (type != "str")
        throw Raised{"TypeError", "exact() argument " + std::to_string(position + 1) + " must be str, not " +
                                      (type == "NoneType" ? std::string("None") : type)};
    std::string text = v.as<std::string>();
    if (text.find('\0') != std::string::npos) throw Raised{"ValueError", "embedded null character"};
    return text;
}

// The figures as exact's dict holds them: the account figures None where a refusal is reachable,
// the spins None where not asked.
val figures_of(const stats::solver::Setting& setting, const stats::solver::Figures& f) {
    val out = val::object();
    auto account = [&](double value) { return f.refusal_reachable ? val::null() : val(value); };
    out.set("won", f.won);
    out.set("lost", f.lost);
    out.set("tied", f.tied);
    out.set("table_limit", f.table_limit);
    out.set("mean_result", f.mean_result);
    out.set("mean_account_result", account(f.mean_account_result));
    out.set("mean_spins", f.mean_spins);
    out.set("mean_staked", account(f.mean_staked));
    out.set("mean_staked_on_half", account(f.mean_on_half));
    out.set("table_refusal", f.table_refusal);
    out.set("table_refusal_bound", f.table_refusal_bound);
    out.set("refusal_reachable", f.refusal_reachable);
    val finals = val::global("Map").new_();
    for (const auto& [balance, mass] : f.final_balances) finals.call<void>("set", balance, mass);
    out.set("final_balances", finals);
    if (setting.spins) {
        val spins = val::global("Map").new_();
        for (std::size_t k = 0; k < f.spins.size(); ++k)
            if (f.spins[k] > 0) spins.call<void>("set", static_cast<double>(k), f.spins[k]);
        out.set("spins", spins);
        out.set("spins_tail", f.spins_tail);
    } else {
        out.set("spins", val::null());
        out.set("spins_tail", val::null());
    }
    out.set("states", static_cast<double>(f.states));
    return out;
}

val error_of(const std::string& name, const std::string& message) {
    val error = val::object();
    error.set("name", name);
    error.set("message", message);
    val out = val::object();
    out.set("error", error);
    return out;
}

val exact(const val& settings) {
    try {
        const std::string kind = type_name_of(settings);
        if (kind != "dict")
            throw Raised{"TypeError", "quorvane_stats.exact() argument after ** must be a mapping, not " + kind};
        std::vector<val> given;
        std::array<bool, keywords.size()> present{};
        for (std::size_t i = 0; i < keywords.size(); ++i) {
            given.push_back(settings[keywords[i]]);
            present[i] = !given[i].isUndefined() && settings.call<bool>("hasOwnProperty", val(keywords[i]));
        }
        for (std::size_t i = 0; i < 4; ++i)
            if (!present[i])
                throw Raised{"TypeError", std::string("exact() missing required argument '") + keywords[i] + "' (pos " +
                                              std::to_string(i + 1) + ")"};
        const std::string rules = present[4] ? text_argument(given[4], 4) : "configured";
        std::optional<std::string> half;
        if (present[5]) half = text_argument(given[5], 5);
        const val none = val::null();
        const val conservative = present[7] ? given[7] : val(false);
        const val la_partage = present[8] ? given[8] : val(false);
        const val reduce = present[10] ? given[10] : val(true);
        const val spins = present[11] ? given[11] : val(true);
        const val keys = val::global("Object").call<val>("keys", settings);
        for (int i = 0, n = keys["length"].as<int>(); i < n; ++i) {
            const std::string key = keys[i].as<std::string>();
            bool known = false;
            for (const char* keyword : keywords) known |= key == keyword;
            if (!known && !settings[key].isUndefined())
                throw Raised{"TypeError", "'" + key + "' is an invalid keyword argument for exact()"};
        }
        const stats::checks::Given<val> arguments{given[0],
                                                  given[1],
                                                  given[2],
                                                  given[3],
                                                  half ? std::optional<std::string_view>(*half) : std::nullopt,
                                                  present[6] ? given[6] : none,
                                                  conservative,
                                                  la_partage,
                                                  present[9] ? given[9] : none};
        JsValues values;
        stats::solver::Setting setting = stats::checks::exact_setting(values, arguments, rules, reduce);
        setting.spins = stats::checks::flag(values, spins, "spins");
        // One thread: the page's worker is the solver's only thread, stopped by ending the worker.
        const stats::solver::Figures figures =
            stats::solver::solve(setting, [](int, std::atomic<bool>&, const std::function<void()>& work) { work(); });
        return figures_of(setting, figures);
    } catch (const Raised& raised) {
        return error_of(raised.name, raised.message);
    } catch (const stats::solver::Bound& bound) {
        return error_of("StateBoundError", bound.message);
    } catch (const std::bad_alloc&) {
        return error_of("MemoryError", "");
    } catch (const std::exception& error) {
        return error_of("RuntimeError", error.what());
    }
}

}  // namespace
}  // namespace qv::advisor

EMSCRIPTEN_BINDINGS(quorvane) { emscripten::function("exact", &qv::advisor::exact); }
