// Thread pauses. sleepMs(0) gives up the rest of the time slice.
#pragma once
#include <atomic>
#include <cstdint>

void sleepMs(uint32_t ms);

// A pause that a stop request cuts short: the flag is looked at every
// 100 ms, so a stop is never kept waiting longer than that.
void sleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stopRequested);
