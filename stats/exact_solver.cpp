// The exact solver behind quorvane_stats.exact: what a session is worth, computed exactly from
// the rules, no sampling. It uses no interpreter: exact.cpp is its binding.
//
// `exact(base_unit, initial_balance, goal, max_loss, *, rules="configured", half="low",
// switch=None, conservative=False, la_partage=False, limits=None, reduce=True, spins=True)` takes
// `configured`'s arguments (or, `rules="simulator"`, plays Quorvane_Simulator's rules) and returns
// a dict: the probabilities "won", "lost", "tied", "table_limit"; "mean_result",
// "mean_account_result", "mean_spins", "mean_staked", "mean_staked_on_half"; "table_refusal",
// "table_refusal_bound" and "refusal_reachable"; "final_balances" ({balance: probability});
// "spins" ({spins: probability}) and "spins_tail"; "states". docs/figures.md says what each means.
// A chain beyond the bound raises StateBoundError.
//
// A session is an absorbing Markov chain: each spin's number is uniform over 0 to 36 and the
// rules (live_rules.hpp) take the session from one state to the next, every amount the very
// double the rules compute. The numbers are grouped into classes that the rules treat alike for
// the state (the half and its corners, zero, the other half), each weighing its count / 37.
//
// The session is cut at its visits to level 1, where balance == last_balance (a node). From a
// node, a run goes on until the next visit to level 1 (an exit, another node or the same) or the
// end; a run's states keep last_balance, so each run is a chain of its own, solved from its node
// with unit mass on the worker threads: its exits, its ends, its expected spins and stakes, and
// (stepped in time) the mass that reaches each exit and end after each number of spins. The
// nodes then form a small chain of their own, solved last, and stepped in spins for the
// distribution of a session's spins. Both are solved the same way
// (chain.hpp): components in order, a single state with a loop onto itself in one step, a larger
// component (the "Conservative" rule's, or nodes whose last balance can fall) in sweeps.
//
// By the wheel's symmetry (the corners of "low" mirror those of "high" level by level, and zero
// is outside both), the half played and its switch do not change what a session is worth: the
// chain is solved with the low half and no switch (`reduce=True`). `reduce=False` keeps the half
// and the switch counter in the state and plays each of the 37 numbers on its own: the check.
//
// The table: each spin's chips are checked against the table's limits and its account (the
// chips it took and paid, which can drift from the strategy's balance by cents: the la partage
// refund and the split of a stake round on their own). The first refusal of a session is found
// exactly: `table_refusal` is its probability, and `refusal_reachable` says whether any reachable
// spin can be refused, even where that probability is too small for a double. Where a refusal
// by the account is rarer than the figures' accuracy (drift_refusal_bound), the drift is left
// out and `table_refusal_bound` bounds what that leaves out. The account figures are those of a
// table that takes every chip: the native model's where nothing is refused (see
// docs/figures.md).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "chain.hpp"
#include "exact_solver.hpp"
#include "ladder.hpp"
#include "live_rules.hpp"
#include "stopped.hpp"

namespace qv::stats::solver {
namespace {

// The largest chain solved: states in all (the time it takes, a few seconds on two cores), 2^25
// without the spins and 2^23 with them (their distribution costs 2 to 20 times the rest), and
// states in one run (the memory each thread holds at once, about 150 bytes a state).
constexpr int state_bound_power(const Setting& setting) { return setting.spins ? 23 : 25; }
std::int64_t state_bound(const Setting& setting) { return std::int64_t{1} << state_bound_power(setting); }
Bound states_past_bound(const Setting& setting, const char* how) {
    return Bound{"more than 2**" + std::to_string(state_bound_power(setting)) + " states" + how +
                 ": beyond the solver's bound"};
}
constexpr std::int32_t run_bound = std::int32_t{1} << 19;
constexpr int most_threads = 4;
// And the work it takes: checkpoints, one every few thousand steps (checkpoint() below); the
// largest setting at 100/10/50 (base unit 0.1, la partage, "Conservative") takes about 12000,
// French Roulette's base unit 0.5 at 1000/100/500 about 150000 without the spins. Without them
// the count starts below 0 (work_start), the bound 2^18 checkpoints away.
constexpr std::int64_t work_bound = std::int64_t{1} << 15;
std::int64_t work_start(const Setting& setting) { return setting.spins ? 0 : work_bound - (std::int64_t{1} << 18); }
// The chain's states, estimated before the work from the first run (from the session's start),
// once it is searched: its states times its exits. Over the settings measured (base units 0.02 to
// 5, amounts 100/10/50 to 1000/100/500, each mode, with and without la partage) the states solved
// were 0.21 to 4 times that product (0.31 to 1.26 with the "Conservative" rule), so a product 8
// times the bound is a chain past it, refused in the time of one run's search instead of after
// seconds of work; below that, the bound decides as the runs are solved. The search checks the
// product as it goes, of the states it expanded and the exits it found, which only grow: past the
// bound, it stops there.
constexpr double least_share = 1.0 / 8;

// The ring of the spins to come (spins_of below): doubles, 256 MiB at most.
constexpr std::size_t ring_bound = std::size_t{1} << 25;

// Called every few thousand steps of work (states expanded, searched, swept): stops at an
// interruption, and beyond the bound of work.
void checkpoint(const std::atomic<bool>& stop, std::atomic<std::int64_t>& work) {
    if (stop.load(std::memory_order_relaxed)) throw Stopped{};
    if (work.fetch_add(1, std::memory_order_relaxed) >= work_bound)
        throw Bound{"more steps of work than the solver's bound"};
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finalizer
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Sums without losing the small terms (Neumaier).
struct Sum {
    double sum = 0, carry = 0;
    void add(double x) {
        const double t = sum + x;
        carry += std::abs(sum) >= std::abs(x) ? (sum - t) + x : (x - t) + sum;
        sum = t;
    }
    double value() const { return sum + carry; }
};

// A node: level 1 with balance == last_balance, the half played (switch counter 0); and where
// the account's drift is in the state, the drift.
struct NodeKey {
    std::uint64_t balance;
    bool low;
    std::int32_t drift = 0;
    bool operator==(const NodeKey&) const = default;
};
struct NodeHash {
    std::size_t operator()(const NodeKey& k) const {
        return mix((k.balance * 2 + k.low) ^ mix(static_cast<std::uint32_t>(k.drift)));
    }
};

// A state of a run (its last balance is the node's): the balance and stake as bits, the level,
// `side`: the half (bit 0), the switch counter (bits 1 to 29), a drift out of range (bit 30), an
// exit (bit 31); and where it is in the state, the account's drift (its cents less the balance's).
struct Key {
    std::uint64_t balance, bet;
    std::int32_t level;
    std::uint32_t side;
    std::int32_t drift = 0;
    bool operator==(const Key&) const = default;
};
constexpr std::uint32_t exit_side = 1u << 31, astray_side = 1u << 30, flags = exit_side | astray_side;

std::uint64_t hash_of(const Key& k) {
    return mix(k.balance * 0x9e3779b97f4a7c15ULL ^ k.bet * 0xc2b2ae3d27d4eb4fULL ^
               (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.level)) << 32 | k.side) ^
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.drift)) << 17);
}

inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Where the drift is in the state, how far it may move within one run; beyond, the mass is
// counted as out of range.
constexpr std::int32_t drift_window = 64;

// Numbers that the rules treat alike in a state: one of them, and how many.
struct Class {
    int number;
    int count;
};

// The classes by half (0 "low", 1 "high") and level (1 to 3: 0; 4, 5, 6+: 1 to 3). Zero stands
// apart only at a la partage table; elsewhere it loses as the other half does.
struct Classes {
    Class of[2][4][5];
    int size[2][4];
};

Classes number_classes(bool la_partage) {
    Classes classes{};
    constexpr std::uint64_t halves[2] = {((std::uint64_t{1} << 18) - 1) << 1, ((std::uint64_t{1} << 18) - 1) << 19};
    for (int half = 0; half < 2; ++half) {
        for (int index = 0; index < 4; ++index) {
            int n = 0;
            auto add = [&](std::uint64_t set) {
                if (set != 0) classes.of[half][index][n++] = Class{std::countr_zero(set), std::popcount(set)};
            };
            const live::Coverage none{0, 0};
            const live::Coverage& cover = index > 0 ? live::coverage[half][index - 1] : none;
            add(cover.single);
            add(cover.twice);
            add(halves[half] & ~cover.single & ~cover.twice);
            if (la_partage) {
                add(1);  // zero
                add(halves[1 - half]);
            } else {
                classes.of[half][index][n++] = Class{std::countr_zero(halves[1 - half]), 19};
            }
            classes.size[half][index] = n;
        }
    }
    return classes;
}

struct End {
    double balance;
    live::Outcome outcome;
    double mass;
};

