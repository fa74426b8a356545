// Sessions' generators side by side: `random.seed(n)` for 64 consecutive n at once, one per
// vector lane, and each session's draws read out of its lane.
//
// Seeding (init_by_array, seeding.hpp) is a chain of about 1250 dependent multiplies in each
// generator, but the generators' chains are independent: row by row, the same step runs in every
// lane, 8 lanes a 256-bit vector or 16 a 512-bit one, 64 lanes giving several vectors' work to
// overlap. Word p of lane l is rows[p * lanes + l]. The host twists the seeded words before the
// first draw; the twist runs in the lanes too, in order and only as far as the sessions read (a
// twisted word depends only on seeded words and the twisted words before it), and the rows
// twisted are transposed, in squares of 8 × 8 or 16 × 16 words, into a copy where each lane's
// words lie in order. A session scans its words from there 64 at a time, and past the block it
// twists a copy of its own.
//
// The seeding and the twist are plain loops over the lanes, compiled once per road (the compiler
// vectorises them for that road's registers); the transposes are written per road. On the roads
// without 256-bit vectors each session seeds its own generator (seeding.hpp); the lanes run there
// in plain loops only for the tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "mt19937.hpp"
#include "scan.hpp"
#include "seeding.hpp"

namespace qv::stats {

// Sessions seeded together: a block of play_all.
constexpr int lanes = 64;
constexpr int block_words = mt19937::words;
// Words scanned at a time by a session.
constexpr int scan_words = 64;

// ---- The kernels, plain loops over the lanes ---------------------------------------------------

// Row i of every lane in init_by_array's first pass: (old ^ ((row i - 1 ^ (row i - 1 >> 30)) ×
// 1664525)) + the key word and its index (`add`), `old` being the row's own words or, while the row
// still holds the starting state, that state's word.
template <bool starting>
QV_ALWAYS_INLINE void first_pass_row(std::uint32_t* mt, int i, int previous, const std::uint32_t* add) {
    std::uint32_t* row = mt + i * lanes;
    const std::uint32_t* before = mt + previous * lanes;
    const std::uint32_t start = start_state[i];
    for (int l = 0; l < lanes; ++l) {
        const std::uint32_t old = starting ? start : row[l];
        row[l] = (old ^ ((before[l] ^ (before[l] >> 30)) * 1664525u)) + add[l];
    }
}

// Row i of every lane in the second pass: (row ^ ((row i - 1 ^ (row i - 1 >> 30)) × 1566083941)) - i.
QV_ALWAYS_INLINE void second_pass_row(std::uint32_t* mt, int i, int previous) {
    std::uint32_t* row = mt + i * lanes;
    const std::uint32_t* before = mt + previous * lanes;
    for (int l = 0; l < lanes; ++l)
        row[l] = (row[l] ^ ((before[l] ^ (before[l] >> 30)) * 1566083941u)) - static_cast<std::uint32_t>(i);
}

QV_ALWAYS_INLINE void copy_row(std::uint32_t* mt, int to, int from) {
    for (int l = 0; l < lanes; ++l) mt[to * lanes + l] = mt[from * lanes + l];
}

// init_by_array (seeding.hpp) in every lane, lane l keyed by the words of first + l (the same
// number of words in every lane).
QV_ALWAYS_INLINE void seed_rows(std::uint32_t* mt, std::uint64_t first) {
    constexpr int N = block_words;
    const int last_j = (first >> 32) != 0 ? 1 : 0;  // a key of one word or two
    // The key word and its index j, for j = 0 and 1; step i of the first pass takes j = (i - 1) mod
    // the key's length.
    std::uint32_t add[2][lanes];
    for (int l = 0; l < lanes; ++l) {
        add[0][l] = static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(l);
        add[1][l] = static_cast<std::uint32_t>(first >> 32) + 1u;
    }
    for (int l = 0; l < lanes; ++l) mt[l] = start_state[0];
    for (int i = 1; i < N; ++i) first_pass_row<true>(mt, i, i - 1, add[(i - 1) & last_j]);
    copy_row(mt, 0, N - 1);
    first_pass_row<false>(mt, 1, 0, add[(N - 1) & last_j]);
    for (int i = 2; i < N; ++i) second_pass_row(mt, i, i - 1);
    copy_row(mt, 0, N - 1);
    second_pass_row(mt, 1, 0);
    for (int l = 0; l < lanes; ++l) mt[l] = 0x80000000u;
}

// The twist (scan.hpp) of rows [from, to) in every lane, the rows before `from` twisted already.
QV_ALWAYS_INLINE void twist_rows(std::uint32_t* mt, int from, int to) {
    constexpr int N = block_words, shift = 397;
    constexpr std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
    for (int k = from; k < to; ++k) {
        std::uint32_t* row = mt + k * lanes;
        const std::uint32_t* next = mt + (k + 1 < N ? k + 1 : 0) * lanes;
        const std::uint32_t* far = mt + (k < N - shift ? k + shift : k + shift - N) * lanes;
        for (int l = 0; l < lanes; ++l) {
            const std::uint32_t y = (row[l] & upper) | (next[l] & lower);
            row[l] = far[l] ^ (y >> 1) ^ ((0u - (y & 1u)) & matrix);
        }
    }
}

// Rows [from, to) of every lane into `by_lane` (lane l's word p at by_lane[l * block_words + p]),
// word by word.
inline void transpose(const std::uint32_t* rows, std::uint32_t* by_lane, int from, int to) {
    for (int l = 0; l < lanes; ++l)
        for (int p = from; p < to; ++p) by_lane[l * block_words + p] = rows[p * lanes + l];
}

#ifdef QV_SCAN_AVX2
// The same, 8 rows of 8 lanes at a time: each 8 × 8 square transposed in 256-bit registers.
QV_AVX2 inline void transpose_avx2(const std::uint32_t* rows, std::uint32_t* by_lane, int from, int to) {
    for (int p = from; p < to; p += 8) {
        for (int g = 0; g < lanes; g += 8) {
            __m256i r[8], t[8];
            for (int i = 0; i < 8; ++i)
                r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + (p + i) * lanes + g));
            for (int i = 0; i < 8; i += 2) {
                t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
                t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
            }
            for (int i = 0; i < 8; i += 4) {
                r[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
                r[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
                r[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
                r[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
            }
            for (int j = 0; j < 4; ++j) {
                std::uint32_t* lane = by_lane + (g + j) * block_words + p;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(lane), _mm256_permute2x128_si256(r[j], r[j + 4], 0x20));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(lane + 4 * block_words),
                                    _mm256_permute2x128_si256(r[j], r[j + 4], 0x31));
            }
        }
    }
}

QV_AVX512_KERNELS_BEGIN
// The same, 16 rows of 16 lanes at a time in 512-bit registers.
QV_AVX512 inline void transpose_avx512(const std::uint32_t* rows, std::uint32_t* by_lane, int from, int to) {
    for (int p = from; p < to; p += 16) {
        for (int g = 0; g < lanes; g += 16) {
            __m512i r[16], t[16];
            for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(rows + (p + i) * lanes + g);
            for (int i = 0; i < 16; i += 2) {
                t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
                t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
            }
            for (int i = 0; i < 16; i += 4) {
                r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
                r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
                r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
                r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
            }
            for (int j = 0; j < 4; ++j) {  // 128-bit quarters: 0x88 takes the even ones, 0xdd the odd
                t[j] = _mm512_shuffle_i32x4(r[j], r[j + 4], 0x88);
                t[j + 4] = _mm512_shuffle_i32x4(r[j], r[j + 4], 0xdd);
                t[j + 8] = _mm512_shuffle_i32x4(r[j + 8], r[j + 12], 0x88);
                t[j + 12] = _mm512_shuffle_i32x4(r[j + 8], r[j + 12], 0xdd);
            }
            for (int j = 0; j < 8; ++j) {
                std::uint32_t* lane = by_lane + (g + j) * block_words + p;
                _mm512_storeu_si512(lane, _mm512_shuffle_i32x4(t[j], t[j + 8], 0x88));
                _mm512_storeu_si512(lane + 8 * block_words, _mm512_shuffle_i32x4(t[j], t[j + 8], 0xdd));
            }
        }
    }
}
QV_AVX512_KERNELS_END

QV_AVX2 inline void seed_rows_avx2(std::uint32_t* mt, std::uint64_t first) { seed_rows(mt, first); }
QV_AVX512 inline void seed_rows_avx512(std::uint32_t* mt, std::uint64_t first) { seed_rows(mt, first); }
QV_AVX2 inline void twist_rows_avx2(std::uint32_t* mt, int from, int to) { twist_rows(mt, from, to); }
QV_AVX512 inline void twist_rows_avx512(std::uint32_t* mt, int from, int to) { twist_rows(mt, from, to); }
#endif

// ---- The lanes ---------------------------------------------------------------------------------

// Whether sessions on `vectors` are seeded in lanes.
inline bool in_lanes(scan::Vectors vectors) { return vectors >= scan::Vectors::avx2; }

// The generators of 64 sessions, seeded together.
class Lanes {
public:
    // Lane l as `random.seed(first + l)`; first and first + 63 have the same high word.
    void seed(std::uint64_t first, scan::Vectors vectors) {
        twisted_ = 0;
#ifdef QV_SCAN_AVX2
        if (vectors == scan::Vectors::avx512) return seed_rows_avx512(rows_.data(), first);
        if (vectors == scan::Vectors::avx2) return seed_rows_avx2(rows_.data(), first);
#endif
        (void)vectors;
        seed_rows(rows_.data(), first);
    }

