// The live session's state and the steps that share it: setup and cycle (session.cpp), bet
// placement (placement.cpp), outcome evaluation (evaluation.cpp) and the settings load
// (settings.cpp).
#pragma once

#include <array>
#include <utility>

#include "host.hpp"

namespace qv {

// The arguments of Quorvane_Strategy and the locals of one live session, under their names.
struct Session {
    explicit Session(const std::array<Ref, 11>& arguments)
        : casino(arguments[0]), table(arguments[1]), currency(arguments[2]), base_unit(arguments[3]),
          initial_balance(arguments[4]), goal(arguments[5]), max_loss(arguments[6]), number(arguments[7]),
          to_addr(arguments[8]), version(arguments[9]), liveStats(arguments[10]) {}

    Ref casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats;

    Ref option, switch_, mode;
    Ref start_time;
    Ref function_map, result_map, click_on_range;
    Ref level, switch_counter;
    Ref balance, last_balance, bet_amount;
    Ref spin, spins, balances;
    Ref max_bets, max_corners;
    Ref stat_scope;  // bound only when liveStats is true at setup
    Ref result, difference;

    bool live_stats(const Where& where = Where::current()) const { return truth(liveStats, where); }
    // The live graph window; raises as an unbound local would if it was never created.
    const Ref& graph(const Where& where = Where::current()) const;
};

// `Spinwright.<name>`, looked up on the module bound in the namespace at each use.
inline Ref spinwright(const char* name, const Where& where = Where::current()) {
    return attr(global("Spinwright", where), name, where);
}

// `time.sleep(seconds)` of the module namespace.
void time_sleep(const Ref& seconds, const Where& where = Where::current());
inline void time_sleep(double seconds, const Where& where = Where::current()) { time_sleep(floating(seconds), where); }

// `for _ in range(count)`, with the host's range and its errors.
template <class Body>
void repeat(const Ref& count, Body&& body, const Where& where = Where::current()) {
    Ref numbers = call(Callee(Ref::borrow(builtins().range), where), count);
    for_in(
        numbers, [&](const Ref&) { body(); }, where);
}

// `dict.get(key)`: None for an absent key.
Ref dict_get(const Ref& dict, const Ref& key, const Where& where = Where::current());

// `first, second = value`: exactly two elements.
std::pair<Ref, Ref> unpack2(const Ref& value, const Where& where = Where::current());

// The switch value that never comes: 9999999999999999999.
Ref switch_never();
// The settings list [option, switch, mode] taken from the form settings file.
Ref load_form_settings();

// A level with corner bets (4, 5, and 6 and above): the stake in `divisor` equal parts, one on
// each of `corners_nb` corners and `half_share` on the half. Positions are in the half's list of
// `result_map`: the corners placed, then the numbers that one corner covers (2 × corners_nb of
// them) and the numbers that two corners cover (corners_nb).
struct CornerLevel {
    long long corners_nb;
    long long divisor;
    long long half_share;
    std::array<Py_ssize_t, 6> corner_positions;
    std::array<Py_ssize_t, 12> single_positions;
    std::array<Py_ssize_t, 6> double_positions;
};

// The part of the ladder that `level` is in, tested as `level == 1 or level == 2 or level == 3`,
// `level == 4`, `level == 5`, `level >= 6`.
struct LevelSplit {
    bool half_only;              // levels 1 to 3: the whole stake on the half
    const CornerLevel* corners;  // levels 4 and above; null with half_only and below level 1
};
LevelSplit level_split(const Ref& level);

void place_bets(Session& s);
void settle_spin(Session& s);

}  // namespace qv
