// The live session's rules (live_rules.hpp) in whole hundredths: the same sessions, the same
// results to the last bit, at a fraction of the cost.
//
// live::play holds every amount as a host double and rounds it with `round(x, 2)` at each step.
// Here an amount that the host holds rounded is its count of hundredths (`Cents`, cents.hpp):
// within the bound on the amounts (2^36, arguments.hpp), a sum or difference of such amounts
// rounds to the sum or difference of the counts, and two sums compare as their counts do unless
// the counts are equal, when the host's doubles decide. What a stake puts on the table, what the
// table and the strategy are paid back and the la partage refund are computed once for each
// level's stake, from the host's doubles by live::play's own expressions (`Stake`). Doubles stay
// where the rules need them:
//   - after a la partage refund the host's balance is the unrounded sum of the balance and the
//     refund until the next stake rounds it: it is held as both, and its double made from them
//     when a comparison needs it or the session ends there;
//   - a win from level 4 on adds a credit with a division (h × stake / k): its whole hundredths
//     are added where they are sure (`round2` of `CentsPlus`), the host's doubles rounded otherwise;
//   - the Conservative rule (after a win below the target from level 6 on) runs on the host's
//     doubles, as live::play has it.
// A rounding that gives zero from doubles keeps the host's sign of zero (-0.0 when the unrounded
// double was negative), which the final balance shows.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "cents.hpp"
#include "ladder.hpp"
#include "live_rules.hpp"

namespace qv::stats {

using live::conservative_stake;
using live::r2;
using live::Reduced;
using live::rounded_up;
using live::RoundedUp;

// The numbers of each half, one bit each, as live::in_half has them: low (1 to 18), high (19 to 36).
constexpr std::uint64_t numbers_from(int first, int last) {
    return ((std::uint64_t{1} << (last + 1)) - 1) & ~((std::uint64_t{1} << first) - 1);
}
inline constexpr std::uint64_t half_numbers[2] = {numbers_from(1, 18), numbers_from(19, 36)};

// What one stake at one level puts on the table and pays, from the host's doubles; `side` 0 for
// the low half played, 1 for the high.
struct Stake {
    Cents bet{0};
    bool playable = false;  // r2(bet_amount / 13) <= the table's corner maximum: it is placed
    std::int64_t half_cents = 0, corner_cents = 0, total_cents = 0;
    bool within_limits = false;  // no chip above the table's limits on its spot
    std::int64_t half_back = 0;  // what the table gives back of the half on a zero (la partage)
    Cents refund{0};             // the strategy's la partage refund: r2(0.5 × the half's stake)
    // From level 4: the numbers the corners cover once and twice, and what a win adds to the
    // balance: the half's credit and a corner's on top, and the same in whole hundredths where
    // they are sure for every balance that a session can have (`sure`).
    std::uint64_t single[2] = {0, 0}, twice[2] = {0, 0};
    Credit half{}, single_credit{}, twice_credit{};
    std::int64_t half_n = 0, single_n = 0, twice_n = 0;
    bool sure = false;

    // What the table pays back on `result`.
    std::int64_t table_pays(int side, int result) const {
        const std::uint64_t bit = std::uint64_t{1} << result;
        std::int64_t paid = (half_numbers[side] & bit) ? 2 * half_cents : result == 0 ? half_back : 0;
        if (single[side] & bit) paid += 9 * corner_cents;
        if (twice[side] & bit) paid += 18 * corner_cents;
        return paid;
    }
    // The whole hundredths that a win on `result` adds, when `sure`.
    std::int64_t win_pays(int side, int result) const {
        const std::uint64_t bit = std::uint64_t{1} << result;
        return half_n + ((single[side] & bit) ? single_n : (twice[side] & bit) ? twice_n : 0);
    }
};

// The stake `bet_amount` at `level`; `reach` bounds the balance in hundredths (settled_reach).
inline Stake stake_of(const live::Rules& rules, long long level, double bet_amount, double reach) {
    Stake stake;
    stake.bet = round2(bet_amount);
    stake.playable = r2(bet_amount / 13) <= rules.max_corners;
    double half_stake = bet_amount;
    int corners = 0;
    if (level <= 3) {
        stake.half_cents = live::cents(r2(bet_amount));
    } else {
        const Split& split = split_at(level);
        const double k = static_cast<double>(split.k), h = static_cast<double>(split.h);
        corners = static_cast<int>(split.single.size() + 2 * split.twice.size()) / 4;  // 4 numbers a corner
        stake.corner_cents = live::cents(r2(bet_amount / k));
        half_stake = h * bet_amount / k;
        stake.half_cents = live::cents(r2(half_stake));
        for (int side = 0; side < 2; ++side) {
            const live::Coverage& covered = live::coverage[side][level == 4 ? 0 : level == 5 ? 1 : 2];
            stake.single[side] = covered.single;
            stake.twice[side] = covered.twice;
        }
        stake.half = credit(2 * (h * bet_amount / k));
        stake.single_credit = credit(9 * (bet_amount / k));
        stake.twice_credit = credit(18 * (bet_amount / k));
        double half_below, single_below, twice_below;
        std::tie(stake.half_n, half_below) = sure_hundredths(stake.half);
        std::tie(stake.single_n, single_below) = sure_hundredths(stake.single_credit);
        std::tie(stake.twice_n, twice_below) = sure_hundredths(stake.twice_credit);
        const double after_half = reach + std::fabs(static_cast<double>(stake.half_n));
        stake.sure = reach < half_below && after_half < single_below && after_half < twice_below;
    }
    stake.total_cents = stake.half_cents + corners * stake.corner_cents;
    stake.within_limits = stake.corner_cents <= rules.corner_limit_cents && stake.half_cents <= rules.even_limit_cents;
    const std::int64_t half = stake.half_cents;
    if (rules.la_partage) stake.half_back = (half / 2) + ((half & 1) && ((half / 2) & 1));  // round(half / 2)
    stake.refund = round2(0.5 * half_stake);
    return stake;
}

// The strategy's balance: the last rounded one and the la partage refund added since (0: none);
// the host holds their sum unrounded until the next stake rounds it.
class Balance {
public:
    explicit Balance(Cents initial) : rounded_(initial) {}

