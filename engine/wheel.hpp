// The host's shared random generator, stepped natively.
//
// `random.randint(0, 36)` is `randrange(0, 37)`, that is `_randbelow(37)` through getrandbits:
// 6-bit values `genrand_uint32() >> 26`, redrawn while >= 37. The host's generator is MT19937;
// its 624 words and the position of the next one are stepped here draw for draw exactly as the
// host steps them, in the generator object itself (or in a copy that is written back).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "generator.hpp"

namespace qv {

class Wheel {
public:
    static constexpr int words = 624;
    static constexpr std::uint32_t numbers = 37;

    // What a pause does with the generator besides letting other code run: a generator stepped
    // in place needs nothing; a copy is written back before and read again after.
    struct Link {
        virtual void store() {}
        virtual void load() {}

    protected:
        ~Link() = default;
    };

    Wheel(GeneratorState state, Link& link)
        : mt_(state.words), index_(state.index), link_(link), scanned_(*index_), chunk_start_(*index_) {}

    // The next `randint(0, 36)`.
    int operator()() {
        if (next_ == filled_) refill();
        return values_[next_++];
    }

    // Writes the position of the draws taken into the generator, and hands it back to the host.
    // Called once at the end, also after an error (not after one of a pause: other code then
    // had the generator last).
    void finish() {
        if (!held_) return;
        *index_ = position();
        held_ = false;
        link_.store();
    }

    // Counts the pauses so far: other code may have run in each.
    std::uint64_t pauses() const { return pauses_; }

private:
    // Words scanned at a time: a single session takes about a hundred.
    static constexpr int chunk = 128;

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
        if (pacer_.due()) {
            pause();
            at = std::clamp(*index_, 0, words);
        }
        int count = 0;
        for (;;) {
            if (at >= words) {
                twist();
                at = 0;
            }
            const int end = std::min(at + chunk, words);
            for (int i = at; i < end; ++i) six_bits_[i - at] = static_cast<std::uint8_t>(temper(mt_[i]) >> 26);
            for (int i = end - at; i % 8 != 0; ++i) six_bits_[i] = 0xff;  // rejected
            for (int i = 0; i < end - at; i += 8) {
                std::uint64_t eight;
                std::memcpy(&eight, &six_bits_[i], sizeof eight);
                for (int j = 0; j < 8; ++j, eight >>= 8) {
                    const auto value = static_cast<std::uint8_t>(eight);
                    values_[count] = value;
                    count += static_cast<unsigned>(value - numbers) >> 31;  // value < 37
                }
            }
            chunk_start_ = at;
            at = end;
            if (count > 0) break;
        }
        scanned_ = at;
        next_ = 0;
        filled_ = count;
    }

    // The interruption check (Ctrl+C, on the main thread) and a pause of the interpreter lock,
    // in which other threads run, as the host's own loop does.
    void pause() {
        *index_ = position();
        held_ = false;
        link_.store();
        Py_BEGIN_ALLOW_THREADS;
        Py_END_ALLOW_THREADS;
        if (PyErr_CheckSignals() < 0) throw_pending();
        link_.load();
        held_ = true;
        ++pauses_;
        next_ = filled_ = 0;
        chunk_start_ = *index_;
    }

    static std::uint32_t temper(std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    void twist() {
        constexpr int shift = 397;
        constexpr std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
        auto mix = [&](int at, int next, int far) {
            const std::uint32_t y = (mt_[at] & upper) | (mt_[next] & lower);
            mt_[at] = mt_[far] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
        };
        int k = 0;
        for (; k < words - shift; ++k) mix(k, k + 1, k + shift);
        for (; k < words - 1; ++k) mix(k, k + 1, k + shift - words);
        mix(words - 1, 0, shift - 1);
    }

    // Every few milliseconds, as long as the interpreter's switch interval; the clock is read
    // every few refills only.
    class Pacer {
    public:
        bool due() {
            if (--countdown_ > 0) return false;
            countdown_ = refills_per_look;
            const auto now = std::chrono::steady_clock::now();
            if (now < next_) return false;
            next_ = now + interval_;
            return true;
        }

    private:
        static constexpr int refills_per_look = 16;
        int countdown_ = refills_per_look;
        std::chrono::microseconds interval_{_PyEval_GetSwitchInterval()};
        std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + interval_;
    };

    std::uint32_t* mt_;
    int* index_;
    Link& link_;
    int scanned_;      // words scanned so far in the current block
    int chunk_start_;  // the first word of the chunk that the draws come from
    bool held_ = true;
    std::array<std::uint8_t, chunk> six_bits_{};    // the 6-bit values of the chunk's words
    std::array<std::uint8_t, chunk + 8> values_{};  // those below 37, in order (and room for eight more)
    int next_ = 0;
    int filled_ = 0;
    std::uint64_t pauses_ = 0;
    Pacer pacer_;
};

}  // namespace qv
