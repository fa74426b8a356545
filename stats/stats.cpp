// quorvane_stats: many sessions at once, for the demo's report: the simulator's rules, and the
// live session's rules as configured (live_rules.hpp).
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
// its numbers as the simulated table seeded with (seed << 32) + i spins them.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "ladder.hpp"
#include "live_rules.hpp"
#include "mt19937.hpp"

namespace qv {
namespace {

// The largest amount accepted: the bound within which the native amounts are exact
// (see simulator.cpp).
constexpr double amount_limit = 68719476736.0;  // 2^36
constexpr long long seed_limit = 1LL << 32;

// The host's `random.seed(n)` for 0 <= n < 2^64: init_by_array over the 32-bit words of n, low
// word first (one word for n < 2^32).
// init_genrand(19650218), where init_by_array starts from.
constexpr mt19937::Words initial_state() {
    mt19937::Words mt{};
    mt[0] = 19650218u;
    for (int i = 1; i < mt19937::words; ++i)
        mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    return mt;
}

constexpr mt19937::Words start_state = initial_state();

mt19937::Words seeded_state(std::uint64_t n) {
    constexpr int N = mt19937::words;
    std::array<std::uint32_t, N> mt = start_state;

    const std::uint32_t key[2] = {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n >> 32)};
    const int key_length = (n >> 32) != 0 ? 2 : 1;
    int i = 1, j = 0;
    for (int k = N; k > 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= N) {
            mt[0] = mt[N - 1];
            i = 1;
        }
        if (j >= key_length) j = 0;
    }
    for (int k = N - 1; k > 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= N) {
            mt[0] = mt[N - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000u;
    return mt;
}

struct Amounts {
    double base_unit, initial_balance, goal, max_loss;
};

// The most sessions one call plays: every result is held until the call returns (42 bytes a
// session at most, with `configured`), so a call stays within about 170 MiB. More sessions are more calls with
// other seeds.
constexpr std::int64_t count_limit = std::int64_t{1} << 22;

// A column of results: an `array.array` of `count` zero items, written in place through its
// buffer (one allocation, no copy).
template <class T>
class Column {
public:
    Column(const char* typecode, std::int64_t count) {
        Ref array_module = Ref::steal(PyImport_ImportModule("array"));
        Ref one = call(attr(array_module, "array"), typecode, list_of({integer(0)}));
        array_ = Ref::steal(PySequence_Repeat(one.get(), static_cast<Py_ssize_t>(count)));
        require(PyObject_GetBuffer(array_.get(), &view_, PyBUF_WRITABLE));
        held_ = true;
        if (view_.itemsize != static_cast<Py_ssize_t>(sizeof(T))) raise(PyExc_SystemError, "unexpected item size");
        data_ = static_cast<T*>(view_.buf);
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column() {
        if (held_) PyBuffer_Release(&view_);
    }
    T& operator[](std::int64_t i) { return data_[i]; }
    // The array, its buffer released.
    Ref take() {
        PyBuffer_Release(&view_);
        held_ = false;
        data_ = nullptr;
        return array_;
    }

private:
    Ref array_;
    Py_buffer view_{};
    bool held_ = false;
    T* data_ = nullptr;
};

struct Results {
    Column<std::int8_t> outcomes;
    Column<double> balances;
    Column<std::int64_t> spins;
    Column<double> staked;
    explicit Results(std::int64_t count)
        : outcomes("b", count), balances("d", count), spins("q", count), staked("d", count) {}
};

// What the table counted besides: its account at the end and whether it refused a chip.
struct TableResults {
    Column<double> accounts;
    Column<std::int8_t> refused;
    Column<double> on_half;
    explicit TableResults(std::int64_t count) : accounts("d", count), refused("b", count), on_half("d", count) {}
};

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

// Thrown out of a session when the sessions are stopped.
struct Stopped {};

// `randint(0, 36)` of session `index`'s own generator, seeded as `random.seed((seed << 32) +
// index)`. Every 2^16 spins it looks whether the sessions were stopped: one session may last
// very long.
struct StoppableWheel {
    const std::atomic<bool>& stop;
    mt19937::OwnWheel wheel;
    std::int64_t spins = 0;
    StoppableWheel(const std::atomic<bool>& stop, std::uint64_t seed, std::int64_t index)
        : stop(stop), wheel(seeded_state((seed << 32) + static_cast<std::uint64_t>(index)), mt19937::words) {}
    int operator()() {
        ++spins;
        if ((spins & 0xffff) == 0 && stop.load(std::memory_order_relaxed)) throw Stopped{};
        return wheel();
    }
};

// The spins of the simulator's session, counting the cents staked on them.
struct CountingSpin {
    const RememberingLadder& ladder;
    StoppableWheel wheel;
    std::int64_t staked = 0;
    int operator()() {
        staked += ladder.last.n;
        return wheel();
    }
};

void play(const Amounts& amounts, std::uint64_t seed, std::int64_t index, const std::atomic<bool>& stop,
          Results& results) {
    const RememberingLadder ladder{Ladder<double>{amounts.base_unit}};
    CountingSpin spin{ladder, StoppableWheel(stop, seed, index)};
    const auto end = play_session_to_end(ladder, amounts.initial_balance, amounts.goal, amounts.max_loss, spin);
    results.outcomes[index] = end.outcome == Outcome::yes ? 1 : end.outcome == Outcome::no ? 0 : -1;
    results.balances[index] = end.balance.value();
    results.spins[index] = spin.wheel.spins;
    results.staked[index] = Cents{spin.staked}.value();
}

void play_configured(const live::Rules& rules, std::uint64_t seed, std::int64_t index, const std::atomic<bool>& stop,
                     Results& results, TableResults& table) {
    StoppableWheel spin(stop, seed, index);
    const live::End end = live::play(rules, spin);
    results.outcomes[index] = static_cast<std::int8_t>(end.outcome);
    results.balances[index] = end.balance;
    results.spins[index] = end.spins;
    results.staked[index] = Cents{end.staked_cents}.value();
    table.accounts[index] = Cents{end.account_cents}.value();
    table.refused[index] = end.refused ? 1 : 0;
    table.on_half[index] = Cents{end.half_cents}.value();
}

// Plays sessions 0 to count - 1 (`one(i, stop)` each) on `threads` threads that take blocks of
// sessions in turn. The calling thread holds the interpreter's lock only to look for an
// interruption (Ctrl+C) now and then; an interruption stops the workers and raises.
template <class One>
void play_all(std::int64_t count, int threads, const One& one) {
    constexpr std::int64_t block = 64;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        try {
            for (;;) {
                const std::int64_t first = next.fetch_add(block);
                if (first >= count || stop.load(std::memory_order_relaxed)) return;
                for (std::int64_t i = first; i < std::min(first + block, count); ++i) one(i, stop);
            }
        } catch (const Stopped&) {}
    };
    std::vector<std::future<void>> workers;
    bool interrupted = false;
    {
        PyThreadState* saved = PyEval_SaveThread();
        try {
            for (int t = 0; t < threads; ++t) workers.push_back(std::async(std::launch::async, work));
        } catch (...) {
            stop = true;
            for (auto& worker : workers) worker.wait();
            PyEval_RestoreThread(saved);
            throw;
        }
        for (auto& worker : workers) {
            while (worker.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                PyEval_RestoreThread(saved);
                const bool signalled = PyErr_CheckSignals() < 0;
                saved = PyEval_SaveThread();
                if (signalled) {
                    interrupted = true;
                    stop = true;
                }
            }
        }
        PyEval_RestoreThread(saved);
    }
    if (interrupted) throw_pending();
    for (auto& worker : workers) worker.get();
}

// A finite positive amount within the limit whose `round(x, 2)` is positive.
double positive_amount(PyObject* value, const char* name) {
    if (!PyLong_Check(value) && !PyFloat_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or a float, not %s", name, Py_TYPE(value)->tp_name);
        throw_pending();
    }
    const double x = PyFloat_AsDouble(value);
    if (x == -1.0 && PyErr_Occurred()) throw_pending();
    if (!(std::isfinite(x) && x > 0 && x <= amount_limit && round2_hundredths(x) > 0)) {
        PyErr_Format(PyExc_ValueError, "%s must be finite, at least 0.005 and at most 2**36, not %R", name, value);
        throw_pending();
    }
    return x;
}

// The count, seed and threads of a call, checked; the threads that will play.
int checked_run(long long count, long long seed, int threads) {
    if (count < 0 || count > count_limit)
        raise(PyExc_ValueError,
              "count must be between 0 and 2**22 (results are held in memory; more sessions: "
              "more calls with other seeds)");
    if (seed < 0 || seed >= seed_limit) raise(PyExc_ValueError, "seed must be between 0 and 2**32 - 1");
    if (threads < 0) raise(PyExc_ValueError, "threads must be 0 (every core) or more");
    if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::min<long long>(threads, std::max(1LL, count / 64)));
}

Ref sessions(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", "count",
                                     "seed",      "threads",         nullptr};
    PyObject *base_unit, *initial_balance, *goal, *max_loss;
    long long count = 0, seed = 0;
    int threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOLL|i:sessions", const_cast<char**>(keywords), &base_unit,
                                     &initial_balance, &goal, &max_loss, &count, &seed, &threads))
        throw_pending();
    const Amounts amounts{positive_amount(base_unit, "base_unit"), positive_amount(initial_balance, "initial_balance"),
                          positive_amount(goal, "goal"), positive_amount(max_loss, "max_loss")};
    threads = checked_run(count, seed, threads);

    Results results(count);
    play_all(count, threads, [&](std::int64_t i, const std::atomic<bool>& stop) {
        play(amounts, static_cast<std::uint64_t>(seed), i, stop, results);
    });
    return Ref::steal(PyTuple_Pack(4, results.outcomes.take().get(), results.balances.take().get(),
                                   results.spins.take().get(), results.staked.take().get()));
}