    // Words [at, at + count) of `lane` in the twisted block.
    const std::uint32_t* words(int lane, int at, int count, scan::Vectors vectors) {
        twist_to(at + count, vectors);
        return by_lane_.data() + lane * block_words + at;
    }

private:
    // Twists every lane up to row `end` (up to a multiple of 64 rows, or the end of the block),
    // and puts the rows twisted in the lane-major copy.
    void twist_to(int end, scan::Vectors vectors) {
        if (end <= twisted_) return;
        end = std::min((end + scan_words - 1) / scan_words * scan_words, block_words);
        twist_and_transpose(twisted_, end, vectors);
        twisted_ = end;
    }
    void twist_and_transpose(int from, int to, scan::Vectors vectors) {
#ifdef QV_SCAN_AVX2
        if (vectors == scan::Vectors::avx512) {
            twist_rows_avx512(rows_.data(), from, to);
            return transpose_avx512(rows_.data(), by_lane_.data(), from, to);
        }
        if (vectors == scan::Vectors::avx2) {
            twist_rows_avx2(rows_.data(), from, to);
            return transpose_avx2(rows_.data(), by_lane_.data(), from, to);
        }
#endif
        (void)vectors;
        twist_rows(rows_.data(), from, to);
        transpose(rows_.data(), by_lane_.data(), from, to);
    }

