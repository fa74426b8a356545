// Work on worker threads while the calling thread watches for an interruption.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <system_error>
#include <vector>

#include "host.hpp"
#include "stopped.hpp"

namespace qv::stats {

// Sessions that one call of a worker's player plays together.
constexpr std::int64_t block_sessions = 64;

// Runs `work()` on `threads` threads. The calling thread holds the interpreter's lock only to
// look for an interruption (Ctrl+C) every 20 ms; an interruption sets `stop` and raises once the
// threads have returned. The threads' own exceptions come out of the call.
template <class Work>
void run_watched(int threads, std::atomic<bool>& stop, const Work& work) {
    std::vector<std::future<void>> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    bool interrupted = false;
    {
        PyThreadState* saved = PyEval_SaveThread();
        // A thread the system refuses (a memory limit, a cap on threads) leaves the sessions to
        // those started: each session's result is the same on any thread.
        for (int t = 0; t < threads; ++t) {
            try {
                workers.push_back(std::async(std::launch::async, work));
            } catch (const std::system_error&) {
                break;
            } catch (...) {
                stop = true;
                for (auto& worker : workers) worker.wait();
                PyEval_RestoreThread(saved);
                throw;
            }
        }
        if (workers.empty()) {
            PyEval_RestoreThread(saved);
            raise(PyExc_RuntimeError, "can't start a thread");
        }
        // Once an interruption is pending, no more checks: a handler of another signal must not run
        // with that exception set.
        for (auto& worker : workers) {
            while (!interrupted && worker.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                PyEval_RestoreThread(saved);
                const bool signalled = PyErr_CheckSignals() < 0;
                saved = PyEval_SaveThread();
                if (signalled) {
                    interrupted = true;
                    stop = true;
                }
            }
            worker.wait();
        }
        PyEval_RestoreThread(saved);
    }
    if (interrupted) throw_pending();
    for (auto& worker : workers) worker.get();
}

// Plays sessions 0 to count - 1 on `threads` threads that take blocks of sessions in turn: each
// thread makes its own player (`make()`) and plays each block it takes with `player(first, end,
// stop)`, watched for an interruption (run_watched).
template <class Make>
void play_blocks(std::int64_t count, int threads, const Make& make) {
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        try {
            auto player = make();
            for (;;) {
                const std::int64_t first = next.fetch_add(block_sessions);
                if (first >= count || stop.load(std::memory_order_relaxed)) return;
                player(first, std::min(first + block_sessions, count), stop);
            }
        } catch (const Stopped&) {}
    };
    run_watched(threads, stop, work);
}

// The same, one session at a time: `one(i, stop)` for each.
template <class One>
void play_all(std::int64_t count, int threads, const One& one) {
    play_blocks(count, threads, [&] {
        return [&](std::int64_t first, std::int64_t end, const std::atomic<bool>& stop) {
            for (std::int64_t i = first; i < end; ++i) one(i, stop);
        };
    });
}

}  // namespace qv::stats
