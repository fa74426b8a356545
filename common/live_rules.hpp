// The live session's rules on plain doubles: the half played and its switch, the "Conservative"
// stake reduction, the la partage refund, the table's corner limit, the stake ladder with its
// rounding and the end conditions, together with the table's own account of the chips placed.
// The stakes by level are the simulator's ladder (ladder.hpp).
//
// Every amount is a host double (an integer amount of the host is the same double while it stays
// below 2^53, which the caller's bound on the amounts keeps), every expression is evaluated in
// the host's order and rounded with the host's `round(x, 2)` (round2.hpp), so a session ends with
// the very double the live session's record holds. Build without contracting a * b + c into one
// rounding (-ffp-contract=off): the host rounds the product first.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "ladder.hpp"
#include "round2.hpp"

namespace qv::live {

inline double r2(double x) { return round2_native(x); }

// The settings of a session and of its table.
struct Rules {
    double base_unit;  // as passed; rounded where the session rounds it
    double initial_balance, goal, max_loss;
    bool low;                                           // the half played at the start
    std::int64_t switch_;                               // losses in a row after which the half flips; below 1: never
    bool conservative;                                  // mode "Conservative"
    bool la_partage;                                    // half the even-money stake back on zero
    double max_corners;                                 // the table's corner maximum (element 3 of its limits)
    std::int64_t corner_limit_cents, even_limit_cents;  // what the table accepts on one spot
};

enum class Outcome : std::int8_t { lost = 0, won = 1, tied = -1, table_limit = -2 };

// How a session ended: the strategy's own figures, and the table's.
struct End {
    Outcome outcome;
    double balance;              // the strategy's final balance (the session record's)
    std::int64_t spins;          // settled spins
    std::int64_t staked_cents;   // the chips the table took
    std::int64_t half_cents;     // of which on the half (even money)
    std::int64_t account_cents;  // the table's account at the end
    bool refused;                // the table refused a chip: its account is not the strategy's play
};

// Numbers of each half that the corners of a level cover once and twice, one bit each (the
// corners 1-2, 7-8, 13-14 of "low" and 31-32, 25-26, 19-20 of "high", placed by level).
struct Coverage {
    std::uint64_t single, twice;
};

constexpr std::uint64_t bits(std::initializer_list<int> numbers) {
    std::uint64_t set = 0;
    for (int n : numbers) set |= std::uint64_t{1} << n;
    return set;
}

// [half][level 4, 5, 6+], half 0 "low", 1 "high".
inline constexpr Coverage coverage[2][3] = {
    {{bits({1, 4, 3, 6}), bits({2, 5})},
     {bits({1, 4, 3, 6, 7, 10, 9, 12}), bits({2, 5, 8, 11})},
     {bits({1, 4, 3, 6, 7, 10, 9, 12, 13, 16, 15, 18}), bits({2, 5, 8, 11, 14, 17})}},
    {{bits({31, 34, 33, 36}), bits({32, 35})},
     {bits({25, 28, 27, 30, 31, 34, 33, 36}), bits({26, 29, 32, 35})},
     {bits({19, 22, 21, 24, 25, 28, 27, 30, 31, 34, 33, 36}), bits({20, 23, 26, 29, 32, 35})}},
};

inline bool in_half(bool low, int result) { return low ? 1 <= result && result <= 18 : 19 <= result && result <= 36; }

// An amount rounded to two decimals as whole cents.
inline std::int64_t cents(double rounded) { return static_cast<std::int64_t>(std::llround(rounded * 100.0)); }

// Where a session stands: its rounded amounts and the strategy's variables.
struct Session {
    double initial_balance, goal, max_loss;  // rounded once at the start
    bool low;                                // the half played
    long long level;
    std::int64_t switch_counter;
    double balance, last_balance, bet_amount;
};

// A session before its first spin.
inline Session start(const Rules& rules) {
    const double initial_balance = r2(rules.initial_balance);
    const double bet_amount = r2(rules.base_unit);
    const double max_loss = r2(rules.max_loss);
    const double goal = r2(rules.goal);
    return Session{initial_balance, goal, max_loss, rules.low, 1, 0, initial_balance, initial_balance, bet_amount};
}

// The stake per corner at the level-6 split within the table's corner maximum.
inline bool within_corner_maximum(const Rules& rules, double bet_amount) {
    return r2(bet_amount / 13) <= rules.max_corners;
}

// The loop condition, tested before every spin, the corner test given (it depends on the stake
// alone, and tests nothing that could fail).
inline bool goes_on(const Session& s, bool within_corner_maximum) {
    if (!(s.balance - s.bet_amount >= s.initial_balance - s.max_loss)) return false;
    if (!(s.balance < s.initial_balance + s.goal)) return false;
    return within_corner_maximum;
}

inline bool goes_on(const Rules& rules, const Session& s) {
    return goes_on(s, within_corner_maximum(rules, s.bet_amount));
}

// The chips that a spin puts on the table: the corners first, then the half.
struct Chips {
    std::int64_t half_cents;
    std::int64_t corner_cents = 0;
    int corners = 0;
    const Coverage* covered = nullptr;  // the numbers the corners cover, from level 4 on
    bool low;                           // the half the chips lie on
    std::int64_t total() const { return half_cents + corners * corner_cents; }
};

inline Chips chips(const Session& s) {
    if (s.level <= 3) return Chips{cents(r2(s.bet_amount)), 0, 0, nullptr, s.low};
    const int index = s.level == 4 ? 0 : s.level == 5 ? 1 : 2;
    constexpr int corners_of[] = {2, 4, 6};
    constexpr long long k_of[] = {5, 9, 13}, h_of[] = {3, 5, 7};
    const double k = static_cast<double>(k_of[index]);
    return Chips{cents(r2(static_cast<double>(h_of[index]) * s.bet_amount / k)), cents(r2(s.bet_amount / k)),
                 corners_of[index], &coverage[s.low ? 0 : 1][index], s.low};
}

// Whether the table takes the chips: within its limits on each spot and within the account.
inline bool accepted(const Rules& rules, const Chips& slip, std::int64_t account) {
    return slip.corner_cents <= rules.corner_limit_cents && slip.half_cents <= rules.even_limit_cents &&
           slip.total() <= account;
}

// What the table pays on `result` for the chips it took.
inline std::int64_t payout(const Rules& rules, const Chips& slip, int result) {
    std::int64_t paid = 0;
    if (in_half(slip.low, result))
        paid += 2 * slip.half_cents;
    else if (result == 0 && rules.la_partage)
        paid += (slip.half_cents / 2) + ((slip.half_cents & 1) && ((slip.half_cents / 2) & 1));  // round(x / 2)
    if (slip.covered != nullptr) {
        if ((slip.covered->single >> result) & 1) paid += 9 * slip.corner_cents;
        if ((slip.covered->twice >> result) & 1) paid += 18 * slip.corner_cents;
    }
    return paid;
}

// The Conservative rule: after a win below the target at level 6 and above, a stake that
// recovers the shortfall. Nothing when the projection does not pass the last balance; for a
// shortfall of one of the first four stakes, the level after it (whose stake is the ladder's);
// otherwise the number of 13 base units that the shortfall is rounded up to, whose stake and level
// `rounded_up` gives. `first_stakes` are the ladder's first four stakes and `last_balance` a
// rounded amount, whose `round(x, 2)` is itself.
struct Reduced {
    long long level;  // the level of a ladder stake, or 0
    double multiple;  // or the number of 13 base units
};
inline std::optional<Reduced> conservative_stake(double base_unit, double balance, double bet_amount,
                                                 double last_balance, const double (&first_stakes)[4]) {
    double projection = balance - bet_amount;
    projection = projection + 2 * (7 * bet_amount / 13);
    projection = r2(projection + 9 * (bet_amount / 13));
    if (!(projection > last_balance)) return std::nullopt;
    const double difference = r2(last_balance - balance);
    // A deficit of one of the first four stakes: the stake of the level after it.
    for (long long step = 1; step <= 4; ++step)
        if (difference == first_stakes[step - 1]) return Reduced{step + 1, 0};
    const double precision = 13 * base_unit;
    return Reduced{0, std::ceil(difference / precision)};
}

// The stake for a shortfall rounded up to `multiple` × 13 base units, and its level.
struct RoundedUp {
    double bet_amount;
    long long level;
};
inline RoundedUp rounded_up(double multiple, double base_unit) {
    // ceil_to_nearest_13(difference, 13 * base_unit)
    const double precision = 13 * base_unit;
    const double difference = r2(multiple * precision);
    const double bet_amount = r2(difference);
    return RoundedUp{bet_amount, static_cast<long long>(bet_amount / (13 * base_unit) + 5)};
}

// The stake taken from the balance as the chips are placed.
inline void place(Session& s) { s.balance = r2(s.balance - r2(s.bet_amount)); }

// Settles the spin on `result`: credits, the next level and stake, the switch of half, the la
// partage refund and the "Conservative" reduction.
inline void settle(const Rules& rules, Session& s, int result) {
    const double base_unit = rules.base_unit;
    double &balance = s.balance, &last_balance = s.last_balance, &bet_amount = s.bet_amount;
    long long& level = s.level;

    auto switch_step = [&] {
        s.switch_counter = s.switch_counter + 1;
        if (s.switch_counter == rules.switch_) {
            s.low = !s.low;
            s.switch_counter = 0;
        }
    };
    auto la_partage_step = [&](double half_stake) {
        if (rules.la_partage && result == 0) balance = balance + r2(0.5 * half_stake);
    };
    auto back_to_level_1 = [&] {
        last_balance = r2(balance);
        level = 1;
        bet_amount = r2(base_unit);
    };
    // After a win below the target at level 6 and above: a stake that recovers the shortfall.
    auto conservative_rule = [&] {
        double first_stakes[4];
        for (long long step = 1; step <= 4; ++step)
            first_stakes[step - 1] = r2(static_cast<double>(ladder_units(step)) * base_unit);
        const auto reduced = conservative_stake(base_unit, balance, bet_amount, r2(last_balance), first_stakes);
        if (!reduced) return;
        if (reduced->level != 0) {
            bet_amount = r2(static_cast<double>(ladder_units(reduced->level)) * base_unit);
            level = reduced->level;
        } else {
            const RoundedUp up = rounded_up(reduced->multiple, base_unit);
            bet_amount = up.bet_amount;
            level = up.level;
        }
    };

    const bool win = in_half(s.low, result);
    if (level == 1 || level == 2 || level == 3) {
        if (win) {
            balance = r2(balance + 2 * bet_amount);
            last_balance = r2(balance);
            level = 1;
            s.switch_counter = 0;
            bet_amount = r2(base_unit);
        } else {
            level = level + 1;
            switch_step();
            la_partage_step(bet_amount);
            bet_amount = r2(static_cast<double>(ladder_units(level)) * base_unit);
        }
        return;
    }

    const long long k = level == 4 ? 5 : level == 5 ? 9 : 13;
    const long long h = level == 4 ? 3 : level == 5 ? 5 : 7;
    if (win) {
        balance = r2(balance + 2 * (static_cast<double>(h) * bet_amount / static_cast<double>(k)));
        s.switch_counter = 0;
        const Coverage& cover = coverage[s.low ? 0 : 1][level == 4 ? 0 : level == 5 ? 1 : 2];
        if ((cover.single >> result) & 1)
            balance = r2(balance + 9 * (bet_amount / static_cast<double>(k)));
        else if ((cover.twice >> result) & 1)
            balance = r2(balance + 18 * (bet_amount / static_cast<double>(k)));
        if (balance >= r2(last_balance))
            back_to_level_1();
        else if (level >= 6 && rules.conservative)
            conservative_rule();
        return;
    }
    const double half_stake = static_cast<double>(h) * bet_amount / static_cast<double>(k);
    // A loss: the next level and its stake, (level - 4) x 13 base units from level 6 on.
    switch_step();
    la_partage_step(half_stake);
    bet_amount = r2(static_cast<double>(ladder_units(level + 1)) * base_unit);
    level = level + 1;
}

// How a session that no longer goes on ended.
inline Outcome outcome(const Session& s) {
    if (s.balance >= s.initial_balance + s.goal) return Outcome::won;
    if (s.balance - s.bet_amount < s.initial_balance - s.max_loss && s.balance != s.initial_balance)
        return Outcome::lost;
    if (s.balance == s.initial_balance) return Outcome::tied;
    return Outcome::table_limit;
}

// One session; `spin()` gives each winning number.
template <class Spin>
End play(const Rules& rules, Spin& spin) {
    Session s = start(rules);
    std::int64_t spins = 0, staked = 0, staked_on_half = 0, account = cents(s.initial_balance);
    bool refused = false;
    while (goes_on(rules, s)) {
        const Chips slip = chips(s);
        const bool taken = accepted(rules, slip, account);
        if (taken) {
            account -= slip.total();
            staked += slip.total();
            staked_on_half += slip.half_cents;
        } else {
            refused = true;
        }
        place(s);
        const int result = spin();
        ++spins;
        if (taken) account += payout(rules, slip, result);  // the table pays its slip
        settle(rules, s, result);
    }
    return End{outcome(s), s.balance, spins, staked, staked_on_half, account, refused};
}

}  // namespace qv::live
