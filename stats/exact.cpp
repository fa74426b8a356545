// quorvane_stats.exact: what a session is worth, computed exactly from the rules, no sampling.
//
// `exact(base_unit, initial_balance, goal, max_loss, *, rules="configured", half="low",
// switch=None, conservative=False, la_partage=False, limits=None, reduce=True, spins=True)` takes
// `configured`'s arguments (or, `rules="simulator"`, plays Quorvane_Simulator's rules) and returns
// a dict: the probabilities "won", "lost", "tied", "table_limit"; "mean_result",
// "mean_account_result", "mean_spins", "mean_staked", "mean_staked_on_half" (the account figures
// None where a refusal is reachable); "table_refusal", "table_refusal_bound" (what it leaves out
// where the account's drift is too rare to solve) and "refusal_reachable"; "final_balances"
// ({balance: probability}); "spins" ({spins: probability}) and "spins_tail" (None both with
// spins=False); "states". docs/figures.md says what each means. A chain beyond the bound raises
// StateBoundError. The solver is exact_solver.cpp.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "arguments.hpp"
#include "exact_solver.hpp"
#include "functions.hpp"
#include "live_rules.hpp"
#include "rule_checks.hpp"
#include "workers.hpp"

namespace qv::stats {
namespace {

[[noreturn]] void raise_bound(const std::string& message) {
    PyErr_SetString(state_bound_error(), message.c_str());
    throw_pending();
}

}  // namespace

Ref exact(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit",    "initial_balance", "goal",   "max_loss", "rules", "half", "switch",
                                     "conservative", "la_partage",      "limits", "reduce",   "spins", nullptr};
    RuleArguments given{};
    const char* rules_name = "configured";
    PyObject *reduce = Py_True, *spins_wanted = Py_True;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|$ssOOOOOO:exact", const_cast<char**>(keywords),
                                     &given.base_unit, &given.initial_balance, &given.goal, &given.max_loss,
                                     &rules_name, &given.half, &given.switch_after, &given.conservative,
                                     &given.la_partage, &given.limits, &reduce, &spins_wanted))
        throw_pending();
    PythonValues values;
    solver::Setting setting = checks::exact_setting(values, given_of(given), rules_name, reduce);
    setting.spins = checks::flag(values, spins_wanted, "spins");
    // The tests' hook: the drift's threshold, lowered to solve the drift where it would be bounded.
    if (const char* threshold = std::getenv("QUORVANE_TEST_DRIFT_THRESHOLD"))
        setting.drift_threshold = std::atof(threshold);
    // And the method: "0" expands every run anew instead of from the shapes, the figures the same.
    if (const char* shapes = std::getenv("QUORVANE_TEST_SHAPES")) setting.shapes = std::string_view(shapes) != "0";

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
    Ref spins = setting.spins ? Ref::steal(PyDict_New()) : Ref::borrow(Py_None);
    for (std::size_t k = 0; k < f.spins.size(); ++k)
        if (f.spins[k] > 0)
            require(
                PyDict_SetItem(spins.get(), integer(static_cast<std::int64_t>(k)).get(), floating(f.spins[k]).get()));
    Ref out = Ref::steal(PyDict_New());
    auto put = [&](const char* name, const Ref& value) { require(PyDict_SetItemString(out.get(), name, value.get())); };
    put("won", floating(f.won));
    put("lost", floating(f.lost));
    put("tied", floating(f.tied));
    put("table_limit", floating(f.table_limit));
    put("mean_result", floating(f.mean_result));
    // Where the table can refuse a chip, the account figures would be those of another table.
    auto account = [&](double value) { return f.refusal_reachable ? Ref::borrow(Py_None) : floating(value); };
    put("mean_account_result", account(f.mean_account_result));
    put("mean_spins", floating(f.mean_spins));
    put("mean_staked", account(f.mean_staked));
    put("mean_staked_on_half", account(f.mean_on_half));
    put("table_refusal", floating(f.table_refusal));
    put("table_refusal_bound", floating(f.table_refusal_bound));
    put("refusal_reachable", boolean(f.refusal_reachable));
    put("final_balances", finals);
    put("spins", spins);
    put("spins_tail", setting.spins ? floating(f.spins_tail) : Ref::borrow(Py_None));
    put("states", integer(f.states));
    return out;
}

}  // namespace qv::stats
