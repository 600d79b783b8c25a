/*
 * Supplies FlatMap with its seeds and its keyed hash. A map takes its first seed from hashSeed(),
 * which the test seam can fix, and asks hashSeed(true) for a random one when its keys crowd
 * together. The first seed handed out in the process is noted in the shared hashStats.
 */
#include "flat_map.h"

#include <sys/random.h>

#include <cstring>
#include <random>

#include "seams.h"

namespace {

// bits has to be 1 to 63, as a shift by 64 is undefined.
uint64_t rotate(uint64_t x, int bits) { return x << bits | x >> (64 - bits); }

void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = rotate(v1, 13) ^ v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotate(v1, 17) ^ v2;
    v2 = rotate(v2, 32);
}

HashSeed randomSeed()
{
    HashSeed seed;
    uint64_t words[2];
    if (getrandom(words, sizeof words, 0) == ssize_t(sizeof words)) {
        seed.k0 = words[0];
        seed.k1 = words[1];
    } else {
        std::random_device device; // the kernel's pool by another way
        seed.k0 = uint64_t(device()) << 32 | device();
        seed.k1 = uint64_t(device()) << 32 | device();
    }
    return seed;
}

} // namespace

HashStats& hashStats()
{
    static HashStats stats;
    return stats;
}

HashSeed hashSeed(bool again)
{
    const FleetSeams& seams = fleetSeams();
    HashSeed seed;
    if (!again && seams.hashSeedSet) {
        seed.k0 = seams.hashSeed;
        seed.k1 = ~seams.hashSeed;
    } else {
        seed = randomSeed();
    }
    if (!hashStats().seeded) {
        hashStats().firstSeed = seed;
        hashStats().seeded = true;
    }
    return seed;
}

uint64_t sipHash(const HashSeed& seed, const unsigned char* data, size_t size)
{
    uint64_t v0 = seed.k0 ^ 0x736f6d6570736575ULL, v1 = seed.k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = seed.k0 ^ 0x6c7967656e657261ULL, v3 = seed.k1 ^ 0x7465646279746573ULL;
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        v3 ^= word;
        sipRound(v0, v1, v2, v3);
        v0 ^= word;
    }
    // The last word holds the low byte of the length on top and the 0 to 7 leftover bytes below:
    // for 11 bytes, data[8] to data[10] fill bits 0 to 23 and 11 sits in bits 56 to 63.
    uint64_t last = uint64_t(size) << 56;
    for (size_t i = 0; at + i < size; i++)
        last |= uint64_t(data[at + i]) << (8 * i);
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}