// A run solved with unit mass from its node.
struct RunResult {
    std::vector<NodeKey> exits;
    std::vector<double> exit_mass;         // reaching each exit
    std::vector<double> clean_exit_mass;   // reaching it with no refusal on the way
    std::vector<std::int64_t> exit_drift;  // the least drift of the account on the way
    std::vector<End> ends;
    double spins = 0, staked = 0, on_half = 0, drift = 0;
    double final_cents = 0;           // the final balance's cents less the start's (no cancellation at large balances)
    double refusal = 0;               // a first refusal within the run
    bool limit_refusal = false;       // a reachable spin over a table limit
    bool zero_drift_refusal = false;  // a reachable spin beyond the account, were it the balance
    bool drift_seen = false;          // a spin after which the account and the balance differ
    // For the bound of a refusal by the account: the least margin of the account over a spin's
    // chips (balance less chips, in cents, were the account the balance), the largest move of the
    // drift in a spin, and the most numbers of a spin that move it.
    std::int64_t margin = std::numeric_limits<std::int64_t>::max();
    std::int64_t most_drift = 0;
    int drifting_numbers = 0;
    // An entry drift below which the account refuses a spin of the run: `chain::unbounded` where
    // it never does, `chain::unreached` where it can whatever the entry drift.
    std::int64_t threshold = chain::unbounded;
    std::int64_t states = 0;
    // The spins: the mass that reaches an exit (`to`, its index in `exits`) or an end (`to` -1)
    // after `first`, `first` + 1, ... spins is spread_mass[begin, end); `untimed` is what the
    // stepping left (the mass still going, and the thin ends of the spreads).
    struct Spread {
        std::int32_t to, first;
        std::uint32_t begin, end;
    };
    std::vector<Spread> spreads;
    std::vector<double> spread_mass;
    double untimed = 0;
};

// A run's mass that meets no refusal, the account's drift in the state.
struct CleanRun {
    std::vector<NodeKey> exits;
    std::vector<double> exit_mass;
    double refusal = 0, astray = 0;
    std::int64_t states = 0;
};

// A state of a run relative to its node: its balance's whole cents below the node's (`deficit`),
// the la partage refund added to them unrounded (cents; 0 where none), the stake as bits, the
// level and `side` as in Key. The drift is not in it: the shapes serve the runs that leave it out.
struct ShapeKey {
    std::int64_t deficit, refund;
    std::uint64_t bet;
    std::int32_t level;
    std::uint32_t side;
    bool operator==(const ShapeKey&) const = default;
};
struct ShapeHash {
    std::size_t operator()(const ShapeKey& k) const {
        return mix(static_cast<std::uint64_t>(k.deficit) * 0x9e3779b97f4a7c15ULL ^ k.bet * 0xc2b2ae3d27d4eb4fULL ^
                   (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.level)) << 32 | k.side) ^
                   static_cast<std::uint64_t>(k.refund) << 40);
    }
};

// The double of `c` cents: what round(x, 2) gives for an x of c cents.
double of_cents(std::int64_t c) { return static_cast<double>(c) / 100.0; }

// count / 37 for the counts of a class.
constexpr auto in_37 = [] {
    std::array<double, 38> table{};
    for (int count = 0; count <= 37; ++count) table[count] = count / 37.0;
    return table;
}();

// The chain of one run, with the search's graph interface (chain.hpp).
class Run {
public:
    // `stepped`: each run stepped in time too, for the distribution of the spins.
    Run(const Setting& setting, std::atomic<std::int64_t>& work, bool stepped = false)
        : setting_(setting), rules_(setting.rules), classes_(number_classes(setting.rules.la_partage)), work_(work),
          stepped_(stepped), shapes_allowed_(setting.shapes && shapes_hold(setting)),
          floor_cents_(live::cents(setting.initial_balance) - live::cents(setting.max_loss)),
          goal_cents_(live::cents(setting.initial_balance) + live::cents(setting.goal)) {}

    std::int32_t count() const { return static_cast<std::int32_t>(keys_.size()); }
    std::uint32_t first(std::int32_t v) const { return first_[v]; }
    std::uint32_t last(std::int32_t v) const { return last_[v]; }
    std::int32_t target(std::uint32_t e) const { return edges_[e].to; }
    double probability(std::uint32_t e) const { return in_37[edges_[e].count]; }
    std::int64_t weight(std::uint32_t e) const { return edges_[e].drift; }
    void expand(std::int32_t v);

    RunResult solve(const NodeKey& node, const std::atomic<bool>& stop, bool first);
    CleanRun solve_clean(const NodeKey& node, const std::atomic<bool>& stop);

private:
    enum Kind : std::uint8_t { going = 0, end = 1, exit = 2, astray = 3 };
    enum Refusal : std::uint8_t { by_limits = 1, by_account = 2 };
    struct Edge {
        std::int32_t to;
        std::int16_t drift;  // the account's move less the balance's, the chips taken
        std::uint8_t count;
    };

    std::int32_t add(const Key& key, std::uint64_t hash);
    static bool shapes_hold(const Setting& setting);
    std::int32_t shape_id(const ShapeKey& key);
    std::int32_t add_shape(std::int32_t g);
    void expand_shaped(std::int32_t v);
    void expand_shape(std::int32_t g, const Key& key);
    live::Session session_of(const Key& key) const;
    live::Outcome outcome_of(const live::Session& s) const;
    void start(const NodeKey& node, const std::atomic<bool>& stop, bool tracking, bool estimating = false);
    void estimate(double others, double exits) const {
        if (least_share * others * exits > static_cast<double>(state_bound(setting_)))
            throw states_past_bound(setting_, " estimated from the first run");
    }
    void check() const { checkpoint(*stop_, work_); }
    std::int64_t drift_of(const live::Chips& slip, int number, std::int64_t moved) const;
    std::uint32_t side_after(const live::Session& next) const;
    // Calls follow(number, count) for a number of each class of the state (each number where
    // the chain is not reduced).
    template <class Follow>
    void each_class(const live::Session& s, const Follow& follow) const {
        if (setting_.reduce) {
            const int index = s.level <= 3 ? 0 : s.level == 4 ? 1 : s.level == 5 ? 2 : 3;
            const int half = s.low ? 0 : 1;
            for (int c = 0; c < classes_.size[half][index]; ++c)
                follow(classes_.of[half][index][c].number, classes_.of[half][index][c].count);
        } else {
            for (int number = 0; number <= 36; ++number) follow(number, 1);
        }
    }
    void step_in_time(double scale, RunResult& r);
    void add_end(std::vector<End>& ends, const End& end);

    const Setting& setting_;
    const live::Rules& rules_;
    const Classes classes_;
    std::atomic<std::int64_t>& work_;
    const bool stepped_;
    const std::atomic<bool>* stop_ = nullptr;
    double last_balance_ = 0;

    std::vector<Key> keys_;
    std::vector<std::uint8_t> kind_, refused_;
    std::vector<std::uint32_t> first_, last_;
    std::vector<std::int64_t> staked_, on_half_, drift_sum_, shortfall_;
    std::vector<Edge> edges_;
    // Open addressing: a state's index + 1 (low half), its hash's high half; 0 empty.
    std::vector<std::uint64_t> slots_;
    // What depends on the stake alone (level, stake, half), by the stake's bits, for every run.
    struct Stake {
        std::uint64_t bet = 0;
        std::int32_t level = 0;
        bool low = false;
        bool within_corner_maximum = false;
        live::Chips slip{};
    };
    std::array<Stake, 256> stakes_{};
    std::uint32_t expanded_ = 0;
    // The first run's estimate as it is searched: the exits added and the other states expanded.
    bool estimating_ = false;
    double exits_added_ = 0, others_expanded_ = 0;
    bool drift_seen_ = false;
    bool tracking_ = false;  // the drift in the state, refused spins absorbing
    std::int32_t root_drift_ = 0;

    chain::Components components_;
    std::vector<std::int32_t> scratch_;
    std::vector<double> mass_;
    std::vector<std::int64_t> least_;
    std::vector<double> now_, next_;
    std::vector<std::int32_t> frontier_, upcoming_, exit_index_;
    // The run's ends by balance and outcome (open addressing: an index into its ends, -1 empty).
    std::vector<std::int32_t> end_slots_;

    // The shapes: the states of the runs relative to their node, each expanded once for every
    // run (docs/figures.md, "The method"). A shape's edges lead to shapes; `stamp` and `local` say
    // whether the run being searched holds it yet, and as which state.
    struct Shape {
        ShapeKey key;
        bool expanded = false, within_corner_maximum = false, within_limits = true, drifts = false;
        std::int64_t bet_cents = 0, total = 0, half = 0, staked = 0, drift_sum = 0;
        std::uint32_t first = 0, last = 0;
    };
    struct ShapeEdge {
        std::int32_t to;
        std::int16_t drift;
        std::uint8_t count;
    };
    const bool shapes_allowed_;
    bool shaped_ = false;  // the run being searched is taken from the shapes
    std::uint32_t stamp_ = 0;
    std::int64_t node_cents_ = 0;
    std::int64_t floor_cents_ = 0, goal_cents_ = 0;  // the loss limit's balance and the goal's, in cents
    std::vector<Shape> shapes_;
    struct Held {
        std::uint32_t stamp = 0;  // the run that holds it
        std::int32_t local = -1;  // as which state
    };
    std::vector<Held> held_;             // by shape, side by side: looked up at every edge
    std::vector<std::int32_t> aliases_;  // by shape with a refund: the shape of its whole cents, or -1
    std::vector<ShapeEdge> shape_edges_;
    std::unordered_map<ShapeKey, std::int32_t, ShapeHash> shape_ids_;
    std::vector<std::int32_t> shape_of_;  // each state's shape
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return hash_of(k); }
    };
    std::unordered_map<Key, std::int32_t, KeyHash> refunded_;  // the run's states off whole cents
};