// A table limit in whole cents, from the host number the table reports.
std::int64_t limit_cents(double limit) {
    return limit >= 1e15 ? std::numeric_limits<std::int64_t>::max() : std::llround(limit * 100);
}

Ref configured(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal",         "max_loss",   "count",  "seed",
                                     "half",      "switch",          "conservative", "la_partage", "limits", "threads",
                                     nullptr};
    PyObject *base_unit, *initial_balance, *goal, *max_loss;
    PyObject *switch_after = Py_None, *limits = Py_None;
    const char* half = "low";
    long long count = 0, seed = 0;
    int conservative = 0, la_partage = 0, threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOLL|$sOppOi:configured", const_cast<char**>(keywords),
                                     &base_unit, &initial_balance, &goal, &max_loss, &count, &seed, &half,
                                     &switch_after, &conservative, &la_partage, &limits, &threads))
        throw_pending();
    live::Rules rules{};
    rules.base_unit = positive_amount(base_unit, "base_unit");
    rules.initial_balance = positive_amount(initial_balance, "initial_balance");
    rules.goal = positive_amount(goal, "goal");
    rules.max_loss = positive_amount(max_loss, "max_loss");
    const std::string_view half_text(half);
    if (half_text != "low" && half_text != "high") raise(PyExc_ValueError, "half must be 'low' or 'high'");
    rules.low = half_text == "low";
    rules.switch_ = -1;  // never
    if (switch_after != Py_None) {
        if (!PyLong_Check(switch_after)) raise(PyExc_TypeError, "switch must be an int or None (never)");
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(switch_after, &overflow);
        if (n == -1 && PyErr_Occurred()) throw_pending();
        if (overflow == 0 && n >= 1) rules.switch_ = n;  // others are never reached by the count
    }
    rules.conservative = conservative != 0;
    rules.la_partage = la_partage != 0;
    rules.max_corners = INFINITY;
    rules.corner_limit_cents = rules.even_limit_cents = std::numeric_limits<std::int64_t>::max();
    if (limits != Py_None) {
        double limit[6];
        for (int i = 0; i < 6; ++i) {
            Ref element = Ref::steal(PySequence_GetItem(limits, i));
            if (!PyLong_Check(element.get()) && !PyFloat_Check(element.get()))
                raise(PyExc_TypeError, "limits must be six numbers, as the table reports them");
            limit[i] = PyFloat_AsDouble(element.get());
            if (limit[i] == -1.0 && PyErr_Occurred()) throw_pending();
            if (!(limit[i] >= 0)) raise(PyExc_ValueError, "limits must not be negative");
        }
        rules.max_corners = limit[3];
        rules.corner_limit_cents = limit_cents(limit[3]);
        rules.even_limit_cents = limit_cents(limit[5]);
    }
    threads = checked_run(count, seed, threads);

    Results results(count);
    TableResults table(count);
    play_all(count, threads, [&](std::int64_t i, const std::atomic<bool>& stop) {
        play_configured(rules, static_cast<std::uint64_t>(seed), i, stop, results, table);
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
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OL|i:draws", const_cast<char**>(keywords), &spins_object, &seed,
                                     &threads))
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
    play_all(count, threads, [&](std::int64_t i, const std::atomic<bool>& stop) {
        StoppableWheel wheel(stop, static_cast<std::uint64_t>(seed), i);
        std::int64_t sum = 0;
        for (std::int64_t n = 0; n < spins[i]; ++n) sum += wheel();
        total.fetch_add(sum, std::memory_order_relaxed);
    });
    return Ref::steal(PyLong_FromLongLong(total.load()));
}

PyObject* draws_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.draws", Where::current(), [&] { return draws(args, kwargs); });
}

PyObject* configured_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.configured", Where::current(), [&] { return configured(args, kwargs); });
}

PyObject* sessions_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.sessions", Where::current(), [&] { return sessions(args, kwargs); });
}

PyMethodDef functions[] = {
    {"sessions", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sessions_entry)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"configured", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(configured_entry)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"draws", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(draws_entry)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quorvane_stats", nullptr, 0, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit_quorvane_stats() { return PyModuleDef_Init(&qv::module_def); }
