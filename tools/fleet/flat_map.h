// A hash map for the report's two lookups per log line: a board by its
// identity and a (record, board) pair. The items sit in one dense array, in
// the order they came; the table beside it (open addressing, linear probing,
// at most half full) holds each item's number and the high half of its hash,
// so that a probe touches no item until the hash matches. Node-based maps
// spend most of that time in cache misses.
//
// The keys come from logs anyone can write to (a report is one request), so
// the hash is keyed with a seed the logs cannot know (hashSeed: random for
// each process), and no item sits more than MAX_PROBE places from where its
// hash puts it: an insert that finds no place within that draws a new seed
// and places every item again. Whatever the keys, a lookup probes at most
// MAX_PROBE places.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct HashSeed {
    uint64_t k0 = 0, k1 = 0;
};

// The seed of a new map: the test seam's, else random (the first is the
// seam's, every seed drawn again random).
HashSeed hashSeed(bool again = false);
// SipHash-1-3 of the bytes under the seed.
uint64_t sipHash(const HashSeed& seed, const unsigned char* data, size_t size);

// What the maps of this process did, for the test seam and the bench.
struct HashStats {
    HashSeed firstSeed;
    bool seeded = false;
    unsigned long long probes = 0;  // places looked at, by lookups and inserts
    unsigned long long reseeds = 0; // new seeds drawn on a probe too long
};
HashStats& hashStats();

template <class Key, class Value, class Hash> class FlatMap {
public:
    static constexpr size_t MAX_PROBE = 64;

    FlatMap() : seed(hashSeed()) {}

    // The value of key, made with Value() when the key is new.
    Value& operator[](const Key& key)
    {
        for (;;) {
            if ((items.size() + 1) * 2 > table.size())
                rebuild(table.empty() ? 1024 : table.size() * 2, false);
            const uint64_t hash = Hash()(key, seed);
            const size_t mask = table.size() - 1;
            const uint32_t tag = uint32_t(hash >> 32);
            size_t i = size_t(hash) & mask;
            for (size_t probe = 0; probe < MAX_PROBE; probe++, i = (i + 1) & mask) {
                hashStats().probes++;
                const uint64_t slot = table[i];
                if (slot == 0) {
                    items.emplace_back(key, Value());
                    table[i] = uint64_t(tag) << 32 | uint32_t(items.size());
                    return items.back().second;
                }
                if (uint32_t(slot >> 32) == tag && items[uint32_t(slot) - 1].first == key)
                    return items[uint32_t(slot) - 1].second;
            }
            // No place near: keys chosen to collide, or a rare run of them.
            // A new seed scatters them; one that keeps failing grows the table.
            rebuild(table.size() * (++reseedsHere % 4 == 0 ? 2 : 1), true);
        }
    }
    template <class Visit> void forEach(Visit visit) const
    {
        for (const auto& [key, value] : items)
            visit(key, value);
    }
    size_t size() const { return items.size(); }
    // Bytes held, for the memory figure.
    size_t capacityBytes() const
    {
        return items.capacity() * sizeof(items[0]) + table.capacity() * sizeof(table[0]);
    }

private:
    void rebuild(size_t size, bool newSeed)
    {
        if (newSeed) {
            seed = hashSeed(true);
            hashStats().reseeds++;
        }
        for (bool placed = false; !placed;) {
            table.assign(size, 0);
            placed = true;
            const size_t mask = size - 1;
            for (size_t n = 0; n < items.size() && placed; n++) {
                const uint64_t hash = Hash()(items[n].first, seed);
                size_t i = size_t(hash) & mask, probe = 0;
                while (table[i] != 0 && probe < MAX_PROBE) {
                    i = (i + 1) & mask;
                    probe++;
                }
                hashStats().probes += probe + 1;
                if (probe == MAX_PROBE) {
                    placed = false;
                    seed = hashSeed(true);
                    hashStats().reseeds++;
                    if (++reseedsHere % 4 == 0)
                        size *= 2;
                } else {
                    table[i] = uint64_t(uint32_t(hash >> 32)) << 32 | uint32_t(n + 1);
                }
            }
        }
    }

    std::vector<std::pair<Key, Value>> items;
    std::vector<uint64_t> table; // a power of two of slots; 0: empty
    HashSeed seed;
    unsigned reseedsHere = 0;
};

// The finaliser of splitmix64: every bit of the key moves the low bits the
// table indexes with. For keys the logs do not choose (numbers this program
// gives out).
inline uint64_t mixBits(uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
