// The natural road's prepared ladder: stakes, credits and the runs settled at once.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "ladder.hpp"
#include "wheel.hpp"

namespace qv {

// The four arguments of a session on the natural road.
struct Amounts {
    double base_unit, initial_balance, goal, max_loss;
};

// The ladder of the natural road: the stakes, and the credits of each stake with their
// hundredfold split, computed once for the levels that sessions commonly reach, by the same
// rules (`Ladder`) as they would be at each spin. At those levels a spin is settled from a
// table of what each number pays, without a branch on the draw (`settle`).
class PreparedLadder {
public:
    // Prepares the first `prepared` levels (up to 64) for sessions of `amounts`, and for many
    // sessions the table of runs that return at low levels.
    PreparedLadder(const Amounts& amounts, long long prepared, bool many)
        : rule_{amounts.base_unit}, first_(rule_.first_stake()), prepared_(std::min(prepared, levels)) {
        const double reach = balance_reach(amounts);
        for (long long level = 1; level < prepared_; ++level) {
            const Split& split = split_at(level);
            Prepared& row = rows_[level];
            row.stake = rule_.stake(level);
            row.half = credit(rule_.half_credit(level, split, row.stake));
            row.single = credit(rule_.corner_credit(level, 9, split, row.stake));
            row.twice = credit(rule_.corner_credit(level, 18, split, row.stake));
            spent_[level + 1] = spent_[level] + row.stake.n;
            if (level <= 3) returns_[level - 1] = {spent_[level + 1], 2 * row.stake.n - spent_[level + 1]};
            if (level < settled_levels_) {
                payouts_[level] = level <= 3 ? low_payout(row.stake) : high_payout(split, row, reach);
                payouts_[level].stake = row.stake.n;
                payouts_[level].stake_up = rule_.stake(level + 1).n;
                if (!payouts_[level].exact) settled_levels_ = level;
            }
        }
        if (many && settled_levels_ > 3) prepare_low_runs();
    }

    Cents first_stake() const { return first_; }
    Cents stake(long long level) const { return level < prepared_ ? rows_[level].stake : rule_.stake(level); }
    Credit half_credit(long long level, const Split& split, Cents bet_amount) const {
        if (ready(level, bet_amount)) return rows_[level].half;
        return credit(rule_.half_credit(level, split, bet_amount));
    }
    Credit corner_credit(long long level, long long times, const Split& split, Cents bet_amount) const {
        if (ready(level, bet_amount)) return times == 9 ? rows_[level].single : rows_[level].twice;
        return credit(rule_.corner_credit(level, times, split, bet_amount));
    }

    // Settles the spin that drew `result` as play_session's rules do: a win adds what the
    // number pays (the half's credit, then a corner's, each rounded to whole hundredths) and
    // returns to level 1 at levels 1 to 3, or from level 4 once the balance is back at the
    // latest return's; a loss moves one level up. False, with nothing changed, where the table
    // does not hold the level or its credits are not exact in whole hundredths.
    bool settle(long long& level, Cents& balance, Cents& last_balance, Cents& bet_amount, int result) const {
        if (level >= settled_levels_) return false;
        const Payout& row = payouts_[level];
        // Masks of all ones or 0; the next stake comes from this level's row, so that no load
        // waits for the outcome.
        const std::int64_t won = -static_cast<std::int64_t>(result >= 19);
        balance.n += row.pays[result];
        const std::int64_t back = won & -static_cast<std::int64_t>(row.always_back | (balance.n >= last_balance.n));
        last_balance.n += (balance.n - last_balance.n) & back;
        const std::int64_t stay_or_up = row.stake_up + ((row.stake - row.stake_up) & won);
        bet_amount.n = (stay_or_up & ~back) | (first_.n & back);
        level = ((level + 1 + won) & ~back) | (1 & back);
        return true;
    }