    Cents rounded() const { return rounded_; }
    std::int64_t n() const { return rounded_.n + refund_.n; }
    bool unrounded() const { return refund_.n != 0; }
    // The host's double.
    double value() const { return unrounded() ? rounded_value() + refund_.value() : rounded_value(); }

    // balance = round(balance - round(bet_amount, 2), 2)
    void place(Cents bet) {
        if (!unrounded()) return set(Cents{rounded_.n - bet.n});
        const double before = value() - bet.value();
        set(round2(before), before);
    }
    // balance = round(balance + 2 * bet_amount, 2)
    void add_twice(Cents bet) { set(Cents{rounded_.n + 2 * bet.n}); }
    // balance = round(balance + c, 2) for credits whose whole hundredths are sure, `n` in all; false,
    // with nothing changed, when the sum is zero (its sign comes from the credits' doubles).
    bool add_sure(std::int64_t n) {
        if (rounded_.n + n == 0) return false;
        set(Cents{rounded_.n + n});
        return true;
    }
    // balance = round(balance + c, 2)
    void add(const Credit& c) {
        const Cents sum = round2(rounded_ + c);
        if (sum.n != 0) return set(sum);
        set(sum, rounded_value() + c.c);
    }
    // balance = balance + refund (unrounded)
    void add_refund(Cents refund) {
        refund_ = refund;
        if (refund.n == 0) negative_zero_ = false;  // -0.0 + 0.0
    }

private:
    double rounded_value() const { return negative_zero_ ? -0.0 : rounded_.value(); }
    // A sum of rounded amounts rounds to +0.0 when it is zero; a rounding of another double keeps its sign.
    void set(Cents rounded, double before = 0.0) {
        rounded_ = rounded;
        refund_ = Cents{0};
        negative_zero_ = rounded.n == 0 && std::signbit(before);
    }

    Cents rounded_;
    Cents refund_{0};
    bool negative_zero_ = false;  // the host's rounded balance is -0.0
};

// The live session's rules in whole hundredths, for one set of settings.
class CentsRules {
public:
    explicit CentsRules(const live::Rules& rules)
        : rules_(rules), initial_balance_(round2(rules.initial_balance)), goal_(round2(rules.goal)),
          max_loss_(round2(rules.max_loss)), floor_value_(initial_balance_.value() - max_loss_.value()),
          ceiling_value_(initial_balance_.value() + goal_.value()),
          reach_(settled_reach(initial_balance_, goal_, max_loss_)) {
        for (long long level = 1; level < prepared; ++level) {
            ladder_.push_back(stake_at(level, r2(static_cast<double>(ladder_units(level)) * rules.base_unit)));
            const RoundedUp up = rounded_up(static_cast<double>(level), rules.base_unit);
            rounded_up_.push_back({up.level, stake_at(up.level, up.bet_amount)});
        }
        for (int step = 0; step < 4; ++step) first_stakes_[step] = ladder_[step].bet.value();
    }

