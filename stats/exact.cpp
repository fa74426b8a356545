// quorvane_stats.exact: what a session is worth, computed exactly from the rules, no sampling.
//
// `exact(base_unit, initial_balance, goal, max_loss, *, rules="configured", half="low",
// switch=None, conservative=False, la_partage=False, limits=None, reduce=True)` takes
// `configured`'s arguments (or, `rules="simulator"`, plays Quorvane_Simulator's rules) and returns
// a dict: the probabilities "won", "lost", "tied", "table_limit"; "mean_result",
// "mean_account_result", "mean_spins", "mean_staked", "mean_staked_on_half"; "table_refusal" and
// "refusal_reachable"; "final_balances" ({balance: probability}); "states". docs/figures.md says
// what each means. A chain beyond the bound raises StateBoundError. The solver is exact_solver.cpp.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "arguments.hpp"
#include "exact_solver.hpp"
#include "functions.hpp"
#include "live_rules.hpp"
#include "workers.hpp"

namespace qv::stats {
namespace {

[[noreturn]] void raise_bound(const std::string& message) {
    PyErr_SetString(state_bound_error(), message.c_str());
    throw_pending();
}

}  // namespace

Ref exact(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal",       "max_loss", "rules",  "half",
                                     "switch",    "conservative",    "la_partage", "limits",   "reduce", nullptr};
    RuleArguments given{};
    const char* rules_name = "configured";
    const char* half = nullptr;  // not given
    PyObject* reduce = Py_True;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|$ssOOOOO:exact", const_cast<char**>(keywords),
                                     &given.base_unit, &given.initial_balance, &given.goal, &given.max_loss,
                                     &rules_name, &half, &given.switch_after, &given.conservative, &given.la_partage,
                                     &given.limits, &reduce))
        throw_pending();
    const std::string_view rules_text(rules_name);
    if (rules_text != "configured" && rules_text != "simulator")
        raise(PyExc_ValueError, "rules must be 'configured' or 'simulator'");
    solver::Setting setting{};
    setting.simulator = rules_text == "simulator";
    setting.reduce = flag(reduce, "reduce");
    if (setting.simulator) {
        // The simulator's own rules: the high half (which may be named), no switch, mode or table.
        if ((half != nullptr && std::string_view(half) != "high") || given.switch_after != Py_None ||
            flag(given.conservative, "conservative") || flag(given.la_partage, "la_partage") || given.limits != Py_None)
            raise(PyExc_ValueError,
                  "rules='simulator' plays the simulator's own rules: the high half, no switch, conservative, "
                  "la_partage or limits");
        given.half = "high";
        setting.rules = checked_rules(given);
    } else {
        if (half != nullptr) given.half = half;
        setting.rules = checked_rules(given);
        if (setting.reduce) {  // the same figures for either half and any switch
            setting.rules.low = true;
            setting.rules.switch_ = -1;
        }
    }
    setting.initial_balance = live::r2(setting.rules.initial_balance);
    setting.goal = live::r2(setting.rules.goal);
    setting.max_loss = live::r2(setting.rules.max_loss);
    setting.first_stake = live::r2(setting.rules.base_unit);

    solver::Figures f;
    try {
        f = solver::solve(setting, [](int threads, std::atomic<bool>& stop, const std::function<void()>& work) {
            run_watched(threads, stop, work);
        });
    } catch (const solver::Bound& bound) {
        raise_bound(bound.message);
    }

    Ref finals = Ref::steal(PyDict_New());
    for (const auto& [balance, mass] : f.final_balances)
        require(PyDict_SetItem(finals.get(), floating(balance).get(), floating(mass).get()));
    Ref out = Ref::steal(PyDict_New());
    auto put = [&](const char* name, const Ref& value) { require(PyDict_SetItemString(out.get(), name, value.get())); };
    put("won", floating(f.won));
    put("lost", floating(f.lost));
    put("tied", floating(f.tied));
    put("table_limit", floating(f.table_limit));
    put("mean_result", floating(f.mean_result));
    put("mean_account_result", floating(f.mean_account_result));
    put("mean_spins", floating(f.mean_spins));
    put("mean_staked", floating(f.mean_staked));
    put("mean_staked_on_half", floating(f.mean_on_half));
    put("table_refusal", floating(f.table_refusal));
    put("refusal_reachable", boolean(f.refusal_reachable));
    put("final_balances", finals);
    put("states", integer(f.states));
    return out;
}

}  // namespace qv::stats
