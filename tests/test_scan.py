"""The generator's block scan and twist, and the statistics module's generators seeded side by side,
on every road the processor has, against Python's own.

The engine scans the words of the host's generator into draws of `randint(0, 36)` in 256-bit or
128-bit vectors where the processor has them, or word by word: each road must give the same
bytes. The probe (tests/probe) runs the engine's code on a chosen road.
"""

import random
import struct

import pytest


def temper(y):
    y ^= y >> 11
    y ^= (y << 7) & 0x9D2C5680
    y ^= (y << 15) & 0xEFC60000
    return y ^ (y >> 18)


def expected_scan(words):
    six_bits = bytes(temper(word) >> 26 for word in words)
    values = bytes(value for value in six_bits if value < 37)
    highs = [0] * (len(values) // 64 + 2)
    for i, value in enumerate(values):
        highs[i // 64] |= (value >= 19) << (i % 64)
    return six_bits, values, highs


def packed(words):
    return struct.pack(f"={len(words)}I", *words)


@pytest.fixture(scope="module")
def roads(probe):
    found = probe.roads()
    assert found[0] == 0
    return found


# Counts around the vectors' widths, whose tails take the narrower roads.
@pytest.mark.parametrize("count", [0, 1, 15, 16, 17, 31, 32, 33, 100, 128, 511, 624])
def test_every_road_scans_words_as_python_does(probe, roads, count):
    stream = random.Random(count)
    for _ in range(20):
        words = [stream.getrandbits(32) for _ in range(count)]
        for road in roads:
            assert probe.scan(packed(words), road) == expected_scan(words), f"road {road}"


def test_words_at_the_edges_of_the_draws_are_scanned_alike(probe, roads):
    # 6-bit values 36, 37, 18, 19, 0 and 63, tempered back from the values wanted.
    stream = random.Random(7)
    pool = [w for w in (stream.getrandbits(32) for _ in range(20000)) if temper(w) >> 26 in (0, 18, 19, 36, 37, 63)]
    words = pool[:624]
    for road in roads:
        assert probe.scan(packed(words), road) == expected_scan(words), f"road {road}"


def test_every_road_twists_as_the_hosts_generator_does(probe, roads):
    generator = random.Random(2026)
    for _ in range(5):
        version, internal, gauss = generator.getstate()
        words = list(internal[:-1])
        # The host twists when it draws past the block's last word.
        generator.setstate((version, (*words, 624), gauss))
        generator.getrandbits(32)
        twisted = list(generator.getstate()[1][:-1])
        for road in roads:
            assert struct.unpack("=624I", probe.twist(packed(words), road)) == tuple(twisted), f"road {road}"


# Keys of one word (seed 0, from n = 0) and of two, up to the largest session index and seed.
@pytest.mark.parametrize("first", [0, 64, (1 << 32) + 128, (12345 << 32) + 2**22 - 64, ((2**32 - 1) << 32) + 64])
def test_every_road_seeds_and_twists_the_statistics_lanes_as_python_does(probe, roads, first):
    lanes, words = 64, 624
    for road in roads:
        blocks = struct.unpack(f"={lanes * words}I", probe.lanes(first, road))
        for lane in range(lanes):
            generator = random.Random(first + lane)
            generator.getrandbits(32)  # the host twists the seeded words before its first draw
            assert blocks[lane * words : (lane + 1) * words] == generator.getstate()[1][:words], f"road {road} {lane}"
