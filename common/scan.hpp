// The words of an MT19937 generator turned into draws of `randint(0, 36)`, a block at a time.
//
// A draw is the 6-bit value `temper(word) >> 26` of the next word, redrawn while it is 37 or
// more. `words` tempers a run of words into their 6-bit values and gathers those below 37, in
// order, without a branch on that unpredictable test; `twist` makes the next 624 words. Both
// run in 128-bit, 256-bit or 512-bit vectors where the processor has them (checked once, at
// load) and give the same bytes on every road. QUORVANE_VECTORS ("none", "ssse3", "avx2" or
// "avx512", in any case), read at load, caps the road: a switch for the tests and the benchmark;
// an unknown value takes the plainest road.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include <tmmintrin.h>
#define QV_SCAN_X86_64 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define QV_SSSE3
#else
#define QV_SSSE3 __attribute__((target("ssse3")))
#endif
// 256-bit vectors: not in GCC's Windows builds, which do not align the stack for spilled 256-bit
// registers (GCC bug 54412); clang's do.
#if defined(__clang__) || (defined(__GNUC__) && !defined(_WIN32))
#include <immintrin.h>
#define QV_SCAN_AVX2 1
#define QV_AVX2 __attribute__((target("avx2")))
// 512-bit vectors, with the byte instructions (BW), their 128/256-bit forms (VL) and the byte
// compress (VBMI2): Ice Lake, Zen 4 and later; other AVX-512 processors take the AVX2 road.
#define QV_SCAN_AVX512 1
#define QV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")))
// Around 512-bit kernels: GCC 12's own 512-bit intrinsics start from a self-initialised
// `_mm512_undefined_epi32`, which it then warns about (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#define QV_AVX512_KERNELS_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define QV_AVX512_KERNELS_END _Pragma("GCC diagnostic pop")
#else
#define QV_AVX512_KERNELS_BEGIN
#define QV_AVX512_KERNELS_END
#endif
#endif
#if defined(_WIN32) && defined(__clang__)
#include <cpuid.h>
#define QV_SCAN_CPUID 1
#endif
#endif

#if defined(__GNUC__)
#define QV_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define QV_ALWAYS_INLINE inline
#endif

namespace qv::scan {

constexpr int block = 624;
constexpr std::uint8_t numbers = 37;

// The instructions a road uses, from the plainest.
enum class Vectors { none, ssse3, avx2, avx512 };
inline constexpr std::string_view road_names[] = {"none", "ssse3", "avx2", "avx512"};

#if defined(QV_SCAN_CPUID)
// clang's Windows runtime has no __builtin_cpu_supports: the processor's own answers, with the
// system's consent to the registers (XCR0 keeps the SSE and AVX state, and for AVX-512 the
// opmask and both halves of the ZMM state).
inline Vectors cpuid_best() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return Vectors::none;
    const Vectors plain = (ecx & bit_SSSE3) ? Vectors::ssse3 : Vectors::none;
    if (!((ecx & bit_OSXSAVE) && (ecx & bit_AVX))) return plain;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    unsigned leaf7_ebx = 0, leaf7_ecx = 0;
    if ((xcr0 & 0x6u) != 0x6u || !__get_cpuid_count(7, 0, &eax, &leaf7_ebx, &leaf7_ecx, &edx)) return plain;
    constexpr unsigned avx512_ebx = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    if ((xcr0 & 0xe6u) == 0xe6u && (leaf7_ebx & avx512_ebx) == avx512_ebx && (leaf7_ecx & bit_AVX512VBMI2))
        return Vectors::avx512;
    return (leaf7_ebx & bit_AVX2) ? Vectors::avx2 : plain;
}
#endif

