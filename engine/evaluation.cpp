// Outcome evaluation: settling a spin, the level progression, the switch of half, the la partage
// refund and the "Conservative" stake reduction.
#include "session.hpp"

namespace qv {
namespace {

constexpr const char* conservative = "Conservative";

// The first four stakes of the ladder, in base units, with the level that follows each.
struct Step {
    long long units;
    long long next_units;
    long long next_level;
};
constexpr Step ladder_start[] = {{1, 2, 2}, {2, 3, 3}, {3, 5, 4}, {5, 9, 5}};

Ref half_list(const Session& s) { return item(s.result_map, s.option); }

Ref elements_at(const Ref& half, const Py_ssize_t* positions, size_t count) {
    Ref list = list_of({});
    for (size_t i = 0; i < count; ++i) append(list, item(half, positions[i]));
    return list;
}

void switch_step(Session& s) {
    s.switch_counter = s.switch_counter + 1;
    if (s.switch_counter == s.switch_) {
        s.option = text(s.option == "low" ? "high" : "low");
        s.switch_counter = integer(0);
    }
}

// Half of the even-money stake back on zero at a la partage table; the corners lose in full.
template <class HalfStake>
void la_partage_step(Session& s, HalfStake&& half_stake) {
    if (!contains(call(spinwright("la_partage_tables")), s.table)) return;
    if (s.result == integer(0)) s.balance = s.balance + round2(floating(0.5) * half_stake());
}

void back_to_level_1(Session& s) {
    s.last_balance = round2(s.balance);
    s.level = integer(1);
    s.bet_amount = round2(s.base_unit);
}

// After a win below the target at level 6 and above: a stake that recovers the shortfall.
QV_STEP void conservative_rule(Session& s) {
    // ((balance - bet_amount) + 2 * (7 * bet_amount / 13)) + 9 * (bet_amount / 13), operands
    // evaluated left to right as the host does (C++ leaves the order of `a + b` open).
    Ref projection = s.balance - s.bet_amount;
    projection = projection + 2 * (7 * s.bet_amount / 13);
    projection = round2(projection + 9 * (s.bet_amount / 13));
    if (!compare(projection, round2(s.last_balance), Py_GT)) return;
    s.difference = round2(s.last_balance - s.balance);
    for (const Step& step : ladder_start) {
        if (compare(s.difference, round2(step.units * s.base_unit), Py_EQ)) {
            s.bet_amount = round2(step.next_units * s.base_unit);
            s.level = integer(step.next_level);
            return;
        }
    }
    Ref ceil_to_nearest_13 = global("ceil_to_nearest_13");  // looked up before 13 * base_unit
    s.difference = call(ceil_to_nearest_13, s.difference, 13 * s.base_unit);
    s.bet_amount = round2(s.difference);
    s.level = to_int(s.bet_amount / (13 * s.base_unit) + 5);
}

QV_STEP void settle_low_levels(Session& s) {
    if (contains(half_list(s), s.result)) {
        s.balance = s.balance + 2 * s.bet_amount;
        s.balance = round2(s.balance);
        s.last_balance = round2(s.balance);
        s.level = integer(1);
        s.switch_counter = integer(0);
        s.bet_amount = round2(s.base_unit);
        return;
    }
    s.level = s.level + 1;
    switch_step(s);
    la_partage_step(s, [&] { return s.bet_amount; });
    s.bet_amount = round2((s.level <= 3 ? s.level : integer(5)) * s.base_unit);
}

QV_STEP void settle_corner_levels(Session& s, const CornerLevel& split) {
    const size_t corners = static_cast<size_t>(split.corners_nb);
    const long long k = split.divisor;
    const long long h = split.half_share;
    Ref half = half_list(s);
    if (contains(half, s.result)) {
        s.balance = s.balance + 2 * (h * s.bet_amount / k);
        s.balance = round2(s.balance);
        s.switch_counter = integer(0);
        if (contains(elements_at(half, split.single_positions.data(), 2 * corners), s.result)) {
            s.balance = s.balance + 9 * (s.bet_amount / k);
            s.balance = round2(s.balance);
        } else if (contains(elements_at(half, split.double_positions.data(), corners), s.result)) {
            s.balance = s.balance + 18 * (s.bet_amount / k);
            s.balance = round2(s.balance);
        }
        if (compare(s.balance, round2(s.last_balance), Py_GE))
            back_to_level_1(s);
        else if (s.level >= 6 && s.mode == conservative)
            conservative_rule(s);
        return;
    }
    if (s.level == 4) {
        s.level = integer(5);
        switch_step(s);
        la_partage_step(s, [&] { return 3 * s.bet_amount / 5; });
        s.bet_amount = round2(9 * s.base_unit);
    } else if (s.level == 5) {
        s.level = integer(6);
        switch_step(s);
        la_partage_step(s, [&] { return 5 * s.bet_amount / 9; });
        s.bet_amount = round2(13 * s.base_unit);
    } else {
        switch_step(s);
        la_partage_step(s, [&] { return 7 * s.bet_amount / 13; });
        s.bet_amount = round2((s.level - 4) * 13 * s.base_unit);
        s.level = s.level + 1;
    }
}

}  // namespace

void settle_spin(Session& s) {
    LevelSplit split = level_split(s.level);
    if (split.half_only)
        settle_low_levels(s);
    else if (split.corners)
        settle_corner_levels(s, *split.corners);
}

}  // namespace qv
