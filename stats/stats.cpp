// quorvane_stats: many sessions of the simulator's rules at once, for the demo's report.
//
// `sessions(base_unit, initial_balance, goal, max_loss, count, seed, threads=0)` plays `count`
// sessions of the same session template as `Quorvane.Quorvane_Simulator` (ladder.hpp) on plain
// numbers and returns four arrays, one entry per session: the outcome (`array('b')`: 1 the goal
// was reached, 0 the loss limit stopped it, -1 neither), the final balance (`array('d')`) and
// the number of spins (`array('q')`) and the total staked over the session (`array('d')`).
//
// Session i draws from a generator of its own, MT19937 seeded as the host's
// `random.seed((seed << 32) + i)` seeds it, and takes `randint(0, 36)` from it exactly as the
// host does. So a session's result depends only on the seed and its index: the same for any
// number of threads, and reproducible in Python with `random.seed` and the transcription.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include "ladder.hpp"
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

struct Results {
    std::vector<std::int8_t> outcomes;
    std::vector<double> balances;
    std::vector<std::int64_t> spins;
    std::vector<double> staked;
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

// `randint(0, 36)` of one session's generator, counting the spins and the cents staked on them.
// Every 2^16 spins it looks whether the sessions were stopped: one session may last very long.
struct CountingSpin {
    const RememberingLadder& ladder;
    const std::atomic<bool>& stop;
    mt19937::OwnWheel wheel;
    std::int64_t spins = 0;
    std::int64_t staked = 0;
    int operator()() {
        ++spins;
        staked += ladder.last.n;
        if ((spins & 0xffff) == 0 && stop.load(std::memory_order_relaxed)) throw Stopped{};
        return wheel();
    }
};

void play(const Amounts& amounts, std::uint64_t seed, std::int64_t index, const std::atomic<bool>& stop,
          Results& results) {
    const RememberingLadder ladder{Ladder<double>{amounts.base_unit}};
    CountingSpin spin{
        ladder, stop,
        mt19937::OwnWheel(seeded_state((seed << 32) + static_cast<std::uint64_t>(index)), mt19937::words)};
    const auto end = play_session_to_end(ladder, amounts.initial_balance, amounts.goal, amounts.max_loss, spin);
    results.outcomes[index] = end.outcome == Outcome::yes ? 1 : end.outcome == Outcome::no ? 0 : -1;
    results.balances[index] = end.balance.value();
    results.spins[index] = spin.spins;
    results.staked[index] = Cents{spin.staked}.value();
}

// Plays the sessions on `threads` threads that take blocks of sessions in turn. The calling
// thread holds the interpreter's lock only to look for an interruption (Ctrl+C) now and then;
// an interruption stops the workers and raises.
void play_all(const Amounts& amounts, std::uint64_t seed, std::int64_t count, int threads, Results& results) {
    constexpr std::int64_t block = 64;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        try {
            for (;;) {
                const std::int64_t first = next.fetch_add(block);
                if (first >= count || stop.load(std::memory_order_relaxed)) return;
                for (std::int64_t i = first; i < std::min(first + block, count); ++i)
                    play(amounts, seed, i, stop, results);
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

// `array.array(typecode, bytes)` of a vector.
template <class T>
Ref array_of(const char* typecode, const std::vector<T>& values) {
    Ref array_module = Ref::steal(PyImport_ImportModule("array"));
    Ref bytes =
        Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)));
    return call(attr(array_module, "array"), typecode, bytes);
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
    if (count < 0 || count > seed_limit) raise(PyExc_ValueError, "count must be between 0 and 2**32");
    if (seed < 0 || seed >= seed_limit) raise(PyExc_ValueError, "seed must be between 0 and 2**32 - 1");
    if (threads < 0) raise(PyExc_ValueError, "threads must be 0 (every core) or more");
    if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<int>(std::min<long long>(threads, std::max(1LL, count / 64)));

    Results results{std::vector<std::int8_t>(count), std::vector<double>(count), std::vector<std::int64_t>(count),
                    std::vector<double>(count)};
    play_all(amounts, static_cast<std::uint64_t>(seed), count, threads, results);
    return Ref::steal(PyTuple_Pack(4, array_of("b", results.outcomes).get(), array_of("d", results.balances).get(),
                                   array_of("q", results.spins).get(), array_of("d", results.staked).get()));
}

PyObject* sessions_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return boundary("quorvane_stats.sessions", Where::current(), [&] { return sessions(args, kwargs); });
}

PyMethodDef functions[] = {
    {"sessions", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sessions_entry)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quorvane_stats", nullptr, 0, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit_quorvane_stats() { return PyModuleDef_Init(&qv::module_def); }