    // Settles runs of spins, each some losses and then a win, straight from the draws scanned
    // ahead, as long as the whole run stays strictly inside the session's bounds (then no
    // comparison of the loop can depend on the host's doubles) and in the levels of the tables.
    // Within a run the balance only falls until the win: the goal holds for the run if it
    // holds at its first spin, the loss limit if it holds at its last. Losses that end the
    // scanned draws, or that lead up to the loss limit, are settled on their own.
    void run(long long& level, Cents& balance, Cents& last_balance, Cents& bet_amount, Wheel& wheel,
             Cents initial_balance, Cents max_loss, Cents goal) const {
        const std::int64_t floor = initial_balance.n - max_loss.n, ceiling = initial_balance.n + goal.n;
        std::int64_t n = balance.n, last = last_balance.n;
        long long at_level = level;
        int next = wheel.next();
        bool taken = false;
        // `count` losses from the current level, if they stay inside the bounds.
        auto lose = [&](int count) {
            const long long to_level = at_level + count;
            if (to_level >= settled_levels_) return false;
            const std::int64_t staked = spent_[to_level] - spent_[at_level];
            if (!((n < ceiling) & (n - staked > floor))) return false;
            n -= staked;
            at_level = to_level;
            next += count;
            return true;
        };
        std::uint64_t ahead = wheel.high_from(next);  // bit k: draw next + k wins
        for (;;) {
            if (ahead == 0) {
                ahead = wheel.high_from(next);
                if (ahead == 0) {
                    // The draws scanned all lose from here: those first, then more draws when
                    // the next spin is certain to be played (scanning may twist the generator).
                    if (!lose(wheel.filled() - next)) break;
                    taken = true;
                    if (!((n < ceiling) & (n - rows_[at_level].stake.n > floor))) break;
                    wheel.take(next - wheel.next());
                    if (!wheel.scan_more()) break;  // the spin's draw pauses first
                    next = wheel.next();
                    ahead = wheel.high_from(next);
                    continue;
                }
            }
            if (at_level == 1 && !low_runs_.empty()) {
                // The runs from level 1 that return at level 1 to 3 within the next draws.
                const LowRuns& runs = low_runs_[ahead & ((1u << low_window) - 1)];
                if ((runs.draws > 0) & (n + runs.most < ceiling) & (n + runs.least > floor)) {
                    n += runs.gain;
                    last = n;
                    next += runs.draws;
                    ahead >>= runs.draws;
                    continue;
                }
            }
            const int losses = std::countr_zero(ahead);
            const long long win_level = at_level + losses;
            if (win_level >= settled_levels_) break;
            const std::int64_t staked = spent_[win_level + 1] - spent_[at_level];
            if (!((n < ceiling) & (n - staked > floor))) {
                // At a bound: the losses that stay inside it, then the spins of the rules.
                int inside = losses;
                while (inside > 0 && !(n - (spent_[at_level + inside] - spent_[at_level]) > floor)) --inside;
                if (inside > 0) lose(inside);
                break;
            }
            const Payout& row = payouts_[win_level];
            const std::int64_t after = n - staked + row.pays[wheel.value(next + losses)];
            const bool back = row.always_back | (after >= last);
            last = back ? after : last;
            at_level = back ? 1 : win_level;
            n = after;
            next += losses + 1;
            ahead = (ahead >> losses) >> 1;
        }
        if (next == wheel.next() && !taken) return;
        wheel.take(next - wheel.next());
        balance.n = n;
        last_balance.n = last;
        level = at_level;
        bet_amount = rows_[at_level].stake;
    }

private:
    static constexpr long long levels = 64;
    struct Prepared {
        Cents stake{0};
        Credit half{}, single{}, twice{};
    };
    // What each number pays at one level, in whole hundredths (0 for a loss); usable when the
    // credits are exact in whole hundredths.
    struct Payout {
        std::array<std::int64_t, Wheel::numbers> pays{};
        std::int64_t stake = 0, stake_up = 0;  // of this level and of the next
        bool always_back = false;
        bool exact = false;
    };

    static double balance_reach(const Amounts& amounts) {
        return settled_reach(round2(amounts.initial_balance), round2(amounts.goal), round2(amounts.max_loss));
    }

    // Levels 1 to 3: `balance + 2 * bet_amount` is exact in hundredths, and a win always returns.
    static Payout low_payout(Cents stake) {
        Payout payout;
        for (int number = 19; number <= 36; ++number) payout.pays[number] = 2 * stake.n;
        payout.always_back = payout.exact = true;
        return payout;
    }
    static Payout high_payout(const Split& split, const Prepared& row, double reach) {
        Payout payout;
        const auto [half, half_below] = sure_hundredths(row.half);
        const auto [single, single_below] = sure_hundredths(row.single);
        const auto [twice, twice_below] = sure_hundredths(row.twice);
        const double after_half = reach + std::fabs(static_cast<double>(half));
        payout.exact = reach < half_below && after_half < single_below && after_half < twice_below;
        for (int number = 19; number <= 36; ++number)
            payout.pays[number] = half + (member(number, split.single, split.single_set) ? single
                                          : member(number, split.twice, split.twice_set) ? twice
                                                                                         : 0);
        return payout;
    }
    bool ready(long long level, Cents bet_amount) const {
        return level < prepared_ && bet_amount.n == rows_[level].stake.n;
    }

    Ladder<double> rule_;
    Cents first_;
    long long prepared_;
    // Levels settled from the tables: exact ones whose next level is prepared.
    long long settled_levels_ = std::max(prepared_ - 1, 0LL);
    std::array<Prepared, levels> rows_{};
    std::array<Payout, levels> payouts_{};          // in the object: its address needs no load
    std::array<std::int64_t, levels + 1> spent_{};  // spent_[level]: the stakes of levels 1 to level - 1
    // From level 1, `losses` losses then a win (at level losses + 1, up to 3): what the run
    // stakes, and what it adds to the balance in all.
    struct Return {
        std::int64_t staked = 0, gain = 0;
    };
    std::array<Return, 3> returns_{};
    // For each set of the next 10 draws' wins (bit k: draw k wins), the runs from level 1 that
    // each return at level 1 to 3, taken as long as they do and end within the 10: the draws
    // they take, the gain of all, and, relative to the balance before them, the highest balance
    // before one of them and the lowest after the stakes of one. (10 draws: 32 KiB, which stays
    // in the first-level cache; 8 and 12 draws were slower.)
    static constexpr int low_window = 10;
    struct LowRuns {
        std::int64_t gain = 0, most = 0, least = 0;
        int draws = 0;
    };
    std::vector<LowRuns> low_runs_;  // for many sessions only

    void prepare_low_runs() {
        low_runs_.resize(std::size_t{1} << low_window);
        for (unsigned wins = 0; wins < low_runs_.size(); ++wins) {
            LowRuns& runs = low_runs_[wins];
            int at = 0;
            std::int64_t before = 0;
            while (at < low_window && (wins >> at) != 0) {
                const int losses = std::countr_zero(wins >> at);
                if (losses >= 3) break;
                const Return& run = returns_[losses];
                runs.most = at == 0 ? before : std::max(runs.most, before);
                runs.least = at == 0 ? before - run.staked : std::min(runs.least, before - run.staked);
                before += run.gain;
                at += losses + 1;
            }
            runs.gain = before;
            runs.draws = at;
        }
    }
};

}  // namespace qv
