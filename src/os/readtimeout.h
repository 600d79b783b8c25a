// The time-out rules, shared by both ComPort backends. Reads: with T = ms, a
// read of n bytes ends short after T*n+T ms in all, or, once its first byte
// has arrived, after more than T ms without a further byte. Writes: a write
// of n bytes that the line has not taken after n+WRITE_CONSTANT_MS ms fails,
// so that a board that stops reading cannot hold the program.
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

// A byte takes under 0.1 ms at 115200 baud: 1 ms a byte is ten times that.
// A whole 512-byte block gets 912 ms, so that a stop still ends a stuck write
// within a second where nothing can cut the write short (Windows).
constexpr uint32_t WRITE_MULTIPLIER_MS = 1;
constexpr uint32_t WRITE_CONSTANT_MS = 400;

inline uint64_t writeTotalLimit(uint32_t n)
{
    return uint64_t(WRITE_MULTIPLIER_MS) * n + WRITE_CONSTANT_MS;
}