    alignas(64) std::array<std::uint32_t, block_words * lanes> rows_;     // word p of lane l at [p * lanes + l]
    alignas(64) std::array<std::uint32_t, lanes * block_words> by_lane_;  // the twisted ones at [l * block_words + p]
    int twisted_ = 0;                                                     // rows twisted so far
};

// `randint(0, 36)` of one session's own generator: lane `lane` of `lanes`, or seeded here.
class SessionDraws {
public:
    explicit SessionDraws(scan::Vectors vectors) : vectors_(vectors) {}

    // The session of lane `lane` of `lanes`, seeded already.
    void start(Lanes& lanes, int lane) {
        lanes_ = &lanes;
        lane_ = lane;
        at_ = 0;
        next_ = filled_ = 0;
    }
    // The session of `random.seed(n)`, seeded here.
    void start(std::uint64_t n) {
        lanes_ = nullptr;
        own_ = seeded_state(n);
        at_ = block_words;  // the host twists before the first draw
        next_ = filled_ = 0;
    }

    QV_ALWAYS_INLINE int operator()() {
        while (next_ == filled_) scan_more();
        return values_[next_++];
    }

private:
    // The draws of the next 64 words (fewer at the end of the block).
    void scan_more() {
        if (at_ == block_words) {
            if (lanes_ != nullptr) {  // past the lane's block: a copy of its own
                const std::uint32_t* block = lanes_->words(lane_, 0, block_words, vectors_);
                std::copy(block, block + block_words, own_.begin());
                lanes_ = nullptr;
            }
            scan::twist(own_.data(), vectors_);
            at_ = 0;
        }
        const int count = std::min(scan_words, block_words - at_);
        const std::uint32_t* words = lanes_ != nullptr ? lanes_->words(lane_, at_, count, vectors_) : own_.data() + at_;
        filled_ = scan::words(words, count, six_bits_.data(), values_.data(), vectors_);
        next_ = 0;
        at_ += count;
    }

    scan::Vectors vectors_;
    Lanes* lanes_ = nullptr;
    int lane_ = 0;
    int at_ = 0;  // the next word of the block to scan
    mt19937::Words own_;
    std::array<std::uint8_t, scan_words> six_bits_;
    std::array<std::uint8_t, scan_words + 64> values_;  // the draws (and room past them)
    int next_ = 0, filled_ = 0;
};

}  // namespace qv::stats
