// Bet placement: the stake of the spin put on the table as the current level splits it.
#include "session.hpp"

namespace qv {
namespace {

constexpr const char* old_way = "Old way";
constexpr const char* stake_us = "Stake_us";

// The corners of a level, named by their lowest numbers, in ascending order.
Ref corner_list(const Session& s, const CornerLevel& split) {
    Ref half = item(s.result_map, s.option);
    Ref corners = list_of({});
    for (long long j = 0; j < split.corners_nb; ++j) append(corners, item(half, split.corner_positions[j]));
    require(PyList_Sort(corners.get()));
    return corners;
}

// The host looks an operation up before it evaluates the call's arguments; `chip()` and
// `amount()` below compute an argument after the lookup.
template <class Chip>
void select_chip(const Session& s, Chip&& chip, const Where& where = Where::current()) {
    Ref click_at_base_unit = spinwright("click_at_base_unit", where);
    call(click_at_base_unit, s.casino, s.table, s.currency, chip(), s.balance, s.initial_balance, s.version);
}

// Calls `body(chip, count)` for each item of the chip split that the host gives for `amount()`.
template <class Amount, class Body>
void for_chip_split(const Session& s, Amount&& amount, Body&& body) {
    Ref find_best_combination = spinwright("find_best_combination");
    Ref unit_counts_dict = call(find_best_combination, s.casino, s.table, s.currency, amount(), s.version);
    for_in(call(attr(unit_counts_dict, "items")), [&](const Ref& pair) {
        auto chip_count = unpack2(pair);
        body(chip_count.first, chip_count.second);
    });
}

template <class Amount>
QV_STEP void place_half(Session& s, Amount&& amount) {
    for_chip_split(s, amount, [&](const Ref& base_unit_0, const Ref& count) {
        select_chip(s, [&] { return base_unit_0; });
        repeat(count, [&] {
            s.click_on_range = dict_get(s.function_map, s.option);
            call(s.click_on_range, s.casino, s.table);
            time_sleep(0.05);
        });
    });
}

// `count_each` chips on each corner of the level, one corner after the other.
QV_STEP void click_corners(const Session& s, const CornerLevel& split, const Ref& count_each) {
    for_in(corner_list(s, split), [&](const Ref& corner) {
        repeat(count_each, [&] {
            call(spinwright("click_on_square"), s.casino, s.table, corner);
            time_sleep(0.1);
        });
    });
}

// round(corners_nb * bet_amount / divisor, 2) for all corners, computed after the lookup.
QV_STEP Ref ask_plan(const Session& s, const CornerLevel& split, const Ref& corners_nb) {
    Ref optimize_bet_placement = spinwright("optimize_bet_placement");
    return call(optimize_bet_placement, s.casino, s.table, s.currency, corners_nb,
                round2(split.corners_nb * s.bet_amount / split.divisor), s.version);
}

// Chips on the corners through the double button: round i selects bets[i] for one chip on each
// corner, then presses the double button doubles[i] times.
QV_STEP void place_doubled(const Session& s, const CornerLevel& split, const Ref& plan) {
    auto [bets, doubles] = unpack2(plan);
    Py_ssize_t rounds = PyObject_Size(bets.get());
    if (rounds < 0) throw_pending(Where::current());
    for (Py_ssize_t i = 0; i < rounds; ++i) {
        if (compare(item(bets, i), integer(0), Py_NE)) {
            select_chip(s, [&] { return item(bets, i); });
            click_corners(s, split, integer(1));
        }
        if (compare(item(doubles, i), integer(0), Py_NE)) {
            repeat(item(doubles, i), [&] {
                time_sleep(compare(s.casino, text(stake_us), Py_EQ) ? 0.5 : 0.2);
                call(spinwright("click_at_double"), s.casino, s.table, s.initial_balance, s.version);
            });
        }
    }
}

QV_STEP void place_with_corners(Session& s, const CornerLevel& split) {
    Ref corners_nb = integer(split.corners_nb);
    Ref plan = ask_plan(s, split, corners_nb);
    if (compare(plan, text(old_way), Py_EQ)) {
        auto per_corner = [&] { return round2(s.bet_amount / split.divisor); };
        for_chip_split(s, per_corner, [&](const Ref& base_unit_1, const Ref& count) {
            select_chip(s, [&] { return base_unit_1; });
            click_corners(s, split, count);
        });
    } else {
        corners_nb = integer(split.corners_nb);
        plan = ask_plan(s, split, corners_nb);
        place_doubled(s, split, plan);
    }
    place_half(s, [&] { return round2(split.half_share * s.bet_amount / split.divisor); });
}

}  // namespace

void place_bets(Session& s) {
    LevelSplit split = level_split(s.level);
    if (split.half_only)
        place_half(s, [&] { return round2(s.bet_amount); });
    else if (split.corners)
        place_with_corners(s, *split.corners);
}

}  // namespace qv
