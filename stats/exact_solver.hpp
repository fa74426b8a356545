// The exact solver of a session's chain (exact_solver.cpp): what it is asked and what it finds.
// It holds no interpreter state, so that it builds on its own (the page's WebAssembly too).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "live_rules.hpp"

namespace qv::stats::solver {

// What the solver is asked.
struct Setting {
    live::Rules rules;
    bool simulator;  // Quorvane_Simulator's rules: no table, the simulator's outcomes
    bool reduce;     // the numbers by class, the half and switch counter out of the state
    double initial_balance, goal, max_loss, first_stake;  // rounded
    bool spins = true;  // the distribution of the spins too (a few times the work of the rest)
    // A bound on the probability of a refusal by the account up to which the chain is solved
    // without the drift in its state, the bound reported instead: the accuracy of the figures
    // (docs/figures.md, "The table"). The tests move it.
    double drift_threshold = 1e-12;
    // Each run's states taken from the shapes that runs from other nodes expanded (the same states
    // at another balance), instead of expanding every state of every run; false expands each run
    // anew, as the check. The tests move it.
    bool shapes = true;
};

struct Figures {
    double won = 0, lost = 0, tied = 0, table_limit = 0;
    double mean_result = 0, mean_account_result = 0, mean_spins = 0, mean_staked = 0, mean_on_half = 0;
    double table_refusal = 0;
    // An upper bound on the probability of a refusal by the account that table_refusal leaves out
    // (the drift not solved, its bound below Setting::drift_threshold); 0 where it counts them all.
    double table_refusal_bound = 0;
    bool refusal_reachable = false;
    std::vector<std::pair<double, double>> final_balances;  // by balance, each above 0
    // The distribution of a session's spins: spins[k] the probability of k spins; spins_tail what
    // it leaves out (more spins than it holds, and what each run's stepping left below 2^-60).
    std::vector<double> spins;
    double spins_tail = 0;
    std::int64_t states = 0;
};

// A chain beyond the solver's bound (or one it cannot converge).
struct Bound {
    std::string message;
};

// Runs `work` on up to `threads` threads and returns once all have returned; whoever watches
// sets `stop` to stop them (`work` then throws Stopped inside, and the runner reports the
// interruption its own way). Exceptions of `work` come out of the call.
using Runner = std::function<void(int threads, std::atomic<bool>& stop, const std::function<void()>& work)>;

// The figures of `setting`; throws Bound.
Figures solve(const Setting& setting, const Runner& run_threads);

}  // namespace qv::stats::solver
