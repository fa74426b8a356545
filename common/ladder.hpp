// One simulated session of the strategy: the stake ladder, the credits of a win and the level
// transitions, over the number type of the session.
//
// The arguments are host objects (`Ref`: host arithmetic, for any arguments, with the overloads of
// host_ladder.hpp), and the amounts of the session are then host objects too; or they are doubles
// of the natural road (plain numbers that simulator.cpp has bounded), and the amounts are `Cents`. Both read the same
// rules below; a rounded expression is written in one statement, `balance = round2(balance + x)`
// for the host's `balance = balance + x` followed by `balance = round(balance, 2)`.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cents.hpp"

namespace qv {

// ---- Constant tables --------------------------------------------------------------------------

// The split from level 4 on: divisor k, half share h, and the numbers of the high half that a
// corner covers once (credited 9 × stake / k) or twice (18 × stake / k).
struct Split {
    long long k;
    long long h;
    std::span<const int> single;
    std::span<const int> twice;
    std::uint64_t single_set = set_of(single);  // the same numbers, one bit each
    std::uint64_t twice_set = set_of(twice);

    static constexpr std::uint64_t set_of(std::span<const int> numbers) {
        std::uint64_t set = 0;
        for (int n : numbers) set |= std::uint64_t{1} << n;
        return set;
    }
};

inline constexpr int single_4[] = {31, 34, 33, 36};
inline constexpr int twice_4[] = {32, 35};
inline constexpr int single_5[] = {25, 28, 27, 30, 31, 34, 33, 36};
inline constexpr int twice_5[] = {26, 29, 32, 35};
inline constexpr int single_6[] = {19, 22, 21, 24, 25, 28, 27, 30, 31, 34, 33, 36};
inline constexpr int twice_6[] = {20, 23, 26, 29, 32, 35};

inline constexpr Split split_4{5, 3, single_4, twice_4};
inline constexpr Split split_5{9, 5, single_5, twice_5};
inline constexpr Split split_6{13, 7, single_6, twice_6};

constexpr const Split& split_at(long long level) { return level == 4 ? split_4 : level == 5 ? split_5 : split_6; }

// The stake of a level, in base units, as the level is entered: 1, 2, 3, 5, 9, 13, then
// (level - 5) × 13 from level 7 on.
constexpr long long ladder_units(long long level) {
    constexpr long long first[] = {0, 1, 2, 3, 5, 9, 13};
    return level <= 6 ? first[level] : (level - 5) * 13;
}

// The stake ladder and the credits of a win, each computed when the session needs it.
template <class Arg>
struct Ladder {
    const Arg& base_unit;

