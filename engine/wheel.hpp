// The host's shared random generator, stepped natively.
//
// `random.randint(0, 36)` is `randrange(0, 37)`, that is `_randbelow(37)` through getrandbits:
// 6-bit values `genrand_uint32() >> 26`, redrawn while >= 37. The host's generator is MT19937;
// its 624 words and the position of the next one are stepped here draw for draw exactly as the
// host steps them, in the generator object itself.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "generator.hpp"
#include "scan.hpp"

namespace qv {

class Wheel {
public:
    static constexpr int words = scan::block;
    static constexpr std::uint32_t numbers = scan::numbers;

    // Thrown by a draw when, after a pause, `still_untouched` no longer holds: that draw and the
    // rest are for the host's own methods. The generator is left handed over.
    struct Left {};

    // `still_untouched` runs after each pause, with the generator handed over (host code may run
    // in it). `chunk`: the words scanned at a time, up to the block's; many sessions take whole
    // blocks, a single one (about a hundred words) fewer.
    Wheel(GeneratorState state, std::function<bool()> still_untouched, int chunk)
        : mt_(state.words), index_(state.index), scanned_(*index_), chunk_start_(*index_),
          chunk_(std::clamp(chunk, 16, words)), still_untouched_(std::move(still_untouched)) {}

    // The next `randint(0, 36)`.
    int operator()() {
        if (next_ == filled_) refill();
        return values_[next_++];
    }

    // Writes the position of the draws taken into the generator, and hands it back to the host.
    // Called once at the end, also after an error (after an error of a pause, or `Left`, it does
    // nothing: other code had the generator last).
    void finish() {
        if (!held_) return;
        hand_over();
    }

    // Runs `check` (host code may run in it) with the generator handed over: the position of the
    // draws taken is written back first and read again after, as around a pause. After an error
    // of the check other code had the generator last (see finish).
    template <class Check>
    auto handed_over(Check&& check) {
        hand_over();
        auto outcome = check();
        take_back();
        scanned_ = std::clamp(*index_, 0, words);
        return outcome;
    }

    // Counts the pauses so far: other code may have run in each.
    std::uint64_t pauses() const { return pauses_; }

    // The draws scanned ahead, for a caller that settles several at once: the next draw is
    // `value(next())`, the last one scanned `value(filled() - 1)`; `take(count)` takes `count`
    // of them as `operator()` would.
    int next() const { return next_; }
    int filled() const { return filled_; }
    int value(int at) const { return values_[at]; }
    void take(int count) { next_ += count; }
    // Scans the next draws once all scanned ones are taken; false, with nothing scanned, when a
    // pause is due: the next `operator()` pauses first (and may throw `Left`).
    bool scan_more() {
        if (next_ != filled_) return true;
        deferred_ = pacer_.due();
        if (deferred_ != Pacer::Due::nothing) return false;
        scan_from(scanned_);
        return true;
    }
    // Bit k set when draw `at + k` is scanned and 19 or more.
    std::uint64_t high_from(int at) const {
        const int word = at >> 6, shift = at & 63;
        const std::uint64_t low = highs_[word] >> shift;
        return shift == 0 ? low : low | highs_[word + 1] << (64 - shift);
    }

private:
    // A draw consumes the words up to and including the one accepted: the words of the current
    // chunk are counted again up to the last draw taken (only when the generator is handed over).
    int position() const {
        int at = chunk_start_;
        for (int taken = 0; taken < next_; ++at) taken += six_bits_[at - chunk_start_] < numbers;
        return at;
    }

    // Called at the start of a draw whose words are not scanned yet. The draw passes the words
    // rejected after the last accepted one; then, every few milliseconds, the generator is
    // handed to other code (between two draws, where the host's own loop could switch threads
    // or run a signal handler) and read again where it then stands. The tempering runs over a
    // chunk of words at once; the selection has no branch on the unpredictable test
    // `value < 37`: every value is written and the write position advances by the test.
    void refill() {
        int at = scanned_;
        Pacer::Due due = std::exchange(deferred_, Pacer::Due::nothing);
        if (due == Pacer::Due::nothing) due = pacer_.due();
        if (due != Pacer::Due::nothing) {
            if (due == Pacer::Due::pause)
                pause();
            else
                check_signals();
            at = std::clamp(*index_, 0, words);
        }
        scan_from(at);
    }