std::int32_t Run::add(const Key& key, std::uint64_t hash) {
    std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash & 0xffffffff00000000ULL;
    std::size_t h = hash & mask;
    for (;; h = (h + 1) & mask) {
        const std::uint64_t slot = slots_[h];
        if (slot == 0) break;
        if ((slot & 0xffffffff00000000ULL) == tag && keys_[(slot & 0xffffffff) - 1] == key)
            return static_cast<std::int32_t>((slot & 0xffffffff) - 1);
    }
    if (count() >= run_bound)
        throw Bound{"more than 2**19 states between two visits to level 1: beyond the solver's bound"};
    const std::int32_t v = count();
    exits_added_ += (key.side & exit_side) != 0;
    keys_.push_back(key);
    kind_.push_back(going);
    refused_.push_back(0);
    first_.push_back(0);
    last_.push_back(0);
    for (auto* column : {&staked_, &on_half_, &drift_sum_, &shortfall_}) column->push_back(0);
    slots_[h] = tag | static_cast<std::uint32_t>(v + 1);
    if (static_cast<std::size_t>(count()) * 2 > slots_.size()) {  // at most half full
        slots_.assign(slots_.size() * 2, 0);
        mask = slots_.size() - 1;
        for (std::int32_t i = 0; i < count(); ++i) {
            const std::uint64_t rehash = hash_of(keys_[i]);
            std::size_t g = rehash & mask;
            while (slots_[g] != 0) g = (g + 1) & mask;
            slots_[g] = (rehash & 0xffffffff00000000ULL) | static_cast<std::uint32_t>(i + 1);
        }
    }
    return v;
}

// A run's states are the same at every balance but for their ends, up to a shift in whole cents:
// every amount the rules compute from a balance of whole cents either is rounded to cents, off
// every half cent by 1/26 cent at least (the stakes' splits by 5, 9 and 13), so that the shift
// does not move its rounding, or is the la partage refund, added to whole cents unrounded (kept
// apart in the shape, its double built again at each balance as the rules build it). The ends,
// where the loss limit or the goal is met, are tested in cents and, at an exact tie, on the
// doubles. Amounts below 2^40 cents keep the doubles' error far below 1/26 cent. A balance of 0
// cents can be either zero, 0.0 or -0.0, as the roundings before it leave it: with the loss
// limit above 0, no balance of a session gets there (a spin goes on only where the balance less
// the stake is at the limit or above).
bool Run::shapes_hold(const Setting& setting) {
    const double most = 0x1p40 / 100;
    return std::abs(setting.initial_balance) < most && std::abs(setting.goal) < most &&
           std::abs(setting.max_loss) < most && std::abs(setting.first_stake) < most &&
           live::cents(setting.initial_balance) - live::cents(setting.max_loss) >= 1;
}

std::int32_t Run::shape_id(const ShapeKey& key) {
    const auto [at, added] = shape_ids_.try_emplace(key, static_cast<std::int32_t>(shapes_.size()));
    if (!added) return at->second;
    Shape shape;
    shape.key = key;
    if ((key.side & flags) == 0) {
        const live::Session s{
            setting_.initial_balance, setting_.goal, setting_.max_loss, (key.side & 1) != 0, key.level, 0, 0, 0,
            from_bits(key.bet)};
        const live::Chips slip = live::chips(s);
        shape.within_corner_maximum = live::within_corner_maximum(rules_, s.bet_amount);
        shape.within_limits =
            slip.corner_cents <= rules_.corner_limit_cents && slip.half_cents <= rules_.even_limit_cents;
        shape.bet_cents = round2_hundredths(s.bet_amount);
        shape.total = slip.total();
        shape.half = slip.half_cents;
        shape.staked = setting_.simulator ? live::cents(s.bet_amount) : slip.total();
    }
    shapes_.push_back(shape);
    held_.emplace_back();
    aliases_.push_back(-1);
    return at->second;
}

// The state of shape g in the run being searched, added where the run does not hold it yet.
// Shapes whose balances are the same double at this run's balance are one state, as the rules
// cannot tell them apart: a refund that lands on the double of the whole cents is that shape
// without refund, and other refunds meet by their doubles.
std::int32_t Run::add_shape(std::int32_t g) {
    if (held_[g].stamp == stamp_) return held_[g].local;
    const ShapeKey shape = shapes_[g].key;
    double balance = of_cents(node_cents_ - shape.deficit);
    std::int32_t v = -1;
    if (shape.refund != 0) {
        balance = balance + of_cents(shape.refund);
        if (bits(balance) == bits(of_cents(node_cents_ - shape.deficit + shape.refund))) {
            if (aliases_[g] < 0) {
                const std::int32_t alias =
                    shape_id(ShapeKey{shape.deficit - shape.refund, 0, shape.bet, shape.level, shape.side});
                aliases_[g] = alias;
            }
            v = add_shape(aliases_[g]);
        } else if (const auto at = refunded_.find(Key{bits(balance), shape.bet, shape.level, shape.side, 0});
                   at != refunded_.end()) {
            v = at->second;
        }
    }
    if (v < 0) {
        if (count() >= run_bound)
            throw Bound{"more than 2**19 states between two visits to level 1: beyond the solver's bound"};
        v = count();
    }
    held_[g] = Held{stamp_, v};
    if (v < count()) return v;
    exits_added_ += (shape.side & exit_side) != 0;
    if (shape.refund != 0) refunded_.emplace(Key{bits(balance), shape.bet, shape.level, shape.side, 0}, v);
    keys_.push_back(Key{bits(balance), shape.bet, shape.level, shape.side, 0});
    shape_of_.push_back(g);
    kind_.push_back(going);
    refused_.push_back(0);
    first_.push_back(0);
    last_.push_back(0);
    for (auto* column : {&staked_, &on_half_, &drift_sum_, &shortfall_}) column->push_back(0);
    return v;
}

// A state's edges from its shape's, its ends tested at the run's balance.
void Run::expand_shaped(std::int32_t v) {
    const std::int32_t g = shape_of_[v];
    const Key& key = keys_[v];
    first_[v] = last_[v] = static_cast<std::uint32_t>(edges_.size());
    if (key.side & flags) {
        kind_[v] = exit;
        return;
    }
    {
        const Shape& shape = shapes_[g];
        const std::int64_t balance_cents = node_cents_ - shape.key.deficit + shape.key.refund;
        bool on = shape.within_corner_maximum;
        if (on) {
            const std::int64_t above_floor = balance_cents - shape.bet_cents - floor_cents_;
            const std::int64_t below_goal = goal_cents_ - balance_cents;
            on = above_floor != 0 && below_goal != 0 ? above_floor > 0 && below_goal > 0
                                                     : live::goes_on(session_of(key), true);
        }
        if (!on) {
            kind_[v] = end;
            return;
        }
    }
    if (!shapes_[g].expanded) expand_shape(g, key);
    const Shape& shape = shapes_[g];
    const std::int64_t balance_cents = node_cents_ - shape.key.deficit + shape.key.refund;
    if (!setting_.simulator)
        refused_[v] = static_cast<std::uint8_t>((shape.within_limits ? 0 : by_limits) |
                                                (shape.total > balance_cents ? by_account : 0));
    shortfall_[v] = shape.total - balance_cents;
    staked_[v] = shape.staked;
    on_half_[v] = shape.half;
    drift_sum_[v] = shape.drift_sum;
    drift_seen_ |= shape.drifts && refused_[v] == 0 && !setting_.simulator;
    // The targets' entries are far apart in memory: asked for all at once, their loads overlap.
    for (std::uint32_t e = shape.first; e < shape.last; ++e) {
        const std::int32_t to = shape_edges_[e].to;
        prefetch(&held_[to]);
        prefetch(&shapes_[to]);
    }
    // (add_shape may add shapes: `shape` is not used past here)
    for (std::uint32_t e = shape.first, last = shape.last; e < last; ++e) {
        const ShapeEdge edge = shape_edges_[e];
        edges_.push_back(Edge{add_shape(edge.to), edge.drift, edge.count});
    }
    last_[v] = static_cast<std::uint32_t>(edges_.size());
}