// The best that this processor has and this build can use.
inline Vectors processor_best() {
#if defined(QV_SCAN_CPUID)
    return cpuid_best();
#else
#if defined(__GNUC__) && defined(QV_SCAN_X86_64)
    __builtin_cpu_init();  // this runs among the static initialisers, maybe before the library's own
#endif
#if defined(QV_SCAN_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi2"))
        return Vectors::avx512;
#endif
#if defined(QV_SCAN_AVX2)
    if (__builtin_cpu_supports("avx2")) return Vectors::avx2;
#endif
#if defined(QV_SCAN_X86_64) && defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 1);
    if (info[2] & (1 << 9)) return Vectors::ssse3;
#elif defined(QV_SCAN_X86_64)
    if (__builtin_cpu_supports("ssse3")) return Vectors::ssse3;
#endif
    return Vectors::none;
#endif
}

// The value of an environment variable, empty when it is not set (a switch read at load).
inline std::string_view environment(const char* name) {
#if defined(_MSC_VER) && !defined(__clang__)
#pragma warning(suppress : 4996)  // getenv: the value is only read
#endif
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

// The road that QUORVANE_VECTORS names, in any case; none when it names none.
inline int named_road(std::string_view name) {
    const auto same = [](std::string_view given, std::string_view road) {
        return std::equal(given.begin(), given.end(), road.begin(), road.end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    for (int road = 0; road < static_cast<int>(std::size(road_names)); ++road)
        if (same(name, road_names[road])) return road;
    return -1;
}

// The road that QUORVANE_VECTORS allows at most: the best when unset, the plainest when unknown.
inline Vectors allowed() {
    const std::string_view name = environment("QUORVANE_VECTORS");
    if (name.empty()) return Vectors::avx512;
    const int road = named_road(name);
    return road < 0 ? Vectors::none : static_cast<Vectors>(road);
}

// The road taken: the best that the processor, the build and QUORVANE_VECTORS allow.
inline const Vectors best =
    static_cast<Vectors>(std::min(static_cast<int>(processor_best()), static_cast<int>(allowed())));

// The value of QUORVANE_VECTORS when it names no road, read at load with the road; empty otherwise.
// The modules name it on stderr when they load (name_unknown_road in host.hpp).
inline const std::string_view unknown_road = [] {
    const std::string_view name = environment("QUORVANE_VECTORS");
    return name.empty() || named_road(name) >= 0 ? std::string_view() : name;
}();

// Whether this build, processor and switch can run `vectors`.
inline bool runs(Vectors vectors) { return static_cast<int>(vectors) <= static_cast<int>(best); }

inline std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

QV_ALWAYS_INLINE void twist_words(std::uint32_t* mt) {
    constexpr int shift = 397;
    constexpr std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
    auto mix = [&](int at, int next, int far) {
        const std::uint32_t y = (mt[at] & upper) | (mt[next] & lower);
        mt[at] = mt[far] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
    };
    int k = 0;
    for (; k < block - shift; ++k) mix(k, k + 1, k + shift);
    for (; k < block - 1; ++k) mix(k, k + 1, k + shift - block);
    mix(block - 1, 0, shift - 1);
}

#ifdef QV_SCAN_AVX2
// The same loops, which the compiler turns into 256-bit and 512-bit vectors.
QV_AVX2 inline void twist_avx2(std::uint32_t* mt) { twist_words(mt); }
QV_AVX512 inline void twist_avx512(std::uint32_t* mt) { twist_words(mt); }
#endif

// The generator's next 624 words in place of the last ones.
inline void twist(std::uint32_t* mt, Vectors vectors) {
#ifdef QV_SCAN_AVX2
    if (vectors == Vectors::avx512) return twist_avx512(mt);
    if (vectors == Vectors::avx2) return twist_avx2(mt);
#endif
    (void)vectors;
    twist_words(mt);
}

#ifdef QV_SCAN_X86_64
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

// Writes the bytes of `bytes` whose bit is set in `accepted` to `values`, in order (and up to 8
// more bytes after them); their count.
QV_ALWAYS_INLINE QV_SSSE3 int gather16(__m128i bytes, unsigned accepted, std::uint8_t* values) {
    const unsigned low = accepted & 0xff, high = accepted >> 8;
    const __m128i to_high_half = _mm_set_epi64x(0x0808080808080808, 0);  // the second shuffle's bytes
    const __m128i shuffle = _mm_add_epi8(
        _mm_set_epi64x(static_cast<long long>(gather.shuffle[high]), static_cast<long long>(gather.shuffle[low])),
        to_high_half);
    const __m128i gathered = _mm_shuffle_epi8(bytes, shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(values), gathered);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(values + gather.count[low]), _mm_srli_si128(gathered, 8));
    return gather.count[low] + gather.count[high];
}

// The 6-bit values of 4 words.
QV_ALWAYS_INLINE __m128i tempered4(const std::uint32_t* words) {
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xefc60000u))));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
    return _mm_srli_epi32(y, 26);
}

