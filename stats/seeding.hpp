// The host's `random.seed(n)` of a session's own generator, natively.
#pragma once

#include <array>
#include <cstdint>

#include "mt19937.hpp"

namespace qv::stats {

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

inline mt19937::Words seeded_state(std::uint64_t n) {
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

}  // namespace qv::stats
