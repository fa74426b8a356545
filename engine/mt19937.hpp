// MT19937 as CPython's `_random.Random` steps it, for generators the engine owns itself.
#pragma once

#include <array>
#include <cstdint>

namespace qv::mt19937 {

constexpr int words = 624;
using Words = std::array<std::uint32_t, words>;

inline std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

inline void twist(Words& mt) {
    constexpr int shift = 397;
    constexpr std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
    auto mix = [&](int at, int next, int far) {
        const std::uint32_t y = (mt[at] & upper) | (mt[next] & lower);
        mt[at] = mt[far] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
    };
    int k = 0;
    for (; k < words - shift; ++k) mix(k, k + 1, k + shift);
    for (; k < words - 1; ++k) mix(k, k + 1, k + shift - words);
    mix(words - 1, 0, shift - 1);
}

// `randint(0, 36)` of a generator held here: 6-bit values `genrand_uint32() >> 26`, redrawn
// while >= 37, as `_randbelow(37)` draws them.
class OwnWheel {
public:
    OwnWheel(const Words& state, int position) : mt_(state), next_(position) {}

    int operator()() {
        for (;;) {
            if (next_ >= words) {
                twist(mt_);
                next_ = 0;
            }
            const std::uint32_t value = temper(mt_[next_++]) >> 26;
            if (value < 37u) return static_cast<int>(value);
        }
    }

private:
    Words mt_;
    int next_;
};

}  // namespace qv::mt19937