    // Scans chunks from word `at` (twisting at the end of the block) until one holds draws.
    void scan_from(int at) {
        int count = 0;
        for (;;) {
            if (at >= words) {
                twist();
                at = 0;
            }
            const int end = std::min(at + chunk_, words);
            count = scan(at, end);
            chunk_start_ = at;
            at = end;
            if (count > 0) break;
        }
        scanned_ = at;
        next_ = 0;
        filled_ = count;
        mark_highs();
    }

    // Tempers words [at, end) of the block into their 6-bit values (six_bits_) and writes those
    // below 37 to values_, in order; their count.
    int scan(int at, int end) { return scan::words(&mt_[at], end - at, six_bits_.data(), values_.data(), scan::best); }

    // Bit i of highs_: values_[i] is scanned and 19 or more.
    void mark_highs() { scan::highs(values_.data(), filled_, highs_.data(), scan::best); }

    // A pause of the interpreter lock, in which other threads run, as the host's own loop does,
    // and the interruption check (Ctrl+C, on the main thread).
    void pause() {
        hand_over();
        Py_BEGIN_ALLOW_THREADS;
        Py_END_ALLOW_THREADS;
        if (PyErr_CheckSignals() < 0) throw_pending();
        resume();
    }

    // The interruption check alone, on a clock of its own: a signal handler (host code) may run
    // in it. On a thread other than the main one it does nothing.
    void check_signals() {
        hand_over();
        if (PyErr_CheckSignals() < 0) throw_pending();
        resume();
    }

    // After other code had the generator: the draws go on here only while it is untouched.
    void resume() {
        ++pauses_;
        if (!still_untouched_()) throw Left{};
        take_back();
    }

    void hand_over() {
        *index_ = position();
        held_ = false;
    }

    // Drops the draws scanned ahead: the next one is scanned where the generator then stands.
    void take_back() {
        held_ = true;
        next_ = filled_ = 0;
        highs_.fill(0);
        chunk_start_ = *index_;
    }

    void twist() { scan::twist(mt_, scan::best); }

    // A pause every two switch intervals of the interpreter, and an interruption check every
    // 20 ms whatever the interval (Ctrl+C is then seen within that time); the clock is read every
    // few refills only. A thread waiting for the lock asks for it once it has waited a whole
    // interval, and any release of the lock wakes it and restarts that wait: pauses one interval
    // apart would keep it from ever asking, and a pause without a request hands nothing over.
    class Pacer {
    public:
        enum class Due { nothing, signals, pause };

        Due due() {
            if (--countdown_ > 0) return Due::nothing;
            countdown_ = refills_per_look;
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_pause_) {
                next_pause_ = now + interval_;
                next_signals_ = now + signals_interval;
                return Due::pause;
            }
            if (now < next_signals_) return Due::nothing;
            next_signals_ = now + signals_interval;
            return Due::signals;
        }

    private:
        static constexpr int refills_per_look = 16;
        static constexpr std::chrono::milliseconds signals_interval{20};
        int countdown_ = refills_per_look;
        std::chrono::microseconds interval_{2 * static_cast<std::int64_t>(_PyEval_GetSwitchInterval())};
        std::chrono::steady_clock::time_point next_pause_ = std::chrono::steady_clock::now() + interval_;
        std::chrono::steady_clock::time_point next_signals_ = std::chrono::steady_clock::now() + signals_interval;
    };

    std::uint32_t* mt_;
    int* index_;
    int scanned_;      // words scanned so far in the current block
    int chunk_start_;  // the first word of the chunk that the draws come from
    int chunk_;        // words scanned at a time
    bool held_ = true;
    std::array<std::uint8_t, words> six_bits_{};         // the 6-bit values of the chunk's words
    std::array<std::uint8_t, words + 64> values_{};      // those below 37, in order (and room past them)
    std::array<std::uint64_t, words / 64 + 2> highs_{};  // which of them are 19 or more
    int next_ = 0;
    int filled_ = 0;
    std::uint64_t pauses_ = 0;
    Pacer pacer_;
    Pacer::Due deferred_ = Pacer::Due::nothing;  // a pause due at the last scan_more
    std::function<bool()> still_untouched_;
};

}  // namespace qv
