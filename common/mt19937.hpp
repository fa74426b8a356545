// MT19937 as CPython's `_random.Random` steps it, for generators the engine owns itself.
#pragma once

#include <array>
#include <cstdint>

#include "scan.hpp"

namespace qv::mt19937 {

constexpr int words = 624;
using Words = std::array<std::uint32_t, words>;

using scan::temper;
inline void twist(Words& mt) { scan::twist_words(mt.data()); }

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