    // The stake of level 1: round(base_unit, 2).
    auto first_stake() const { return round2(base_unit); }
    // The stake on entering `level` from 2 on: round(units × base_unit, 2).
    auto stake(long long level) const { return round2(ladder_units(level) * base_unit); }
    // What the half pays: 2 × (h × bet_amount / k).
    template <class Num>
    auto half_credit(long long, const Split& split, const Num& bet_amount) const {
        return 2 * (split.h * bet_amount / split.k);
    }
    // What a corner number pays on top: times × (bet_amount / k), times 9 or 18.
    template <class Num>
    auto corner_credit(long long, long long times, const Split& split, const Num& bet_amount) const {
        return times * (bet_amount / split.k);
    }
};

// ---- The two number types ---------------------------------------------------------------------
// (The host objects' overloads are in host_ladder.hpp.)

// 19 <= result <= 36, as the host chains it.
inline bool in_high_half(int result) { return 19 <= result && result <= 36; }

// `result in [...]`: the host's membership test by equality, in list order. A drawn number
// (0 to 36) is looked up in the bit set of the list instead.
inline bool member(int result, std::span<const int>, std::uint64_t set) { return (set >> result) & 1; }

// ---- The session ------------------------------------------------------------------------------

enum class Outcome { yes, no, neither };

// How a session ended, with its final balance.
template <class Num>
struct SessionEnd {
    Outcome outcome;
    Num balance;
};

// Where a session stands: its rounded arguments, its level and amounts, and whether it goes on at
// the draw of a spin whose stake is taken (a session moved to another road between the two).
template <class Num>
struct SessionState {
    Num initial_balance;
    Num goal;
    Num max_loss;
    long long level;
    Num balance;
    Num last_balance;
    Num bet_amount;
    bool drawing = false;
};

// A session before its first spin.
template <class Arg, class StakeLadder>
auto start_session(const StakeLadder& ladder, const Arg& initial_balance_given, const Arg& goal_given,
                   const Arg& max_loss_given) {
    using Num = decltype(round2(initial_balance_given));
    const Num initial_balance = round2(initial_balance_given);
    Num bet_amount = ladder.first_stake();
    const Num max_loss = round2(max_loss_given);
    const Num goal = round2(goal_given);
    return SessionState<Num>{initial_balance, goal, max_loss, 1, initial_balance, initial_balance, bet_amount};
}

// How a session that left its loop ended: the goal reached, the loss limit, or neither.
template <class Num>
Outcome end_outcome(const SessionState<Num>& session) {
    if (session.balance >= session.initial_balance + session.goal) return Outcome::yes;
    const auto spent = session.balance - session.bet_amount;
    if (spent < session.initial_balance - session.max_loss) return Outcome::no;
    return Outcome::neither;
}

// Plays `session` on from where it stands to its end; `spin()` gives each drawn number, `ladder`
// the stakes and credits of the base unit (a `Ladder`, or one that has them ready).
template <class Num, class StakeLadder, class Spin>
SessionEnd<Num> play_on(const StakeLadder& ladder, SessionState<Num>& session, Spin& spin) {
    const Num &initial_balance = session.initial_balance, &goal = session.goal, &max_loss = session.max_loss;
    long long& level = session.level;
    Num &balance = session.balance, &last_balance = session.last_balance, &bet_amount = session.bet_amount;
    bool& drawing = session.drawing;

    // A loss moves one level up; a win at target returns to level 1, recording the balance.
    auto level_up = [&] {
        level = level + 1;
        bet_amount = ladder.stake(level);
    };
    auto return_to_level_1 = [&] {
        last_balance = reround(balance);
        level = 1;
        bet_amount = ladder.first_stake();
    };

    // The left side of each comparison is computed first, as the host evaluates it: when both
    // sides fail, the left one's error is the one raised.
    auto within_loss_limit = [&] {
        const auto spent = balance - bet_amount;
        return spent >= initial_balance - max_loss;
    };

    for (;;) {
        if (!drawing) {
            // A ladder that can settle whole runs of spins ahead does so while they stay clear
            // of the session's bounds; the spin at a bound follows the rules below.
            if constexpr (requires {
                              ladder.run(level, balance, last_balance, bet_amount, spin, initial_balance, max_loss,
                                         goal);
                          })
                ladder.run(level, balance, last_balance, bet_amount, spin, initial_balance, max_loss, goal);
            if (!(within_loss_limit() && balance < initial_balance + goal)) break;
            balance = round2(balance - reround(bet_amount));
        }
        drawing = false;
        const auto result = spin();

        // A ladder that has the spin's outcome ready (the same rules, computed ahead) settles it.
        if constexpr (requires { ladder.settle(level, balance, last_balance, bet_amount, result); }) {
            if (ladder.settle(level, balance, last_balance, bet_amount, result)) continue;
        }

        if (level == 1 || level == 2 || level == 3) {
            if (in_high_half(result)) {
                balance = round2(balance + 2 * bet_amount);
                return_to_level_1();
            } else {
                level_up();
            }
            continue;
        }

        const Split& split = split_at(level);
        if (in_high_half(result)) {
            balance = round2(balance + ladder.half_credit(level, split, bet_amount));
            if (member(result, split.single, split.single_set))
                balance = round2(balance + ladder.corner_credit(level, 9, split, bet_amount));
            else if (member(result, split.twice, split.twice_set))
                balance = round2(balance + ladder.corner_credit(level, 18, split, bet_amount));
            if (balance >= reround(last_balance)) return_to_level_1();
        } else {
            level_up();
        }
    }

    return SessionEnd<Num>{end_outcome(session), balance};
}

// Plays one session to its end.
template <class Arg, class StakeLadder, class Spin>
auto play_session_to_end(const StakeLadder& ladder, const Arg& initial_balance, const Arg& goal, const Arg& max_loss,
                         Spin& spin) {
    auto session = start_session(ladder, initial_balance, goal, max_loss);
    return play_on(ladder, session, spin);
}

// Plays one session; its outcome.
template <class Arg, class StakeLadder, class Spin>
Outcome play_session(const StakeLadder& ladder, const Arg& initial_balance, const Arg& goal, const Arg& max_loss,
                     Spin& spin) {
    return play_session_to_end(ladder, initial_balance, goal, max_loss, spin).outcome;
}

}  // namespace qv