// A shape's edges, computed by the rules at the balance of the run that first goes on from it.
void Run::expand_shape(std::int32_t g, const Key& key) {
    const live::Session s = session_of(key);
    const live::Chips slip = live::chips(s);
    const std::int64_t balance_cents = round2_hundredths(s.balance);
    live::Session placed = s;
    live::place(placed);
    const std::int64_t placed_cents = round2_hundredths(placed.balance);
    std::array<ShapeEdge, 37> edges;
    int found = 0;
    std::int64_t drift_sum = 0;
    bool drifts = false;
    auto follow = [&](int number, int count) {
        live::Session next = placed;
        live::settle(rules_, next, number);
        const std::int64_t next_cents = round2_hundredths(next.balance);
        const std::int64_t drift = drift_of(slip, number, next_cents - balance_cents);
        const std::uint32_t side = side_after(next);
        // Zero at a la partage table adds the refund to the placed balance unrounded.
        std::int64_t base = next_cents, refund = 0;
        if (rules_.la_partage && number == 0) {
            base = placed_cents;
            refund = next_cents - placed_cents;
        }
        double rebuilt = of_cents(base);
        if (refund != 0) rebuilt = rebuilt + of_cents(refund);
        if (bits(rebuilt) != bits(next.balance) || bits(placed.balance) != bits(of_cents(placed_cents)))
            throw std::logic_error("a balance off whole cents");
        const ShapeKey to{node_cents_ - base, refund, bits(next.bet_amount), static_cast<std::int32_t>(next.level),
                          side};
        edges[found++] = ShapeEdge{shape_id(to), static_cast<std::int16_t>(drift), static_cast<std::uint8_t>(count)};
        drift_sum += count * drift;
        drifts |= drift != 0;
    };
    each_class(s, follow);
    Shape& shape = shapes_[g];
    shape.first = static_cast<std::uint32_t>(shape_edges_.size());
    shape_edges_.insert(shape_edges_.end(), edges.begin(), edges.begin() + found);
    shape.last = static_cast<std::uint32_t>(shape_edges_.size());
    shape.drift_sum = drift_sum;
    shape.drifts = drifts;
    shape.expanded = true;
}

live::Session Run::session_of(const Key& key) const {
    return live::Session{setting_.initial_balance, setting_.goal, setting_.max_loss,
                         (key.side & 1) != 0,      key.level,     static_cast<std::int64_t>((key.side & ~flags) >> 1),
                         from_bits(key.balance),   last_balance_, from_bits(key.bet)};
}

live::Outcome Run::outcome_of(const live::Session& s) const {
    if (!setting_.simulator) return live::outcome(s);
    const SessionState<double> state{s.initial_balance, s.goal,         s.max_loss,  s.level,
                                     s.balance,         s.last_balance, s.bet_amount};
    switch (end_outcome(state)) {
        case Outcome::yes: return live::Outcome::won;
        case Outcome::no: return live::Outcome::lost;
        case Outcome::neither: break;
    }
    return live::Outcome::tied;
}

// The account's move on `number` less the balance's (`moved`, in cents).
std::int64_t Run::drift_of(const live::Chips& slip, int number, std::int64_t moved) const {
    const std::int64_t drift = live::payout(rules_, slip, number) - slip.total() - moved;
    if (drift < -32768 || drift > 32767) throw std::logic_error("a drift beyond 16 bits");
    return drift;
}

// The half and switch counter of the state after a spin, and the exit bit where it is a node.
std::uint32_t Run::side_after(const live::Session& next) const {
    std::uint32_t side = next.low ? 1u : 0u;
    if (rules_.switch_ >= 1) {
        if (next.switch_counter < 0 || next.switch_counter >= (1 << 29))
            throw std::logic_error("a switch counter beyond 29 bits");
        side |= static_cast<std::uint32_t>(next.switch_counter) << 1;
    }
    if (next.level == 1) {
        // A node: balance == last_balance, the first stake, no losses counted.
        if (bits(next.balance) != bits(next.last_balance) || bits(next.bet_amount) != bits(setting_.first_stake) ||
            next.switch_counter != 0)
            throw std::logic_error("a visit to level 1 off a node");
        side |= exit_side;
    } else if (bits(next.last_balance) != bits(last_balance_)) {
        throw std::logic_error("last_balance moved within a run");
    }
    if (next.level > std::numeric_limits<std::int32_t>::max()) throw std::logic_error("a level beyond 31 bits");
    return side;
}

// A state's edges, its chips and what they weigh.
void Run::expand(std::int32_t v) {
    if ((++expanded_ & 0x3ff) == 0) {
        check();
        if (estimating_) estimate(others_expanded_, exits_added_);
    }
    others_expanded_ += (keys_[v].side & exit_side) == 0;
    if (shaped_) {
        expand_shaped(v);
        return;
    }
    const Key key = keys_[v];
    first_[v] = last_[v] = static_cast<std::uint32_t>(edges_.size());
    if (key.side & flags) {
        kind_[v] = key.side & exit_side ? exit : astray;
        return;
    }
    const live::Session s = session_of(key);
    Stake& stake = stakes_[mix(key.bet + static_cast<std::uint64_t>(key.level) * 2 + (key.side & 1)) & 0xff];
    if (stake.bet != key.bet || stake.level != key.level || stake.low != ((key.side & 1) != 0)) {
        stake = Stake{key.bet, key.level, s.low, live::within_corner_maximum(rules_, s.bet_amount), live::chips(s)};
    }
    if (!live::goes_on(s, stake.within_corner_maximum)) {
        kind_[v] = end;
        return;
    }

    const live::Chips slip = stake.slip;
    const std::int64_t balance_cents = round2_hundredths(s.balance);
    if (!setting_.simulator) {
        const bool within_limits =
            slip.corner_cents <= rules_.corner_limit_cents && slip.half_cents <= rules_.even_limit_cents;
        refused_[v] = static_cast<std::uint8_t>((within_limits ? 0 : by_limits) |
                                                (slip.total() > balance_cents + key.drift ? by_account : 0));
        if (tracking_ && refused_[v] != 0) return;  // the first refusal: nothing follows
    }
    shortfall_[v] = slip.total() - balance_cents;
    staked_[v] = setting_.simulator ? live::cents(s.bet_amount) : slip.total();
    on_half_[v] = slip.half_cents;

    live::Session placed = s;
    live::place(placed);
    // The next states, looked up together once all are known: their slots are fetched at once.
    struct Next {
        Key key;
        std::uint64_t hash;
        std::int16_t drift;
        std::uint8_t count;
    };
    std::array<Next, 37> nexts;
    int found = 0;
    auto follow = [&](int number, int count) {
        live::Session next = placed;
        live::settle(rules_, next, number);
        const std::int64_t drift = drift_of(slip, number, round2_hundredths(next.balance) - balance_cents);
        std::uint32_t side = side_after(next);
        std::int32_t next_drift = 0;
        if (tracking_) {
            next_drift = key.drift + static_cast<std::int32_t>(drift);
            if (next_drift < root_drift_ - drift_window || next_drift > root_drift_ + drift_window) side |= astray_side;
        }
        const Key to{bits(next.balance), bits(next.bet_amount), static_cast<std::int32_t>(next.level), side,
                     next_drift};
        nexts[found++] = Next{to, hash_of(to), static_cast<std::int16_t>(drift), static_cast<std::uint8_t>(count)};
        drift_sum_[v] += count * drift;
        drift_seen_ |= drift != 0 && refused_[v] == 0 && !setting_.simulator;
    };
    each_class(s, follow);
    for (int i = 0; i < found; ++i) prefetch(&slots_[nexts[i].hash & (slots_.size() - 1)]);
    for (int i = 0; i < found; ++i)
        edges_.push_back(Edge{add(nexts[i].key, nexts[i].hash), nexts[i].drift, nexts[i].count});
    last_[v] = static_cast<std::uint32_t>(edges_.size());
}

void Run::start(const NodeKey& node, const std::atomic<bool>& stop, bool tracking, bool estimating) {
    stop_ = &stop;
    tracking_ = tracking;
    root_drift_ = node.drift;
    last_balance_ = from_bits(node.balance);
    estimating_ = estimating;
    exits_added_ = others_expanded_ = 0;
    shaped_ = shapes_allowed_ && !tracking && node.drift == 0 &&
              bits(last_balance_) == bits(of_cents(round2_hundredths(last_balance_)));
    // A table for twice the states of the last run: runs from nearby nodes are alike.
    if (!shaped_) slots_.assign(std::max<std::size_t>(256, std::bit_ceil(keys_.size() * 4)), 0);
    for (auto* column : {&staked_, &on_half_, &drift_sum_, &shortfall_}) column->clear();
    keys_.clear();
    kind_.clear();
    refused_.clear();
    first_.clear();
    last_.clear();
    edges_.clear();
    expanded_ = 0;
    drift_seen_ = false;
    shape_of_.clear();
    if (shaped_) {
        if (++stamp_ == 0) {  // the stamps wrapped: no shape is held
            for (Held& held : held_) held.stamp = 0;
            stamp_ = 1;
        }
        node_cents_ = round2_hundredths(last_balance_);
        refunded_.clear();
        add_shape(shape_id(ShapeKey{0, 0, bits(setting_.first_stake), 1, node.low ? 1u : 0u}));
    } else {
        const Key root{node.balance, bits(setting_.first_stake), 1, node.low ? 1u : 0u, node.drift};
        add(root, hash_of(root));
    }
    chain::find_components(*this, 0, components_, scratch_, [this] { check(); });
    // The cycles of the "Conservative" rule: a loss moves a level up, a win that keeps the level
    // moves the balance up; by level, then balance, only the rule's lower stakes lead back, and
    // the sweeps settle in about a fifth fewer passes than in the search's order. The key: the
    // level, then the balance's bits made monotone (ties, balances a few units in the last place
    // apart, keep the search's order).
    chain::order_members(components_, [this](std::int32_t v) {
        const std::uint64_t b = keys_[v].balance;
        const std::uint64_t monotone = b >> 63 ? ~b : b | std::uint64_t{1} << 63;
        return static_cast<std::uint64_t>(std::clamp(keys_[v].level, 0, 255)) << 56 | monotone >> 8;
    });
}

