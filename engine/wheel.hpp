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

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include <tmmintrin.h>
#define QV_X86_64 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define QV_SSSE3
#else
#define QV_SSSE3 __attribute__((target("ssse3")))
#endif
#endif

namespace qv {

#ifdef QV_X86_64
// For each set of 8 bytes, the shuffle that gathers the bytes whose bit is set, and their count.
struct Gather {
    std::array<std::uint64_t, 256> shuffle{};
    std::array<std::uint8_t, 256> count{};
};
constexpr Gather make_gather() {
    Gather gather;
    for (int mask = 0; mask < 256; ++mask) {
        int count = 0;
        std::uint64_t shuffle = 0x8080808080808080;  // 0x80: a zero byte
        for (int j = 0; j < 8; ++j) {
            if (!((mask >> j) & 1)) continue;
            shuffle &= ~(std::uint64_t{0xff} << (8 * count));
            shuffle |= static_cast<std::uint64_t>(j) << (8 * count);
            ++count;
        }
        gather.shuffle[mask] = shuffle;
        gather.count[mask] = static_cast<std::uint8_t>(count);
    }
    return gather;
}
inline constexpr Gather gather = make_gather();
#endif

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

    // The draws scanned ahead, for a caller that settles several at once: the next draw is
    // `value(next())`, the last one scanned `value(filled() - 1)`; `take(count)` takes `count`
    // of them as `operator()` would.
    int next() const { return next_; }
    int filled() const { return filled_; }
    int value(int at) const { return values_[at]; }
    void take(int count) { next_ += count; }
    // Scans the next draws once all scanned ones are taken (pausing when due, as `operator()`).
    void scan_more() {
        if (next_ == filled_) refill();
    }
    // Bit k set when draw `at + k` is scanned and 19 or more.
    std::uint64_t high_from(int at) const {
        const int word = at >> 6, shift = at & 63;
        const std::uint64_t low = highs_[word] >> shift;
        return shift == 0 ? low : low | highs_[word + 1] << (64 - shift);
    }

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
    int scan(int at, int end) {
        int i = at;
        int count = 0;
#ifdef QV_X86_64
        if (ssse3) {
            i = at + (end - at) / 16 * 16;
            count = scan_ssse3(&mt_[at], i - at, six_bits_.data(), values_.data());
        }
#endif
        const int tail = i - at;
        for (; i < end; ++i) six_bits_[i - at] = static_cast<std::uint8_t>(temper(mt_[i]) >> 26);
        for (int j = tail; j < end - at; ++j) {
            const std::uint8_t value = six_bits_[j];
            values_[count] = value;
            count += static_cast<unsigned>(value - numbers) >> 31;  // value < 37
        }
        return count;
    }

    // Bit i of highs_: values_[i] is scanned and 19 or more.
    void mark_highs() {
        highs_.fill(0);
#ifdef QV_X86_64
        const __m128i below = _mm_set1_epi8(18);
        auto sixteen = [&](int i) {
            const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&values_[i]));
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(values, below))));
        };
        for (int i = 0; i < filled_; i += 64)
            highs_[i >> 6] = sixteen(i) | sixteen(i + 16) << 16 | sixteen(i + 32) << 32 | sixteen(i + 48) << 48;
        // Past the draws scanned: none.
        highs_[filled_ >> 6] &= (std::uint64_t{1} << (filled_ & 63)) - 1;
#else
        for (int i = 0; i < filled_; ++i) highs_[i >> 6] |= std::uint64_t{values_[i] >= 19} << (i & 63);
#endif
    }

#ifdef QV_X86_64
    static inline const bool ssse3 = [] {
#if defined(_MSC_VER) && !defined(__clang__)
        int info[4];
        __cpuid(info, 1);
        return (info[2] & (1 << 9)) != 0;
#else
        return __builtin_cpu_supports("ssse3") != 0;
#endif
    }();

    static __m128i temper4(__m128i y) {
        y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
        y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(static_cast<int>(0x9d2c5680u))));
        y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xefc60000u))));
        y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
        return _mm_srli_epi32(y, 26);
    }

    // `scan` for `count` words (a multiple of 16), 16 at a time: tempering in vectors, and the
    // values below 37 gathered by a byte shuffle.
    QV_SSSE3 static int scan_ssse3(const std::uint32_t* mt, int count, std::uint8_t* six_bits, std::uint8_t* values) {
        int written = 0;
        const __m128i limit = _mm_set1_epi8(static_cast<char>(numbers));
        const __m128i to_high_half = _mm_set_epi64x(0x0808080808080808, 0);  // the second shuffle's bytes
        for (int i = 0; i < count; i += 16) {
            auto load = [&](int k) { return temper4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + i + k))); };
            const __m128i bytes =
                _mm_packus_epi16(_mm_packs_epi32(load(0), load(4)), _mm_packs_epi32(load(8), load(12)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(six_bits + i), bytes);
            const unsigned accepted = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, limit)));
            const unsigned low = accepted & 0xff, high = accepted >> 8;
            const __m128i shuffle = _mm_add_epi8(_mm_set_epi64x(static_cast<long long>(gather.shuffle[high]),
                                                                static_cast<long long>(gather.shuffle[low])),
                                                 to_high_half);
            const __m128i gathered = _mm_shuffle_epi8(bytes, shuffle);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(values + written), gathered);
            written += gather.count[low];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(values + written), _mm_srli_si128(gathered, 8));
            written += gather.count[high];
        }
        return written;
    }
#endif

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
        highs_.fill(0);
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

    // Every two switch intervals of the interpreter; the clock is read every few refills only.
    // A thread waiting for the lock asks for it once it has waited a whole interval, and any
    // release of the lock wakes it and restarts that wait: pauses one interval apart would keep
    // it from ever asking, and a pause without a request hands nothing over.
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
        std::chrono::microseconds interval_{2 * static_cast<std::int64_t>(_PyEval_GetSwitchInterval())};
        std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + interval_;
    };

    std::uint32_t* mt_;
    int* index_;
    Link& link_;
    int scanned_;      // words scanned so far in the current block
    int chunk_start_;  // the first word of the chunk that the draws come from
    bool held_ = true;
    std::array<std::uint8_t, chunk> six_bits_{};         // the 6-bit values of the chunk's words
    std::array<std::uint8_t, chunk + 16> values_{};      // those below 37, in order (and room for 16 more)
    std::array<std::uint64_t, chunk / 64 + 2> highs_{};  // which of them are 19 or more
    int next_ = 0;
    int filled_ = 0;
    std::uint64_t pauses_ = 0;
    Pacer pacer_;
};

}  // namespace qv
