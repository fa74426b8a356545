// The host's shared random generator, stepped natively.
//
// `random.randint(0, 36)` is `randrange(0, 37)`, that is `_randbelow(37)` through getrandbits:
// 6-bit values `genrand_uint32() >> 26`, redrawn while >= 37. The host's generator is MT19937;
// its state (624 words and the position of the next one) is read once, stepped here draw for
// draw exactly as the host steps it, and written back once.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

class Wheel {
public:
    static constexpr int words = 624;
    static constexpr std::uint32_t numbers = 37;

    // The generator's 624 words and the position of the next word to use (0 to 624).
    Wheel(const std::array<std::uint32_t, words>& state, int position)
        : mt_(state), scanned_(position), start_(position) {}

    // The next `randint(0, 36)`.
    int spin() {
        while (next_ == filled_) refill();
        return values_[next_++];
    }

    // The state as the host would hold it after the draws taken so far: a draw consumes the
    // words up to and including the one accepted; words scanned beyond it are not consumed.
    const std::array<std::uint32_t, words>& state() const { return mt_; }
    int position() const { return next_ > 0 ? positions_[next_ - 1] + 1 : start_; }

    // Counts the scans of words so far, for callers that poll for interruptions.
    std::uint64_t blocks_scanned() const { return blocks_; }
    // Whether the 624 words are still those read from the host.
    bool words_unchanged() const { return !twisted_; }

private:
    // Scans the rest of the current block (twisting first when it is used up) and keeps every
    // accepted value with the position of its word. The tempering runs over the whole block at
    // once; the selection has no branch on the unpredictable test `value < 37`: every value is
    // written and the write position advances by the test.
    void refill() {
        if (scanned_ >= words) {
            twist();
            twisted_ = true;
            scanned_ = 0;
        }
        std::array<std::uint8_t, words> six_bits;
        for (int i = scanned_; i < words; ++i) six_bits[i] = static_cast<std::uint8_t>(temper(mt_[i]) >> 26);
        int count = 0;
        for (int i = scanned_; i < words; ++i) {
            values_[count] = six_bits[i];
            positions_[count] = static_cast<std::uint16_t>(i);
            count += six_bits[i] < numbers;
        }
        scanned_ = words;
        next_ = 0;
        filled_ = count;
        ++blocks_;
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

    std::array<std::uint32_t, words> mt_;
    int scanned_;  // words of the current block already scanned into values_
    int start_;    // the position read from the host
    std::array<std::uint8_t, words> values_{};
    std::array<std::uint16_t, words> positions_{};
    int next_ = 0;
    int filled_ = 0;
    std::uint64_t blocks_ = 0;
    bool twisted_ = false;
};

}  // namespace qv