// The run from a node, the drift of the account in the state (from the node's): the mass that
// reaches each exit with no refusal on the way, and the mass of a first refusal.
CleanRun Run::solve_clean(const NodeKey& node, const std::atomic<bool>& stop) {
    start(node, stop, true);
    mass_.assign(keys_.size(), 0.0);
    mass_[0] = 1;
    chain::visits(
        *this, components_, mass_, [this](std::int32_t v) { return kind_[v] == going && refused_[v] == 0; },
        [this] { check(); });
    CleanRun r;
    Sum out;
    for (std::int32_t v = 0; v < count(); ++v) {
        const double m = mass_[v];
        const Key& key = keys_[v];
        if (kind_[v] == exit) {
            r.exits.push_back(NodeKey{key.balance, (key.side & 1) != 0, key.drift});
            r.exit_mass.push_back(m);
        } else {
            ++r.states;
            if (kind_[v] == astray) r.astray += m;
            if (kind_[v] == going && refused_[v] != 0) r.refusal += m;
        }
        if (kind_[v] != going || refused_[v] != 0) out.add(m);
    }
    const double scale = 1 / out.value();
    for (double& m : r.exit_mass) m *= scale;
    r.refusal *= scale;
    r.astray *= scale;
    return r;
}

// The run stepped in time from its node: the mass at each state after t spins, what reaches an
// exit or an end taken out at each step, until the mass still going is below 2^-60 (that rest
// is `untimed`). Without the "Conservative" rule a run has no cycle and the steps end by
// themselves; its cycles lose mass at each turn. A state's mass below 2^-70 goes no further (to
// `untimed`), and each exit's (and the ends') mass by spins is kept as a dense spread, its ends
// below 2^-70 left out (to `untimed` too).
void Run::step_in_time(double scale, RunResult& r) {
    constexpr double negligible = 0x1p-60, thin = 0x1p-70;
    constexpr std::int32_t most_steps = std::int32_t{1} << 20;
    const auto n = static_cast<std::size_t>(count());
    exit_index_.assign(n, -1);
    std::int32_t exits = 0;
    for (std::int32_t v = 0; v < count(); ++v)
        if (kind_[v] == exit) exit_index_[v] = exits++;
    now_.assign(n, 0.0);
    next_.assign(n, 0.0);
    now_[0] = 1;
    frontier_.assign(1, 0);
    struct Timed {
        std::int32_t to, spins;
        double mass;
    };
    std::vector<Timed> timed;
    std::vector<double> ended;
    Sum untimed;
    std::uint32_t steps = 0;
    // The states with mass: a list, or where it is dense, the range of indices it spans.
    std::int32_t low = 0, high = 1;
    for (std::int32_t t = 0; !frontier_.empty(); ++t) {
        const bool dense = frontier_.size() * 4 > static_cast<std::size_t>(high - low);
        double moving = 0;
        for (const std::int32_t v : frontier_)
            if (kind_[v] == going) moving += now_[v];
        const bool last = moving < negligible || t >= most_steps;
        upcoming_.clear();
        std::int32_t next_low = count(), next_high = 0;
        auto step = [&](std::int32_t v) {
            const double m = now_[v];
            if (m == 0) return;
            now_[v] = 0;
            if (kind_[v] == exit) {
                timed.push_back(Timed{exit_index_[v], t, m * scale});
            } else if (kind_[v] == end) {
                if (ended.size() <= static_cast<std::size_t>(t)) ended.resize(static_cast<std::size_t>(t) + 1, 0.0);
                ended[t] += m * scale;
            } else if (last || m < thin) {
                untimed.add(m * scale);
            } else {
                for (std::uint32_t e = first_[v]; e < last_[v]; ++e) {
                    const std::int32_t w = edges_[e].to;
                    if (next_[w] == 0) {
                        upcoming_.push_back(w);
                        next_low = std::min(next_low, w);
                        next_high = std::max(next_high, w + 1);
                    }
                    next_[w] += m * in_37[edges_[e].count];
                }
            }
        };
        if (dense) {
            for (std::int32_t v = low; v < high; ++v) step(v);
            steps += static_cast<std::uint32_t>(high - low);
        } else {
            for (const std::int32_t v : frontier_) step(v);
            steps += static_cast<std::uint32_t>(frontier_.size());
        }
        if (steps >= 0x10000) {
            steps = 0;
            if (stop_->load(std::memory_order_relaxed)) throw Stopped{};
        }
        frontier_.swap(upcoming_);
        now_.swap(next_);
        low = next_low;
        high = next_high;
    }
    for (std::size_t t = 0; t < ended.size(); ++t)
        if (ended[t] != 0) timed.push_back(Timed{-1, static_cast<std::int32_t>(t), ended[t]});
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.to < b.to; });
    for (std::size_t i = 0; i < timed.size();) {
        std::size_t j = i;
        while (j < timed.size() && timed[j].to == timed[i].to) ++j;
        std::size_t from = i, to = j;  // by spins, each once
        while (from < to && timed[from].mass < thin) untimed.add(timed[from++].mass);
        while (to > from && timed[to - 1].mass < thin) untimed.add(timed[--to].mass);
        if (from < to) {
            const auto begin = static_cast<std::uint32_t>(r.spread_mass.size());
            r.spread_mass.resize(begin + static_cast<std::size_t>(timed[to - 1].spins - timed[from].spins + 1), 0.0);
            for (std::size_t k = from; k < to; ++k)
                r.spread_mass[begin + (timed[k].spins - timed[from].spins)] = timed[k].mass;
            r.spreads.push_back(RunResult::Spread{timed[i].to, timed[from].spins, begin,
                                                  static_cast<std::uint32_t>(r.spread_mass.size())});
        }
        i = j;
    }
    r.untimed = untimed.value();
}

// An end added to the run's ends, or to the one of the same balance and outcome: a third of a
// run's states end, at a few hundred balances.
void Run::add_end(std::vector<End>& ends, const End& end) {
    auto slot = [&](const End& e) {
        const std::size_t mask = end_slots_.size() - 1;
        std::size_t i = mix(bits(e.balance) ^ static_cast<std::uint64_t>(e.outcome)) & mask;
        for (; end_slots_[i] >= 0; i = (i + 1) & mask) {
            const End& held = ends[static_cast<std::size_t>(end_slots_[i])];
            if (bits(held.balance) == bits(e.balance) && held.outcome == e.outcome) break;
        }
        return i;
    };
    if (ends.empty() || 2 * (ends.size() + 1) > end_slots_.size()) {
        end_slots_.assign(std::max<std::size_t>(64, std::bit_ceil(4 * (ends.size() + 1))), -1);
        for (std::size_t k = 0; k < ends.size(); ++k) end_slots_[slot(ends[k])] = static_cast<std::int32_t>(k);
    }
    const std::size_t i = slot(end);
    if (end_slots_[i] >= 0) {
        ends[static_cast<std::size_t>(end_slots_[i])].mass += end.mass;
    } else {
        end_slots_[i] = static_cast<std::int32_t>(ends.size());
        ends.push_back(end);
    }
}

