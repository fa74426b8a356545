// quorvane_stats: many sessions at once, for the demo's report: the simulator's rules, and the
// live session's rules as configured (live_rules.hpp, played in whole hundredths by
// cents_rules.hpp).
//
// `sessions(base_unit, initial_balance, goal, max_loss, count, seed, threads=0)` plays `count`
// sessions of the same session template as `Quorvane.Quorvane_Simulator` (ladder.hpp) on plain
// numbers and returns four arrays, one entry per session: the outcome (`array('b')`: 1 the goal
// was reached, 0 the loss limit stopped it, -1 neither), the final balance (`array('d')`) and
// the number of spins (`array('q')`) and the total staked over the session (`array('d')`).
//
// `configured(base_unit, initial_balance, goal, max_loss, count, seed, *, half="low",
// switch=None, conservative=False, la_partage=False, limits=None, threads=0)` plays `count`
// sessions of the live session's rules (`switch` None: never; `limits`: the table's six limits
// as `max_bets` reports them, None: no limit) and returns seven arrays: the outcome (1 "Won",
// 0 "Lost", -1 "Tied", -2 "Table Limit"), the strategy's final balance, the settled spins, the
// total the table took, the table's account at the end, 1 where the table refused a chip, and
// the part of the total staked on the half (even money).
//
// Session i draws from a generator of its own, MT19937 seeded as the host's
// `random.seed((seed << 32) + i)` seeds it, and takes `randint(0, 36)` from it exactly as the
// host does. So a session's result depends only on the seed and its index: the same for any
// number of threads, and reproducible in Python with `random.seed` and the transcription; a configured session takes
// its numbers as the simulated table seeded with (seed << 32) + i spins them. The generators of 64
// sessions are seeded side by side where the processor has the vectors for it (lanes.hpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "arguments.hpp"
#include "cents_rules.hpp"
#include "columns.hpp"
#include "functions.hpp"
#include "ladder.hpp"
#include "lanes.hpp"
#include "live_rules.hpp"
#include "mt19937.hpp"
#include "seeding.hpp"
#include "workers.hpp"

namespace qv::stats {
namespace {

static_assert(block_sessions == lanes, "a worker seeds the sessions of a block together");

// QUORVANE_STATS_REFERENCE=1 (read at load): the reference road, each session's generator seeded
// and drawn word by word on its own and the configured rules on doubles (live::play), for the
// tests and the benchmark. Otherwise sessions are seeded side by side where the processor has
// 256-bit vectors, drawn 64 words at a time, and the configured rules play in whole hundredths.
const bool reference_road = scan::environment("QUORVANE_STATS_REFERENCE") == "1";

// The key of session `index`'s generator: `random.seed((seed << 32) + index)`.
std::uint64_t session_key(std::uint64_t seed, std::int64_t index) {
    return (seed << 32) + static_cast<std::uint64_t>(index);
}

// A worker's generators: those of the block of sessions it plays, and the draws of one session.
class Generators {
public:
    explicit Generators(std::uint64_t seed)
        : seed_(seed), lanes_(in_lanes(scan::best) ? std::make_unique<Lanes>() : nullptr), draws_(scan::best) {}

    void start_block(std::int64_t first) {
        first_ = first;
        if (lanes_) lanes_->seed(session_key(seed_, first), scan::best);
    }
    SessionDraws& session(std::int64_t index) {
        if (lanes_)
            draws_.start(*lanes_, static_cast<int>(index - first_));
        else
            draws_.start(session_key(seed_, index));
        return draws_;
    }

private:
    std::uint64_t seed_;
    std::int64_t first_ = 0;
    std::unique_ptr<Lanes> lanes_;
    SessionDraws draws_;
};

// A session's draws, counting its spins. Every 2^16 spins it looks whether the sessions were
// stopped: one session may last very long.
template <class Draws>
struct Stoppable {
    const std::atomic<bool>& stop;
    Draws& draws;
    std::int64_t spins = 0;
    QV_ALWAYS_INLINE int operator()() {
        ++spins;
        if ((spins & 0xffff) == 0) look_for_stop();
        return draws();
    }
    void look_for_stop() const {
        if (stop.load(std::memory_order_relaxed)) throw Stopped{};
    }
};

// Plays sessions 0 to count - 1 on `threads` threads: `one(i, spin)` for each, `spin()` giving
// `randint(0, 36)` of session i's own generator, seeded as `random.seed((seed << 32) + i)`.
template <class One>
void play_sessions(std::int64_t count, int threads, std::uint64_t seed, const One& one) {
    if (reference_road) {
        play_all(count, threads, [&](std::int64_t i, const std::atomic<bool>& stop) {
            mt19937::OwnWheel wheel(seeded_state(session_key(seed, i)), mt19937::words);
            Stoppable<mt19937::OwnWheel> spin{stop, wheel};
            one(i, spin);
        });
        return;
    }
    play_blocks(count, threads, [&] {
        return [&, generators = std::make_unique<Generators>(seed)](std::int64_t first, std::int64_t end,
                                                                    const std::atomic<bool>& stop) {
            generators->start_block(first);
            for (std::int64_t i = first; i < end; ++i) {
                Stoppable<SessionDraws> spin{stop, generators->session(i)};
                one(i, spin);
            }
        };
    });
}

// The ladder of the session, remembering the stake it gave last: the stake that each spin plays
// (a session takes a new stake from the ladder only when it changes).
struct RememberingLadder {
    Ladder<double> rule;
    mutable Cents last{0};