    // One session; `spin()` gives each winning number.
    template <class Spin>
    live::End play(Spin& spin) const {
        bool low = rules_.low;
        long long level = 1;
        std::int64_t switch_counter = 0;
        Balance balance(initial_balance_);
        Cents last_balance = initial_balance_;
        std::optional<Stake> off_ladder;  // a stake not prepared
        const Stake* stake = &ladder_[0];
        std::int64_t spins = 0, staked = 0, staked_on_half = 0, account = live::cents(initial_balance_.value());
        bool refused = false;

        auto ladder_stake = [&](long long at) -> const Stake* {
            if (at < prepared) return &ladder_[at - 1];
            return &off_ladder.emplace(stake_at(at, r2(static_cast<double>(ladder_units(at)) * rules_.base_unit)));
        };
        auto switch_step = [&] {
            switch_counter = switch_counter + 1;
            if (switch_counter == rules_.switch_) {
                low = !low;
                switch_counter = 0;
            }
        };
        auto la_partage_step = [&](int result) {
            if (rules_.la_partage && result == 0) balance.add_refund(stake->refund);
        };
        auto back_to_level_1 = [&] {
            last_balance = balance.rounded();
            level = 1;
            stake = &ladder_[0];
        };
        auto conservative_rule = [&] {
            const auto reduced = conservative_stake(rules_.base_unit, balance.value(), stake->bet.value(),
                                                    last_balance.value(), first_stakes_);
            if (!reduced) return;
            if (reduced->level != 0) {
                level = reduced->level;
                stake = ladder_stake(level);
            } else if (reduced->multiple <= static_cast<double>(rounded_up_.size())) {
                const PreparedRoundedUp& up = rounded_up_[static_cast<std::size_t>(reduced->multiple) - 1];
                level = up.level;
                stake = &up.stake;
            } else {
                const RoundedUp up = rounded_up(reduced->multiple, rules_.base_unit);
                level = up.level;
                stake = &off_ladder.emplace(stake_at(level, up.bet_amount));
            }
        };

        for (;;) {
            if (!within_loss_limit(balance, stake->bet)) break;
            if (!below_goal(balance)) break;
            if (!stake->playable) break;

            // The chips on the table.
            const bool accepted = stake->within_limits && stake->total_cents <= account;
            if (accepted) {
                account -= stake->total_cents;
                staked += stake->total_cents;
                staked_on_half += stake->half_cents;
            } else {
                refused = true;
            }

            balance.place(stake->bet);
            const int result = spin();
            ++spins;
            const int side = low ? 0 : 1;
            if (accepted) account += stake->table_pays(side, result);  // the table pays its slip

            const bool win = (half_numbers[side] >> result) & 1;
            if (level <= 3) {
                if (win) {
                    balance.add_twice(stake->bet);
                    last_balance = balance.rounded();
                    level = 1;
                    switch_counter = 0;
                    stake = &ladder_[0];
                } else {
                    level = level + 1;
                    switch_step();
                    la_partage_step(result);
                    stake = ladder_stake(level);
                }
                continue;
            }

            if (win) {
                settle_win(balance, *stake, side, result);
                switch_counter = 0;
                if (balance.rounded() >= last_balance)
                    back_to_level_1();
                else if (level >= 6 && rules_.conservative)
                    conservative_rule();
                continue;
            }
            // A loss: the next level and its stake.
            switch_step();
            la_partage_step(result);
            stake = ladder_stake(level + 1);
            level = level + 1;
        }

        live::Outcome outcome;
        if (!below_goal(balance))
            outcome = live::Outcome::won;
        else if (!within_loss_limit(balance, stake->bet) && !equal(balance, initial_balance_))
            outcome = live::Outcome::lost;
        else if (equal(balance, initial_balance_))
            outcome = live::Outcome::tied;
        else
            outcome = live::Outcome::table_limit;
        return live::End{outcome, balance.value(), spins, staked, staked_on_half, account, refused};
    }

private:
    static constexpr long long prepared = 32;  // levels and multiples whose stakes are ready

    Stake stake_at(long long level, double bet_amount) const { return stake_of(rules_, level, bet_amount, reach_); }

    // balance - bet_amount >= initial_balance - max_loss
    bool within_loss_limit(const Balance& balance, Cents bet) const {
        const std::int64_t left = balance.n() - bet.n, right = initial_balance_.n - max_loss_.n;
        return left != right ? left > right : balance.value() - bet.value() >= floor_value_;
    }
    // balance < initial_balance + goal
    bool below_goal(const Balance& balance) const {
        const std::int64_t left = balance.n(), right = initial_balance_.n + goal_.n;
        return left != right ? left < right : balance.value() < ceiling_value_;
    }
    // balance == initial_balance
    static bool equal(const Balance& balance, Cents amount) {
        return balance.n() == amount.n && (!balance.unrounded() || balance.value() == amount.value());
    }
    // A win from level 4 on: the half's credit, then a corner's, each rounded to two decimals.
    static void settle_win(Balance& balance, const Stake& stake, int side, int result) {
        if (stake.sure && balance.add_sure(stake.win_pays(side, result))) return;
        balance.add(stake.half);
        if ((stake.single[side] >> result) & 1)
            balance.add(stake.single_credit);
        else if ((stake.twice[side] >> result) & 1)
            balance.add(stake.twice_credit);
    }

    live::Rules rules_;
    Cents initial_balance_, goal_, max_loss_;
    double floor_value_, ceiling_value_;  // the host's initial_balance - max_loss and initial_balance + goal
    double reach_;
    std::vector<Stake> ladder_;  // [level - 1]: the ladder's stakes
    double first_stakes_[4];     // the host's doubles of the first four
    // [multiple - 1]: the Conservative rule's stakes for a shortfall rounded up to that many 13
    // base units, with their levels.
    struct PreparedRoundedUp {
        long long level;
        Stake stake;
    };
    std::vector<PreparedRoundedUp> rounded_up_;
};

}  // namespace qv::stats