RunResult Run::solve(const NodeKey& node, const std::atomic<bool>& stop, bool first) {
    start(node, stop, false, first);
    if (first) {
        double exits = 0;
        for (std::int32_t v = 0; v < count(); ++v) exits += kind_[v] == exit;
        estimate(count() - exits, exits);
    }
    auto checked = [this] { check(); };

    mass_.assign(keys_.size(), 0.0);
    mass_[0] = 1;
    chain::visits(
        *this, components_, mass_, [this](std::int32_t v) { return kind_[v] == going; }, checked);

    RunResult r;
    bool refusals = false;
    for (std::int32_t v = 0; v < count(); ++v) {
        const double m = mass_[v];
        const Key& key = keys_[v];
        if (kind_[v] == exit) {
            r.exits.push_back(NodeKey{key.balance, (key.side & 1) != 0});
            r.exit_mass.push_back(m);
            continue;
        }
        ++r.states;
        if (kind_[v] == end) {
            const double balance = from_bits(key.balance);
            add_end(r.ends, End{balance, outcome_of(session_of(key)), m});
            r.final_cents +=
                m * static_cast<double>(round2_hundredths(balance) - live::cents(setting_.initial_balance));
            continue;
        }
        r.spins += m;
        r.staked += m * static_cast<double>(staked_[v]);
        r.on_half += m * static_cast<double>(on_half_[v]);
        r.drift += m * static_cast<double>(drift_sum_[v]) / 37;
        r.limit_refusal |= (refused_[v] & by_limits) != 0;
        r.zero_drift_refusal |= (refused_[v] & by_account) != 0;
        refusals |= refused_[v] != 0;
    }
    // What leaves the run sums to 1 but for rounding: a spin's classes weigh count / 37 each, and
    // those quotients do not sum to 1 exactly. Scaled back to 1, the error does not pile up over
    // the runs of a session.
    Sum out;
    for (double m : r.exit_mass) out.add(m);
    for (const End& e : r.ends) out.add(e.mass);
    const double scale = 1 / out.value();
    for (double& m : r.exit_mass) m *= scale;
    for (End& e : r.ends) e.mass *= scale;
    for (double* x : {&r.spins, &r.staked, &r.on_half, &r.drift, &r.final_cents}) *x *= scale;
    std::sort(r.ends.begin(), r.ends.end(), [](const End& a, const End& b) {
        return bits(a.balance) != bits(b.balance) ? bits(a.balance) < bits(b.balance) : a.outcome < b.outcome;
    });
    if (stepped_) step_in_time(scale, r);

    // The mass that meets no refusal: refused spins absorb it.
    if (refusals) {
        mass_.assign(keys_.size(), 0.0);
        mass_[0] = 1;
        chain::visits(
            *this, components_, mass_, [this](std::int32_t v) { return kind_[v] == going && refused_[v] == 0; },
            checked);
        for (std::int32_t v = 0; v < count(); ++v) {
            if (kind_[v] == exit) r.clean_exit_mass.push_back(mass_[v] * scale);
            if (kind_[v] == going && refused_[v] != 0) r.refusal += mass_[v] * scale;
        }
    } else {
        r.clean_exit_mass = r.exit_mass;
    }

    // The least drift of the account on the way to each state, spins over a limit left out (a
    // refusal already): the account refuses at v when the entry drift + least_[v] < shortfall_[v].
    r.drift_seen = drift_seen_;
    least_.assign(keys_.size(), drift_seen_ ? chain::unreached : 0);
    if (drift_seen_) {
        least_[0] = 0;
        chain::least_sums(
            *this, components_, least_,
            [this](std::int32_t v) { return kind_[v] == going && (refused_[v] & by_limits) == 0; }, checked);
    }
    for (std::int32_t v = 0; v < count(); ++v) {
        if (kind_[v] != going) continue;
        r.margin = std::min(r.margin, -shortfall_[v]);
        int drifting = 0;
        for (std::uint32_t e = first_[v]; e < last_[v]; ++e) {
            if (edges_[e].drift == 0) continue;
            r.most_drift = std::max<std::int64_t>(r.most_drift, std::abs(static_cast<std::int64_t>(edges_[e].drift)));
            drifting += edges_[e].count;
        }
        r.drifting_numbers = std::max(r.drifting_numbers, drifting);
    }
    for (std::int32_t v = 0; v < count(); ++v) {
        if (kind_[v] == exit) r.exit_drift.push_back(least_[v]);
        if (kind_[v] != going || (refused_[v] & by_limits) != 0 || least_[v] == chain::unreached || setting_.simulator)
            continue;
        const std::int64_t threshold = least_[v] == chain::unbounded ? chain::unreached : shortfall_[v] - least_[v];
        r.threshold = std::max(r.threshold, threshold);
    }
    return r;
}

// A node and its run's result.
struct Node {
    NodeKey key;
    RunResult run;
    std::vector<std::int32_t> exits;  // the nodes of run.exits
};

// The chain of the nodes, each edge a run's exit.
struct NodeGraph {
    std::vector<std::uint32_t> begin{0};
    std::vector<std::int32_t> to;
    std::vector<double> mass, clean_mass;
    std::vector<std::int64_t> drift;
    bool clean = false;

    std::int32_t count() const { return static_cast<std::int32_t>(begin.size()) - 1; }
    void expand(std::int32_t) const {}
    std::uint32_t first(std::int32_t v) const { return begin[v]; }
    std::uint32_t last(std::int32_t v) const { return begin[v + 1]; }
    std::int32_t target(std::uint32_t e) const { return to[e]; }
    double probability(std::uint32_t e) const { return clean ? clean_mass[e] : mass[e]; }
    std::int64_t weight(std::uint32_t e) const { return drift[e]; }
};

// The chain's states estimated as its runs are solved: those solved, and for each node found
// below the goal and not yet solved (a node at the goal is an end, a run of one state), half the
// average of the runs of such nodes solved so far. The runs are taken about in the order of their
// nodes' balances, which do not fall (but by a cent where stakes round unevenly), and a run from a
// higher balance meets the loss limit no sooner: the runs to come are not smaller. Over the
// settings measured (as above), the same estimate with the whole average never passed 1.009 times
// the states the chain turned out to have, so with half of it a chain within the bound is refused
// only within 0.5% of it.
struct Ahead {
    const Setting& setting;
    std::size_t found = 0, solved = 0;
    double states = 0;  // of the runs of those solved
    bool holds(const NodeKey& key) const { return from_bits(key.balance) < setting.initial_balance + setting.goal; }
    double estimate(std::int64_t solved_states) const {
        if (solved == 0) return static_cast<double>(solved_states);
        return static_cast<double>(solved_states) +
               static_cast<double>(found - solved) * states / static_cast<double>(solved) / 2;
    }
};

// Every run, on worker threads that take the nodes as their runs find them.
std::deque<Node> solve_runs(const Setting& setting, std::atomic<std::int64_t>& work, const Runner& run_threads,
                            bool stepped) {
    std::int64_t states = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Node> nodes;
    std::unordered_map<NodeKey, std::int32_t, NodeHash> ids;
    std::size_t next = 0, solved = 0;
    Ahead open{setting};
    int busy = 0;
    auto node_of = [&](const NodeKey& key) {
        const auto [at, added] = ids.try_emplace(key, static_cast<std::int32_t>(nodes.size()));
        if (added) {
            nodes.push_back(Node{key, {}, {}});
            open.found += open.holds(key);
        }
        return at->second;
    };
    node_of(NodeKey{bits(setting.initial_balance), setting.rules.low});
    std::atomic<bool> stop{false};
    // Stops every thread, those waiting for a node too.
    auto halt = [&] {
        {
            std::lock_guard held(lock);
            stop = true;
        }
        changed.notify_all();
    };
    auto solve_some = [&] {
        Run run(setting, work, stepped);
        try {
            for (;;) {
                std::int32_t id;
                NodeKey key;
                {
                    std::unique_lock held(lock);
                    changed.wait(held, [&] { return stop.load() || next < nodes.size() || busy == 0; });
                    if (stop.load() || next == nodes.size()) return;
                    id = static_cast<std::int32_t>(next++);
                    key = nodes[id].key;
                    ++busy;
                }
                RunResult result = run.solve(key, stop, id == 0);
                {
                    std::lock_guard held(lock);
                    Node& node = nodes[id];
                    for (const NodeKey& exit : result.exits) node.exits.push_back(node_of(exit));
                    states += result.states;
                    node.run = std::move(result);
                    --busy;
                    if (states > state_bound(setting)) throw states_past_bound(setting, "");
                    if (open.holds(node.key)) {
                        ++open.solved;
                        open.states += static_cast<double>(node.run.states);
                    }
                    if (++solved >= 32 && open.estimate(states) > static_cast<double>(state_bound(setting)))
                        throw states_past_bound(setting, " estimated from the runs solved");
                }
                changed.notify_all();
            }
        } catch (const Stopped&) {
            halt();
        } catch (...) {
            halt();
            throw;
        }
    };
    const int threads =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(most_threads)));
    run_threads(threads, stop, solve_some);
    return nodes;
}

// The probability of a first refusal where the account's drift decides it: the chain again, the
// drift in the state, refused spins absorbing. Nodes are (balance, half, drift) now, each taken
// in the order of the nodes' components (a node of a later component is reached only from
// earlier ones), its mass pushed on while it holds more than 2^-70; what is left, and the mass
// whose drift moved out of range within a run, must stay below 1e-13.
double refusal_with_drift(const Setting& setting, const std::deque<Node>& nodes, const std::vector<std::int32_t>& rank,
                          const chain::Components& components, std::atomic<std::int64_t>& work,
                          const std::atomic<bool>& stop) {
    std::unordered_map<NodeKey, std::int32_t, NodeHash> component_of;
    for (std::size_t i = 0; i < nodes.size(); ++i) component_of[nodes[i].key] = components.of[rank[i]];
    struct Entry {
        NodeKey key;
        double pending = 0;
        bool solved = false;
        CleanRun run;
        std::vector<std::int32_t> exits;
    };
    std::vector<Entry> entries;
    std::unordered_map<NodeKey, std::int32_t, NodeHash> ids;
    std::vector<std::vector<std::int32_t>> waiting(static_cast<std::size_t>(components.count()));
    auto entry_of = [&](const NodeKey& key) {
        const auto [at, added] = ids.try_emplace(key, static_cast<std::int32_t>(entries.size()));
        if (added) {
            entries.push_back(Entry{key, 0, false, {}, {}});
            waiting[component_of.at(NodeKey{key.balance, key.low})].push_back(at->second);
        }
        return at->second;
    };
    entries[entry_of(NodeKey{bits(setting.initial_balance), setting.rules.low})].pending = 1;

    Run run(setting, work);
    Sum refusal, astray;
    std::int64_t states = 0;
    for (std::int32_t c = components.count() - 1; c >= 0; --c) {
        for (bool again = true; again;) {
            again = false;
            for (std::size_t i = 0; i < waiting[c].size(); ++i) {
                const std::int32_t id = waiting[c][i];
                if (!(entries[id].pending > 0x1p-70)) continue;
                again = true;
                if (!entries[id].solved) {
                    CleanRun solved = run.solve_clean(entries[id].key, stop);
                    states += solved.states;
                    if (states > state_bound(setting)) throw states_past_bound(setting, "");
                    std::vector<std::int32_t> exits;
                    for (const NodeKey& exit : solved.exits) exits.push_back(entry_of(exit));
                    entries[id].run = std::move(solved);
                    entries[id].exits = std::move(exits);
                    entries[id].solved = true;
                }
                Entry& entry = entries[id];
                double staying = 0;
                for (std::size_t e = 0; e < entry.exits.size(); ++e)
                    if (entry.exits[e] == id) staying += entry.run.exit_mass[e];
                if (!(staying < 1)) throw chain::NotConverged("a run that never leaves its node");
                const double n = entry.pending / (1 - staying);
                entry.pending = 0;
                refusal.add(n * entry.run.refusal);
                astray.add(n * entry.run.astray);
                for (std::size_t e = 0; e < entry.exits.size(); ++e)
                    if (entry.exits[e] != id) entries[entry.exits[e]].pending += n * entry.run.exit_mass[e];
            }
        }
        for (const std::int32_t id : waiting[c]) {
            astray.add(entries[id].pending);
            entries[id].run = CleanRun{};
        }
    }
    if (!(astray.value() <= 1e-13))
        throw Bound{
            "the table's account drifts from the balance beyond the solver's range (its refusals need "
            "sampling)"};
    return refusal.value();
}