// `words` for a multiple of 16 words, 16 at a time.
QV_SSSE3 inline int words_ssse3(const std::uint32_t* mt, int count, std::uint8_t* six_bits, std::uint8_t* values) {
    int written = 0;
    const __m128i limit = _mm_set1_epi8(static_cast<char>(numbers));
    for (int i = 0; i < count; i += 16) {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(tempered4(mt + i), tempered4(mt + i + 4)),
                                               _mm_packs_epi32(tempered4(mt + i + 8), tempered4(mt + i + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(six_bits + i), bytes);
        const unsigned accepted = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, limit)));
        written += gather16(bytes, accepted, values + written);
    }
    return written;
}
#endif

#ifdef QV_SCAN_AVX2
QV_ALWAYS_INLINE QV_AVX2 __m256i tempered8(const std::uint32_t* words) {
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
    y = _mm256_xor_si256(y,
                         _mm256_and_si256(_mm256_slli_epi32(y, 7), _mm256_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm256_xor_si256(y,
                         _mm256_and_si256(_mm256_slli_epi32(y, 15), _mm256_set1_epi32(static_cast<int>(0xefc60000u))));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
    return _mm256_srli_epi32(y, 26);
}

// `words` for a multiple of 32 words, 32 at a time.
QV_AVX2 inline int words_avx2(const std::uint32_t* mt, int count, std::uint8_t* six_bits, std::uint8_t* values) {
    int written = 0;
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(numbers));
    // The packs work within each 128-bit half: this puts the 4-byte groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int i = 0; i < count; i += 32) {
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(tempered8(mt + i), tempered8(mt + i + 8)),
                                                   _mm256_packs_epi32(tempered8(mt + i + 16), tempered8(mt + i + 24)));
        const __m256i bytes = _mm256_permutevar8x32_epi32(packed, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(six_bits + i), bytes);
        const unsigned accepted = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, bytes)));
        written += gather16(_mm256_castsi256_si128(bytes), accepted & 0xffff, values + written);
        written += gather16(_mm256_extracti128_si256(bytes, 1), accepted >> 16, values + written);
    }
    return written;
}
#endif

