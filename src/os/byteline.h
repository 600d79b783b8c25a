// The byte line the board's protocol runs over: a serial port in the
// programs (ComPort), a line in memory in the tests. Every wait is given per
// call, so no caller changes a setting of the line and sets it back.
#pragma once
#include <cstdint>

// How long one read may wait, in ms: totalMs in all from the call and, once
// a byte has come, gapMs for each next one (0: no such limit). A totalMs of 0
// takes only the bytes that are already there.
struct ReadWait {
    uint32_t totalMs;
    uint32_t gapMs;
};

// The wait of the boards' first tool for a read of n bytes at the time-out
// T: T ms for each byte asked for and T once more in all, and T ms between
// two bytes (the Win32 COMMTIMEOUTS rule: a 1-byte read at T = 20 waits 40 ms,
// a 59-byte read 1200 ms and stops 20 ms after the bytes stop coming).
constexpr ReadWait perByteWait(uint32_t timeoutMs, uint32_t n)
{
    const uint64_t total = uint64_t(timeoutMs) * n + timeoutMs;
    return ReadWait{total > UINT32_MAX ? UINT32_MAX : uint32_t(total), timeoutMs};
}

// Once a line is cancelled, a read waits no longer than this.
constexpr uint32_t CANCELLED_WAIT_MS = 100;

// A byte takes under 0.1 ms at 115200 baud: 1 ms a byte is ten times that.
// A whole 512-byte block gets 912 ms, so that a stop still ends a stuck write
// within a second where nothing can cut the write short (Windows).
constexpr uint32_t WRITE_MULTIPLIER_MS = 1;
constexpr uint32_t WRITE_CONSTANT_MS = 400;

// The longest a write of n bytes may take, in ms.
constexpr uint64_t writeTotalLimit(uint32_t n)
{
    return uint64_t(WRITE_MULTIPLIER_MS) * n + WRITE_CONSTANT_MS;
}

class ByteLine {
public:
    virtual ~ByteLine() = default;

    // Opens the line by name at a line speed (8N1, no flow control); false,
    // and the line still closed, when it cannot. Opening ends a cancel.
    virtual bool open(const char* name, uint32_t baud) = 0;
    virtual bool close() = 0; // always true; closing a closed line does nothing

    // Reads up to n bytes into buffer and returns how many came. It returns as
    // soon as n have come, else when the wait runs out, at once when the line
    // fails or is closed, and within CANCELLED_WAIT_MS once the line is
    // cancelled (bytes that have come are still read).
    virtual uint32_t read(unsigned char* buffer, uint32_t n, ReadWait wait) = 0;
    // True when the line took all n bytes within n ms and 400 ms
    // (writeTotalLimit): a board that stops reading cannot hold the caller.
    virtual bool write(const unsigned char* buffer, uint32_t n) = 0;
    // Drops every byte received and not yet read, so that the next read sees
    // only what comes after this call, and says how many there were.
    virtual uint32_t drop() = 0;
    // From any thread, a signal handler too: ends the wait in progress and
    // makes every later one short, until the line is opened again.
    virtual void cancel() = 0;

    // A pause of the protocol, in the line's time; a cancel ends it early.
    virtual void pause(uint32_t ms) = 0;
    // The line's clock, in ms from any start: the time its waits and pauses
    // are counted in, and the one the protocol's own limits are measured by.
    virtual uint64_t clockMs() = 0;
};