// The distribution of a session's spins: the chain of the nodes stepped in spins, each run taking
// the mass at its node after t spins to its exits and ends after t + its own spins. Each node has
// a ring of the spins to come, as wide as a run's longest way to an exit. Stops once the mass
// still in the session is below 2^-50; that rest, the mass at a node below 2^-80 and what the
// runs' stepping left are the tail.
// Where every run leads only to nodes of higher balance (or to its own), the nodes in the order of
// their balances each get their whole series of arrivals by spins before they pass it on: a
// node's series, its runs back to itself applied in order of spins, goes to each exit's series
// as long runs of multiply-adds (one for each of the run's spins to that exit). The series'
// masses below 2^-80 go no further (to the tail). Returns false, having done nothing, where some
// run leads to a node of lower balance (the ring below then steps the nodes together).
bool spins_in_order(const std::deque<Node>& nodes, const std::vector<std::int32_t>& order,
                    const std::vector<std::int32_t>& rank, std::int32_t source, Figures& f,
                    const std::atomic<bool>& stop) {
    constexpr double thin = 0x1p-80;
    constexpr std::size_t most_spins = std::size_t{1} << 24;
    const auto count = static_cast<std::int32_t>(nodes.size());
    for (std::int32_t r = 0; r < count; ++r) {
        const Node& node = nodes[order[r]];
        for (const RunResult::Spread& spread : node.run.spreads)
            if (spread.to >= 0 && rank[node.exits[spread.to]] < r) return false;
    }
    std::vector<std::vector<double>> arrivals(static_cast<std::size_t>(count));
    arrivals[source].assign(1, 1.0);
    std::vector<double>& spins = f.spins;
    Sum tail;
    std::uint64_t work = 0;
    auto spread_into = [&](std::vector<double>& to, const std::vector<double>& from, std::size_t at, const double* p,
                           std::size_t size) {
        if (to.size() < at + from.size() + size - 1) to.resize(at + from.size() + size - 1, 0.0);
        for (std::size_t k = 0; k < size; ++k) {
            double* out = to.data() + at + k;
            const double pk = p[k];
            for (std::size_t t = 0; t < from.size(); ++t) out[t] += from[t] * pk;
        }
        work += from.size() * size;
    };
    for (std::int32_t r = 0; r < count; ++r) {
        std::vector<double>& a = arrivals[r];
        if (a.empty()) continue;
        const Node& node = nodes[order[r]];
        const RunResult& run = node.run;
        // The runs back to the node itself, in order of spins (each takes one spin at least).
        for (std::size_t t = 0; t < a.size(); ++t) {
            if (a[t] < thin) {
                tail.add(a[t]);
                a[t] = 0;
                continue;
            }
            for (const RunResult::Spread& spread : run.spreads) {
                if (spread.to < 0 || rank[node.exits[spread.to]] != r) continue;
                const std::size_t size = spread.end - spread.begin, at = t + static_cast<std::size_t>(spread.first);
                if (at + size > most_spins) {
                    for (std::size_t k = 0; k < size; ++k) tail.add(a[t] * run.spread_mass[spread.begin + k]);
                    continue;
                }
                if (a.size() < at + size) a.resize(at + size, 0.0);
                for (std::size_t k = 0; k < size; ++k) a[at + k] += a[t] * run.spread_mass[spread.begin + k];
            }
        }
        while (!a.empty() && a.back() == 0) a.pop_back();
        Sum here;
        for (const double m : a) here.add(m);
        tail.add(here.value() * run.untimed);
        for (const RunResult::Spread& spread : run.spreads) {
            const double* p = run.spread_mass.data() + spread.begin;
            const std::size_t size = spread.end - spread.begin, at = static_cast<std::size_t>(spread.first);
            if (spread.to < 0) {
                spread_into(spins, a, at, p, size);
            } else if (const std::int32_t to = rank[node.exits[spread.to]]; to != r) {
                spread_into(arrivals[to], a, at, p, size);
            }
        }
        std::vector<double>().swap(a);
        if (work >= 0x100000) {
            work = 0;
            if (stop.load(std::memory_order_relaxed)) throw Stopped{};
        }
    }
    f.spins_tail = tail.value();
    return true;
}

void spins_of(const std::deque<Node>& nodes, const std::vector<std::int32_t>& order,
              const std::vector<std::int32_t>& rank, std::int32_t source, Figures& f, const std::atomic<bool>& stop) {
    if (spins_in_order(nodes, order, rank, source, f, stop)) return;
    constexpr double negligible = 0x1p-50, thin = 0x1p-80;
    constexpr std::int64_t most_spins = std::int64_t{1} << 24;
    const auto count = static_cast<std::int32_t>(nodes.size());
    std::int32_t longest = 0;
    for (const Node& node : nodes)
        for (const RunResult::Spread& spread : node.run.spreads)
            if (spread.to >= 0)
                longest = std::max(longest, spread.first + static_cast<std::int32_t>(spread.end - spread.begin) - 1);
    const std::size_t width = std::bit_ceil(static_cast<std::size_t>(longest) + 1), mask = width - 1;
    if (width * static_cast<std::size_t>(count) > ring_bound)
        throw Bound{"the distribution of the spins needs more memory than the solver's bound"};
    std::vector<double> ring(width * static_cast<std::size_t>(count), 0.0);
    ring[static_cast<std::size_t>(source) * width] = 1;
    std::vector<double>& spins = f.spins;
    Sum tail;
    std::uint64_t work = 0;
    for (std::int64_t t = 0;; ++t) {
        if (t % 16 == 0) {
            double flight = 0;
            for (const double m : ring) flight += m;
            if (flight < negligible || t >= most_spins) {
                tail.add(flight);
                break;
            }
        }
        const std::size_t slot = static_cast<std::size_t>(t) & mask;
        for (std::int32_t r = 0; r < count; ++r) {
            double& cell = ring[static_cast<std::size_t>(r) * width + slot];
            const double m = cell;
            if (m == 0) continue;
            cell = 0;
            if (m < thin) {  // a way too rare to follow
                tail.add(m);
                continue;
            }
            const RunResult& run = nodes[order[r]].run;
            const std::vector<std::int32_t>& exits = nodes[order[r]].exits;
            tail.add(m * run.untimed);
            for (const RunResult::Spread& spread : run.spreads) {
                const double* p = run.spread_mass.data() + spread.begin;
                const std::size_t size = spread.end - spread.begin;
                const auto at = static_cast<std::size_t>(t + spread.first);
                work += size;
                if (spread.to < 0) {
                    if (spins.size() < at + size) spins.resize(at + size, 0.0);
                    double* out = spins.data() + at;
                    for (std::size_t k = 0; k < size; ++k) out[k] += m * p[k];
                    continue;
                }
                double* out = ring.data() + static_cast<std::size_t>(rank[exits[spread.to]]) * width;
                const std::size_t start = at & mask, straight = std::min(size, width - start);
                for (std::size_t k = 0; k < straight; ++k) out[start + k] += m * p[k];
                for (std::size_t k = straight; k < size; ++k) out[k - straight] += m * p[k];
            }
            if (work >= 0x100000) {
                work = 0;
                if (stop.load(std::memory_order_relaxed)) throw Stopped{};
            }
        }
    }
    f.spins_tail = tail.value();
}