    Cents first_stake() const { return last = rule.first_stake(); }
    Cents stake(long long level) const { return last = rule.stake(level); }
    template <class Num>
    auto half_credit(long long level, const Split& split, const Num& bet_amount) const {
        return rule.half_credit(level, split, bet_amount);
    }
    template <class Num>
    auto corner_credit(long long level, long long times, const Split& split, const Num& bet_amount) const {
        return rule.corner_credit(level, times, split, bet_amount);
    }
};

// The spins of the simulator's session, counting the cents staked on them.
template <class Spin>
struct CountingSpin {
    const RememberingLadder& ladder;
    Spin& spin;
    std::int64_t staked = 0;
    int operator()() {
        staked += ladder.last.n;
        return spin();
    }
};

template <class Spin>
void play(const Amounts& amounts, std::int64_t index, Spin& spin, Results& results) {
    const RememberingLadder ladder{Ladder<double>{amounts.base_unit}};
    CountingSpin<Spin> counting{ladder, spin};
    const auto end = play_session_to_end(ladder, amounts.initial_balance, amounts.goal, amounts.max_loss, counting);
    results.outcomes[index] = end.outcome == Outcome::yes ? 1 : end.outcome == Outcome::no ? 0 : -1;
    results.balances[index] = end.balance.value();
    results.spins[index] = spin.spins;
    results.staked[index] = Cents{counting.staked}.value();
}

void record(const live::End& end, std::int64_t index, Results& results, TableResults& table) {
    results.outcomes[index] = static_cast<std::int8_t>(end.outcome);
    results.balances[index] = end.balance;
    results.spins[index] = end.spins;
    results.staked[index] = Cents{end.staked_cents}.value();
    table.accounts[index] = Cents{end.account_cents}.value();
    table.refused[index] = end.refused ? 1 : 0;
    table.on_half[index] = Cents{end.half_cents}.value();
}

}  // namespace

Ref sessions(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", "count",
                                     "seed",      "threads",         nullptr};
    PyObject *base_unit, *initial_balance, *goal, *max_loss;
    long long count = 0, seed = 0;
    int threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO&O&|O&:sessions", const_cast<char**>(keywords), &base_unit,
                                     &initial_balance, &goal, &max_loss, count_argument, &count, seed_argument, &seed,
                                     threads_argument, &threads))
        throw_pending();
    const Amounts amounts{positive_amount(base_unit, "base_unit"), positive_amount(initial_balance, "initial_balance"),
                          positive_amount(goal, "goal"), positive_amount(max_loss, "max_loss")};
    threads = checked_run(count, seed, threads);

    Results results(count);
    play_sessions(count, threads, static_cast<std::uint64_t>(seed),
                  [&](std::int64_t i, auto& spin) { play(amounts, i, spin, results); });
    return Ref::steal(PyTuple_Pack(4, results.outcomes.take().get(), results.balances.take().get(),
                                   results.spins.take().get(), results.staked.take().get()));
}

Ref configured(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal",         "max_loss",   "count",  "seed",
                                     "half",      "switch",          "conservative", "la_partage", "limits", "threads",
                                     nullptr};
    RuleArguments given{};
    long long count = 0, seed = 0;
    int threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO&O&|$sOOOOO&:configured", const_cast<char**>(keywords),
                                     &given.base_unit, &given.initial_balance, &given.goal, &given.max_loss,
                                     count_argument, &count, seed_argument, &seed, &given.half, &given.switch_after,
                                     &given.conservative, &given.la_partage, &given.limits, threads_argument, &threads))
        throw_pending();
    const live::Rules rules = checked_rules(given);
    threads = checked_run(count, seed, threads);

    const auto cents_rules = std::make_unique<const CentsRules>(rules);
    Results results(count);
    TableResults table(count);
    play_sessions(count, threads, static_cast<std::uint64_t>(seed), [&](std::int64_t i, auto& spin) {
        record(reference_road ? live::play(rules, spin) : cents_rules->play(spin), i, results, table);
    });
    return Ref::steal(PyTuple_Pack(7, results.outcomes.take().get(), results.balances.take().get(),
                                   results.spins.take().get(), results.staked.take().get(), table.accounts.take().get(),
                                   table.refused.take().get(), table.on_half.take().get()));
}

// `draws(spins, seed, threads=0)`: for each session i, the first spins[i] numbers of its
// generator and nothing else, summed (the floor under the sessions' cost: the same draws, no
// rules).
Ref draws(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"spins", "seed", "threads", nullptr};
    PyObject* spins_object;
    long long seed = 0;
    int threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO&|O&:draws", const_cast<char**>(keywords), &spins_object,
                                     seed_argument, &seed, threads_argument, &threads))
        throw_pending();
    Py_buffer view{};
    require(PyObject_GetBuffer(spins_object, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    if (view.itemsize != 8 || view.format == nullptr || std::string_view(view.format) != "q")
        raise(PyExc_TypeError, "spins must be an array('q') of spins, as sessions() returns them");
    const auto* spins = static_cast<const std::int64_t*>(view.buf);
    const std::int64_t count = view.len / 8;
    threads = checked_run(count, seed, threads);
    std::atomic<std::int64_t> total{0};
    play_sessions(count, threads, static_cast<std::uint64_t>(seed), [&](std::int64_t i, auto& spin) {
        std::int64_t sum = 0;
        for (std::int64_t n = 0; n < spins[i]; ++n) sum += spin();
        total.fetch_add(sum, std::memory_order_relaxed);
    });
    return Ref::steal(PyLong_FromLongLong(total.load()));
}

}  // namespace qv::stats
