// Work on worker threads while the calling thread watches for an interruption.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "host.hpp"

namespace qv::stats {

// Thrown out of a session when the sessions are stopped.
struct Stopped {};

// Runs `work()` on `threads` threads. The calling thread holds the interpreter's lock only to
// look for an interruption (Ctrl+C) every 20 ms; an interruption sets `stop` and raises once the
// threads have returned. The threads' own exceptions come out of the call.
template <class Work>
void run_watched(int threads, std::atomic<bool>& stop, const Work& work) {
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

// Plays sessions 0 to count - 1 (`one(i, stop)` each) on `threads` threads that take blocks of
// sessions in turn, watched for an interruption (run_watched).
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
    run_watched(threads, stop, work);
}

}  // namespace qv::stats