// An upper bound on the probability of a refusal by the account, from the spins' distribution.
// The drift starts at 0 and the account refuses a spin only where the drift is below the spin's
// shortfall: with a least margin of `margin` cents over every spin reachable, it must first fall by
// margin + 1 cents, at most `most_drift` a spin, so it takes need = ceil((margin + 1) / most_drift)
// spins that move it. At each spin, whatever came before, at most `drifting` of the 37 numbers
// move it: among the first n spins, the number of those that do is at most Binomial(n, drifting /
// 37) in distribution. So for every n, P(refusal) <= P(spins > n) + P(Binomial(n, q) >= need),
// the first taken from the distribution (the spins beyond n, its tail, and `slack` for the
// rounding of the distribution's sums), the second by Chernoff's bound, its logarithm widened by
// a relative 1e-9 against the rounding of log and exp. The least over n, rounded up; 1 at most.
double drift_refusal_bound(const Figures& f, std::int64_t margin, std::int64_t most_drift, int drifting) {
    constexpr double slack = 0x1p-44;
    if (most_drift <= 0 || drifting <= 0) return 0;  // the drift never moves
    const double need = std::ceil((static_cast<double>(margin) + 1) / static_cast<double>(most_drift));
    const double q = drifting / 37.0;
    auto binomial_tail = [&](double n) {
        if (n < need) return 0.0;
        if (q >= 1) return 1.0;
        const double a = need / n;
        if (a <= q) return 1.0;
        double log_bound =
            a >= 1 ? need * std::log(q) : -n * (a * std::log(a / q) + (1 - a) * std::log((1 - a) / (1 - q)));
        log_bound *= 1 - 1e-9;
        return std::exp(log_bound) * (1 + 1e-9);
    };
    // beyond[n]: the distribution's mass at more than n spins, summed from the top.
    const std::size_t size = f.spins.size();
    const double widen = 1 + static_cast<double>(size + 1) * 0x1p-52;  // a sum of size + 1 terms above 0
    double best = 1, beyond = f.spins_tail;
    for (std::size_t n = size; n-- > 0;) {
        best = std::min(best, beyond * widen + slack + binomial_tail(static_cast<double>(n)));
        beyond += f.spins[n];
    }
    return std::min(1.0, std::nextafter(best, 2.0));
}

// Thrown where the drift's bound needs the distribution of the spins and the runs were not
// stepped in time: they are solved again, stepped.
struct Unstepped {};

// The chain of the nodes, solved in an order that does not depend on the threads: the nodes by
// balance, then half. `stepped`: the runs were stepped in time.
Figures solve_nodes(const Setting& setting, std::deque<Node>& nodes, std::atomic<std::int64_t>& work,
                    const std::atomic<bool>& stop, bool stepped) {
    auto checked = [&] { checkpoint(stop, work); };
    const auto count = static_cast<std::int32_t>(nodes.size());
    std::vector<std::int32_t> order(static_cast<std::size_t>(count)), rank(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        const double x = from_bits(nodes[a].key.balance), y = from_bits(nodes[b].key.balance);
        if (x != y) return x < y;
        if (nodes[a].key.balance != nodes[b].key.balance) return nodes[a].key.balance < nodes[b].key.balance;
        return nodes[a].key.low < nodes[b].key.low;
    });
    for (std::int32_t r = 0; r < count; ++r) rank[order[r]] = r;

    NodeGraph graph;
    bool refusals = false, drift_seen = false, zero_drift_refusal = false, limit_refusal = false;
    std::int64_t margin = std::numeric_limits<std::int64_t>::max(), most_drift = 0;
    int drifting = 0;
    for (std::int32_t r = 0; r < count; ++r) {
        const Node& node = nodes[order[r]];
        for (std::size_t i = 0; i < node.exits.size(); ++i) {
            graph.to.push_back(rank[node.exits[i]]);
            graph.mass.push_back(node.run.exit_mass[i]);
            graph.clean_mass.push_back(node.run.clean_exit_mass[i]);
            graph.drift.push_back(node.run.exit_drift[i]);
        }
        graph.begin.push_back(static_cast<std::uint32_t>(graph.to.size()));
        refusals |= node.run.refusal > 0 || node.run.limit_refusal || node.run.zero_drift_refusal;
        drift_seen |= node.run.drift_seen;
        zero_drift_refusal |= node.run.zero_drift_refusal;
        limit_refusal |= node.run.limit_refusal;
        margin = std::min(margin, node.run.margin);
        most_drift = std::max(most_drift, node.run.most_drift);
        drifting = std::max(drifting, node.run.drifting_numbers);
    }
    const std::int32_t source = rank[0];  // the session's start
    chain::Components components;
    std::vector<std::int32_t> scratch;
    chain::find_components(graph, source, components, scratch, checked);
    auto every = [](std::int32_t) { return true; };
    std::vector<double> visits(static_cast<std::size_t>(count), 0.0);
    visits[source] = 1;
    chain::visits(graph, components, visits, every, checked);

    Figures f;
    const double initial_balance = setting.initial_balance;
    Sum outcomes[4], result, account, spins, staked, on_half, refusal;
    std::map<double, Sum> finals;
    for (std::int32_t r = 0; r < count; ++r) {
        const RunResult& run = nodes[order[r]].run;
        const double n = visits[r];
        f.states += run.states;
        for (const End& e : run.ends) {
            const double mass = n * e.mass;
            outcomes[e.outcome == live::Outcome::won    ? 0
                     : e.outcome == live::Outcome::lost ? 1
                     : e.outcome == live::Outcome::tied ? 2
                                                        : 3]
                .add(mass);
            result.add(mass * (e.balance - initial_balance));
            finals[e.balance].add(mass);
        }
        account.add(n * (run.final_cents + run.drift));
        spins.add(n * run.spins);
        staked.add(n * run.staked);
        on_half.add(n * run.on_half);
    }
    f.won = outcomes[0].value();
    f.lost = outcomes[1].value();
    f.tied = outcomes[2].value();
    f.table_limit = outcomes[3].value();
    const double total = f.won + f.lost + f.tied + f.table_limit;
    if (!(std::abs(total - 1) <= 1e-9)) throw std::logic_error("the outcomes do not sum to 1");
    f.mean_result = result.value();
    f.mean_account_result = account.value() / 100;
    f.mean_spins = spins.value();
    f.mean_staked = staked.value() / 100;
    f.mean_on_half = on_half.value() / 100;
    for (const auto& [balance, mass] : finals)
        if (mass.value() > 0) f.final_balances.emplace_back(balance, mass.value());
    if (setting.spins) spins_of(nodes, order, rank, source, f, stop);

    // The first refusal: by a limit, a state's own; by the account, where the drift before it
    // can fall below the state's shortfall.
    bool account_reachable = zero_drift_refusal;
    if (drift_seen) {
        std::vector<std::int64_t> least(static_cast<std::size_t>(count), chain::unreached);
        least[source] = 0;
        chain::least_sums(graph, components, least, every, checked);
        account_reachable = false;
        for (std::int32_t r = 0; r < count; ++r) {
            const std::int64_t threshold = nodes[order[r]].run.threshold;
            if (least[r] == chain::unreached || threshold == chain::unbounded) continue;
            account_reachable |= least[r] == chain::unbounded || threshold == chain::unreached || least[r] < threshold;
        }
    }
    f.refusal_reachable = limit_refusal || account_reachable;
    // Where no spin refuses at the drift of 0, the drift must first move by cents: where that is
    // rarer than the threshold, the chain is solved without it and the bound reported.
    if (drift_seen && account_reachable && !zero_drift_refusal) {
        if (!stepped) throw Unstepped{};
        Figures spins;
        const Figures* timed = &f;
        double bound = 1;
        try {
            if (!setting.spins) {
                spins_of(nodes, order, rank, source, spins, stop);
                timed = &spins;
            }
            bound = drift_refusal_bound(*timed, margin, most_drift, drifting);
        } catch (const Bound&) {  // the spins past their bound: the drift in the state, as without a bound
        }
        if (bound <= setting.drift_threshold) {
            f.table_refusal_bound = bound;
            account_reachable = false;  // for the refusals below; refusal_reachable stays
        }
    }
    if (drift_seen && (account_reachable || zero_drift_refusal)) {
        f.table_refusal = refusal_with_drift(setting, nodes, rank, components, work, stop);
    } else if (refusals) {
        graph.clean = true;
        std::vector<double> clean(static_cast<std::size_t>(count), 0.0);
        clean[source] = 1;
        chain::visits(graph, components, clean, every, checked);
        for (std::int32_t r = 0; r < count; ++r) refusal.add(clean[r] * nodes[order[r]].run.refusal);
        f.table_refusal = refusal.value();
    }
    return f;
}

}  // namespace

Figures solve(const Setting& setting, const Runner& run_threads) {
    try {
        // The runs are stepped in time where the spins are asked; where the drift's bound turns out
        // to need them (rare: the account can refuse only after the drift moved), solved again.
        for (bool stepped = setting.spins;; stepped = true) {
            std::atomic<std::int64_t> work{work_start(setting)};
            std::deque<Node> nodes = solve_runs(setting, work, run_threads, stepped);
            Figures figures;
            std::atomic<bool> stop{false};
            bool again = false;
            run_threads(1, stop, [&] {
                try {
                    figures = solve_nodes(setting, nodes, work, stop, stepped);
                } catch (const Stopped&) {
                } catch (const Unstepped&) {
                    again = true;
                }
            });
            if (!again) return figures;
        }
    } catch (const chain::NotConverged& error) {
        throw Bound{error.what()};
    }
}

}  // namespace qv::stats::solver
