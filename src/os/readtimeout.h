// The read time-out rule, shared by both ComPort backends: with T = ms, a read
// of n bytes ends short after T*n+T ms in all, or, once its first byte has
// arrived, after more than T ms without a further byte.
#pragma once
#include <cstdint>

struct ReadTimeouts {
    uint32_t interval;   // longest gap between two bytes
    uint32_t multiplier; // per byte asked for
    uint32_t constant;   // added once
};

inline ReadTimeouts readTimeoutsFor(uint32_t ms) { return ReadTimeouts{ms, ms, ms}; }

// Total limit of one read of n bytes, in ms (64-bit: T*n can pass 2^32).
inline uint64_t readTotalLimit(const ReadTimeouts& t, uint32_t n)
{
    return uint64_t(t.multiplier) * n + t.constant;
}