#ifdef QV_SCAN_AVX512
QV_AVX512_KERNELS_BEGIN
// The 6-bit values of the 16 words of `words` that `valid` marks (0 for the others).
QV_ALWAYS_INLINE QV_AVX512 __m512i tempered16(const std::uint32_t* words, __mmask16 valid) {
    __m512i y = _mm512_maskz_loadu_epi32(valid, words);
    y = _mm512_xor_si512(y, _mm512_srli_epi32(y, 11));
    y = _mm512_xor_si512(y,
                         _mm512_and_si512(_mm512_slli_epi32(y, 7), _mm512_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm512_xor_si512(y,
                         _mm512_and_si512(_mm512_slli_epi32(y, 15), _mm512_set1_epi32(static_cast<int>(0xefc60000u))));
    y = _mm512_xor_si512(y, _mm512_srli_epi32(y, 18));
    return _mm512_srli_epi32(y, 26);
}

// `words`, 64 at a time (the last ones under a mask): the bytes below 37 gathered by one compress.
QV_AVX512 inline int words_avx512(const std::uint32_t* mt, int count, std::uint8_t* six_bits, std::uint8_t* values) {
    int written = 0;
    const __m512i limit = _mm512_set1_epi8(static_cast<char>(numbers));
    // The packs work within each 128-bit quarter: this puts the 4-byte groups back in order.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (int i = 0; i < count; i += 64) {
        const int left = count - i;
        const __mmask64 valid = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        auto quarter = [valid](int q) { return static_cast<__mmask16>(valid >> (16 * q)); };
        const __m512i packed = _mm512_packus_epi16(
            _mm512_packs_epi32(tempered16(mt + i, quarter(0)), tempered16(mt + i + 16, quarter(1))),
            _mm512_packs_epi32(tempered16(mt + i + 32, quarter(2)), tempered16(mt + i + 48, quarter(3))));
        const __m512i bytes = _mm512_permutexvar_epi32(order, packed);
        _mm512_mask_storeu_epi8(six_bits + i, valid, bytes);
        const __mmask64 accepted = _mm512_mask_cmplt_epu8_mask(valid, bytes, limit);
        _mm512_storeu_si512(values + written, _mm512_maskz_compress_epi8(accepted, bytes));
        written += std::popcount(static_cast<std::uint64_t>(accepted));
    }
    return written;
}

// `highs`, 64 values at a time.
QV_AVX512 inline void highs_avx512(const std::uint8_t* values, int count, std::uint64_t* highs) {
    const __m512i low_limit = _mm512_set1_epi8(19);
    for (int i = 0; i < count; i += 64)
        highs[i >> 6] = _mm512_cmpge_epu8_mask(_mm512_loadu_si512(values + i), low_limit);
}
QV_AVX512_KERNELS_END
#endif

// Tempers `count` words into their 6-bit values (`six_bits`, `count` bytes) and writes those
// below 37 to `values`, in order; their count. `values` needs room for 64 bytes past them.
inline int words(const std::uint32_t* mt, int count, std::uint8_t* six_bits, std::uint8_t* values, Vectors vectors) {
    int i = 0;
    int written = 0;
#ifdef QV_SCAN_AVX512
    if (vectors == Vectors::avx512) return words_avx512(mt, count, six_bits, values);
#endif
#ifdef QV_SCAN_AVX2
    if (vectors >= Vectors::avx2) {
        const int thirty_twos = (count - i) / 32 * 32;
        written += words_avx2(mt + i, thirty_twos, six_bits + i, values + written);
        i += thirty_twos;
    }
#endif
#ifdef QV_SCAN_X86_64
    if (vectors != Vectors::none) {
        const int sixteens = (count - i) / 16 * 16;
        written += words_ssse3(mt + i, sixteens, six_bits + i, values + written);
        i += sixteens;
    }
#endif
    (void)vectors;
    for (; i < count; ++i) {
        const auto value = static_cast<std::uint8_t>(temper(mt[i]) >> 26);
        six_bits[i] = value;
        values[written] = value;
        written += static_cast<unsigned>(value - numbers) >> 31;  // value < 37
    }
    return written;
}

// Bit i of `highs` (count / 64 + 2 words, so that 64 bits from any i up to `count` can be read):
// values[i] is 19 or more, for i below `count`; the bits past them 0. `values` is read up to
// the next multiple of 64 bytes.
inline void highs(const std::uint8_t* values, int count, std::uint64_t* highs, Vectors vectors) {
    for (int i = 0; i <= count / 64 + 1; ++i) highs[i] = 0;
#ifdef QV_SCAN_AVX512
    if (vectors == Vectors::avx512) {
        highs_avx512(values, count, highs);
        highs[count >> 6] &= (std::uint64_t{1} << (count & 63)) - 1;
        return;
    }
#endif
    (void)vectors;
#ifdef QV_SCAN_X86_64
    const __m128i below = _mm_set1_epi8(18);
    auto sixteen = [&](int i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, below))));
    };
    for (int i = 0; i < count; i += 64)
        highs[i >> 6] = sixteen(i) | sixteen(i + 16) << 16 | sixteen(i + 32) << 32 | sixteen(i + 48) << 48;
    highs[count >> 6] &= (std::uint64_t{1} << (count & 63)) - 1;
#else
    for (int i = 0; i < count; ++i) highs[i >> 6] |= std::uint64_t{values[i] >= 19} << (i & 63);
#endif
}

}  // namespace qv::scan
