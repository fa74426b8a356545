// The live session on the casino table: setup, the light-table wait, the betting cycle and the
// closing with its record and report.
#include <memory>

#include "args.hpp"
#include "exports.hpp"
#include "session.hpp"

namespace qv {
namespace {

// The numbers of each half in corner order: three blocks of two rows, the corners' outer
// columns first, then the middle column that both corners of a block share.
constexpr long long low_numbers[18] = {1, 4, 3, 6, 2, 5, 7, 10, 9, 12, 8, 11, 13, 16, 15, 18, 14, 17};
// The same layout as low_numbers, with the blocks running downwards from 31. One set of positions
// in a CornerLevel therefore serves both halves: position 0 is 1 or 31, position 4 is 2 or 32.
// Reordering one list alone would break that.
constexpr long long high_numbers[18] = {31, 34, 33, 36, 32, 35, 25, 28, 27, 30, 26, 29, 19, 22, 21, 24, 20, 23};

constexpr const char* graph_title = "Live Stats";
constexpr const char* graph_icon = "assets/Spinwright_logo.ico";
constexpr const char* strategy_name = "Quorvane";
// The message that closing prints spells this name out by itself, so the two have to change
// together.
constexpr const char* sender_setting = "report_sender_address";

Ref numbers_list(const long long (&numbers)[18]) {
    Ref list = Ref::steal(PyList_New(18));
    // PyList_SET_ITEM takes over the reference, hence release(); the new list starts with null
    // slots, so all 18 must be filled before any host code sees it.
    for (Py_ssize_t i = 0; i < 18; ++i) PyList_SET_ITEM(list.get(), i, integer(numbers[i]).release());
    return list;
}

Ref time_now(const Where& where = Where::current()) {
    return call(Callee(attr(global("time", where), "time", where), where));
}

void set_item(const Ref& dict, const char* key, const Ref& value, const Where& where = Where::current()) {
    require(PyDict_SetItem(dict.get(), text(key).get(), value.get()), where);
}

QV_STEP void light_table_wait(Session& s) {
    bool mute_called = false;
    bool message_told = false;
    // Polls until is_light turns false. The two flags keep muting and the message, spoken twice
    // with 7 seconds between, to the first pass; later passes only poll.
    while (truth(call(spinwright("is_light"), s.casino, s.table))) {
        if (!mute_called) {
            call(spinwright("mute"), s.casino, s.table);
            mute_called = true;
        }
        if (!message_told) {
            call(spinwright("speak_message"));
            time_sleep(integer(7));
            call(spinwright("speak_message"));
            message_told = true;
        }
    }
}

QV_STEP void setup(Session& s) {
    // A number of 0 asks for the form settings, and that load blocks until a form arrives. Any
    // other value must itself be indexable as option, switch and mode.
    if (compare(s.number, integer(0), Py_EQ)) s.number = load_form_settings();
    s.option = item(s.number, 0);
    s.switch_ = item(s.number, 1);
    s.mode = item(s.number, 2);

    // Taken after the form load, so the reported duration leaves out the wait for a form but
    // includes the light-table wait below.
    s.start_time = time_now();

    s.function_map = Ref::steal(PyDict_New());
    set_item(s.function_map, "low", spinwright("click_on_first_half"));
    set_item(s.function_map, "high", spinwright("click_on_second_half"));
    s.result_map = Ref::steal(PyDict_New());
    set_item(s.result_map, "low", numbers_list(low_numbers));
    set_item(s.result_map, "high", numbers_list(high_numbers));
    // An option other than "low" or "high" gives None here and raises nothing at this point.
    s.click_on_range = dict_get(s.function_map, s.option);

    s.level = integer(1);
    s.switch_counter = integer(0);
    // Rounded before it is copied, so balance and initial_balance start out equal, which the
    // "Tied" test in outcome relies on.
    s.initial_balance = round2(s.initial_balance);
    s.balance = s.initial_balance;
    s.last_balance = s.initial_balance;
    s.bet_amount = round2(s.base_unit);
    s.max_loss = round2(s.max_loss);
    s.goal = round2(s.goal);
    s.spin = integer(1);
    s.spins = list_of({});
    s.balances = list_of({});

    s.max_bets = call(spinwright("max_bets"), s.casino, s.table);
    s.max_corners = item(s.max_bets, 3);

    light_table_wait(s);

    if (s.live_stats()) {
        s.stat_scope =
            call(attr(global("Stat_Scope"), "StatScope"), graph_title, strategy_name, graph_icon, s.initial_balance);
        call(attr(s.stat_scope, "update_graph"), strategy_name, list_of({integer(0)}), list_of({s.initial_balance}), 0);
        call(attr(s.stat_scope, "keep_alive"));
    }
}

bool loop_condition(const Session& s) {
    // Each side in the host's order, the left one first.
    Ref spent = sub(s.balance, s.bet_amount);
    // With 100 at the start, a max_loss of 50, a goal of 20 and a bet of 5, play goes on while the
    // balance is at least 55 and below 120. The last test takes the corner part of a 13-part
    // stake, the split of level_6_up, whatever the current level: 5 / 13 gives 0.38. `spent` has
    // its own statement because C++ leaves the order of evaluating arguments open.
    return compare(spent, sub(s.initial_balance, s.max_loss), Py_GE) &&
           compare(s.balance, add(s.initial_balance, s.goal), Py_LT) &&
           compare(round2(truediv(s.bet_amount, integer(13))), s.max_corners, Py_LE);
}

// One pass of the betting cycle. A pass in which the table does not accept bets at the start
// places nothing, so it is neither charged nor settled.
QV_STEP void betting_pass(Session& s) {
    if (!truth(call(spinwright("can_I_bet"), s.casino, s.table))) return;
    // The series hold the state before this pass's stake: spin starts at 1, so the first point is
    // 0 with the opening balance.
    append(s.spins, sub(s.spin, integer(1)));
    append(s.balances, s.balance);
    if (s.live_stats()) {
        // The method first, then its arguments, as the host evaluates the call.
        Ref update_graph = attr(s.graph(), "update_graph");
        call(update_graph, strategy_name, s.spins, s.balances, round2(s.bet_amount));
        call(attr(s.graph(), "keep_alive"));
    }
    place_bets(s);

    s.balance = sub(s.balance, round2(s.bet_amount));
    // The second rounding removes the binary residue of the subtraction: 0.3 - 0.1 gives
    // 0.19999999999999998, which becomes 0.2.
    s.balance = round2(s.balance);

    if (!truth(call(spinwright("bet_time_closed"), s.casino, s.table))) return;
    time_sleep(0.2);
    if (!truth(call(spinwright("can_I_bet"), s.casino, s.table))) return;

    // Reached only when betting has closed and the table then accepts bets again. The result must
    // be stored before settle_spin, which receives nothing but the session.
    s.spin = add(s.spin, integer(1));
    s.result = call(spinwright("result_check"), s.casino, s.table, 1);
    settle_spin(s);
}

Ref outcome(const Session& s) {
    // The order of the tests matters. With 100 at the start, a max_loss of 3 and a first bet of 5,
    // the loop never runs; 95 is below 97, but the unchanged balance makes it "Tied", not "Lost".
    // "Table Limit" is what remains when neither goal nor loss limit ended play.
    if (compare(s.balance, add(s.initial_balance, s.goal), Py_GE)) return text("Won");
    Ref spent = sub(s.balance, s.bet_amount);
    if (compare(spent, sub(s.initial_balance, s.max_loss), Py_LT) && compare(s.balance, s.initial_balance, Py_NE))
        return text("Lost");
    if (compare(s.balance, s.initial_balance, Py_EQ)) return text("Tied");
    return text("Table Limit");
}

// The report's sender, a setting of the deployment: the module attribute that the host sets
// after import. Null when it is absent, None or empty.
Ref report_sender_address() {
    PyObject* found = PyDict_GetItemWithError(namespace_dict(), interned(sender_setting));
    // Null stands for both an absent key and a failed lookup; only the pending error tells them
    // apart.
    if (found == nullptr) {
        if (PyErr_Occurred()) throw_pending(Where::current());
        return Ref();
    }
    // Only None and an empty string count as unset; an object of another type is passed on as it
    // is.
    if (found == Py_None || (PyUnicode_Check(found) && PyUnicode_GET_LENGTH(found) == 0)) return Ref();
    return Ref::borrow(found);
}

void send_report(const Session& s, const Ref& total_time, const Ref& from_addr) {
    Ref send_email = spinwright("send_email");
    Ref strategy = text(strategy_name);
    Ref kwnames = Ref::steal(PyTuple_Pack(1, interned("from_addr")));
    PyObject* args[] = {s.casino.get(),   s.table.get(),     s.to_addr.get(),         s.result.get(),
                        s.currency.get(), s.base_unit.get(), s.initial_balance.get(), s.balance.get(),
                        s.goal.get(),     total_time.get(),  strategy.get(),          from_addr.get()};
    // The count of 11 covers the positional arguments only; the twelfth entry is the value for the
    // one name in kwnames, so from_addr must stay last.
    call_vector(send_email, args, 11, kwnames.get());
}

QV_STEP void closing(Session& s) {
    // Adds the final point, so the series hold at least one entry even if no pass was played.
    append(s.spins, sub(s.spin, integer(1)));
    append(s.balances, s.balance);
    if (s.live_stats()) {
        call(attr(s.graph(), "update_graph"), strategy_name, s.spins, s.balances, 0);
        call(attr(s.graph(), "keep_alive"));
    }

    // Replaces the last spin's result with the outcome word. Both the saved record and the report
    // read s.result, so this has to precede them.
    s.result = outcome(s);

    Ref end_time = time_now();
    // Looked up before its argument is computed, as the host evaluates a call.
    Ref format_time = spinwright("format_time");
    Ref total_time = call(format_time, to_int(sub(end_time, s.start_time)));
    Ref current_date = call(attr(call(attr(global("datetime"), "now")), "date"));
    Ref formatted_date = call(attr(current_date, "strftime"), "%d/%m/%Y");

    call(spinwright("save_balance"), s.spins);
    call(spinwright("save_balance"), s.balances);
    call(spinwright("save_data"), list_of({formatted_date, s.casino, text(strategy_name), s.base_unit,
                                           s.initial_balance, s.goal, s.balance, s.result, total_time}));

    // The record and the series are saved before this point, so a missing sender loses nothing.
    Ref from_addr = report_sender_address();
    if (from_addr)
        send_report(s, total_time, from_addr);
    else
        print_line("Session report not sent: report_sender_address is not set.");

    // Comes last, so an error raised by the window cannot cost the record or the report.
    if (s.live_stats()) call(attr(s.graph(), "run"));
}

}  // namespace

const Ref& Session::graph(const Where& where) const {
    // liveStats is tested afresh at each use, so an object whose truth turns true after setup ends
    // up here instead of at a null reference.
    if (!stat_scope) {
        PyErr_SetString(PyExc_UnboundLocalError,
                        "cannot access local variable 'stat_scope' where it is not associated with a value");
        throw_pending(where);
    }
    return stat_scope;
}

void time_sleep(const Ref& seconds, const Where& where) {
    call(Callee(attr(global("time", where), "sleep", where), where), seconds);
}

namespace {
// The parts add up to the divisor: 2 corners + 3 on the half = 5, then 4 + 5 = 9 and 6 + 7 = 13.
// In the low half, positions 0 and 4 are 1 and 2; 1, 4, 3 and 6 are covered once, 2 and 5 twice.
// Unfilled array entries are 0, itself a valid position, so readers must stop at corners_nb, or
// twice that for the single positions.
constexpr CornerLevel level_4{2, 5, 3, {0, 4}, {0, 1, 2, 3}, {4, 5}};
constexpr CornerLevel level_5{4, 9, 5, {0, 4, 6, 10}, {0, 1, 2, 3, 6, 7, 8, 9}, {4, 5, 10, 11}};
constexpr CornerLevel level_6_up{
    6, 13, 7, {0, 4, 6, 10, 12, 16}, {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15}, {4, 5, 10, 11, 16, 17}};
}  // namespace

LevelSplit level_split(const Ref& level) {
    if (level == 1 || level == 2 || level == 3) return {true, nullptr};
    if (level == 4) return {false, &level_4};
    if (level == 5) return {false, &level_5};
    if (level >= 6) return {false, &level_6_up};
    // Reached by a level such as 0 or 4.5, so `corners` can be null even when half_only is false.
    return {false, nullptr};
}

Ref dict_get(const Ref& dict, const Ref& key, const Where& where) {
    PyObject* found = PyDict_GetItemWithError(dict.get(), key.get());
    if (found == nullptr && PyErr_Occurred()) throw_pending(where);
    return found ? Ref::borrow(found) : none();
}

std::pair<Ref, Ref> unpack2(const Ref& value, const Where& where) {
    Ref iterator = Ref::steal(PyObject_GetIter(value.get()), where);
    Ref found[2];
    Py_ssize_t count = 0;
    for (; count < 2; ++count) {
        PyObject* next = PyIter_Next(iterator.get());
        if (next == nullptr) break;
        found[count] = Ref::steal(next);
    }
    // PyIter_Next returns null at the end and on failure alike; an iterator's own error must win
    // over the count error below.
    if (PyErr_Occurred()) throw_pending(where);
    if (count < 2) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", count, count == 1 ? "" : "s");
        throw_pending(where);
    }
    // Asks for one element more, so an endless iterator is also rejected after its third.
    PyObject* extra = PyIter_Next(iterator.get());
    if (extra != nullptr) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
        throw_pending(where);
    }
    if (PyErr_Occurred()) throw_pending(where);
    return {std::move(found[0]), std::move(found[1])};
}

namespace {

// The session's state lives on the heap: the stack keeps only the frames of the step under way.
// Its frames between two host calls weigh about two levels of the interpreter's.
QV_STEP void play(const std::array<Ref, 11>& arguments) {
    RecursionLevels<2> recursion(" in Quorvane_Strategy");
    auto s = std::make_unique<Session>(arguments);
    // Checked before setup, so a bad stake fails at once rather than after the wait for a form.
    require_positive_stake(s->base_unit);
    setup(*s);
    while (loop_condition(*s)) betting_pass(*s);
    // An exception from an earlier step skips this; the unique_ptr still frees the session.
    closing(*s);
}

}  // namespace

PyObject* Quorvane_Strategy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary("Quorvane.Quorvane_Strategy", Where::current(), [&] {
        // The names must keep this order, since Session picks its arguments by index, 0 to 10.
        play(parse<11>("Quorvane_Strategy",
                       {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
                        "to_addr", "version", "liveStats"},
                       args, nargs, kwnames));
        return none();
    });
}

}  // namespace qv
