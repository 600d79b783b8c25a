// A hash map in one array (open addressing, linear probing) for the report's
// two lookups per log line: a board by its identity and a (record, board)
// pair. Node-based maps spend most of that time in cache misses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class Key, class Value, class Hash> class FlatMap {
public:
    // The value of key, made with Value() when the key is new.
    Value& operator[](const Key& key)
    {
        if ((count + 1) * 4 > slots.size() * 3)
            grow();
        const size_t i = place(key);
        if (!used[i]) {
            used[i] = 1;
            slots[i] = {key, Value()};
            count++;
        }
        return slots[i].second;
    }
    template <class Visit> void forEach(Visit visit) const
    {
        for (size_t i = 0; i < slots.size(); i++)
            if (used[i])
                visit(slots[i].first, slots[i].second);
    }
    size_t size() const { return count; }

private:
    size_t place(const Key& key) const
    {
        const size_t mask = slots.size() - 1;
        size_t i = Hash()(key) & mask;
        while (used[i] && !(slots[i].first == key))
            i = (i + 1) & mask;
        return i;
    }
    void grow()
    {
        std::vector<std::pair<Key, Value>> old = std::move(slots);
        std::vector<uint8_t> oldUsed = std::move(used);
        slots.assign(old.empty() ? 1024 : old.size() * 2, {});
        used.assign(slots.size(), 0);
        for (size_t i = 0; i < old.size(); i++) {
            if (oldUsed[i]) {
                const size_t at = place(old[i].first);
                used[at] = 1;
                slots[at] = std::move(old[i]);
            }
        }
    }

    std::vector<std::pair<Key, Value>> slots; // a power of two of them
    std::vector<uint8_t> used;
    size_t count = 0;
};

// The finaliser of splitmix64: every bit of the key moves the low bits the
// table indexes with.
inline uint64_t mixBits(uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
