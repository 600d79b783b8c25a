// Thread pauses for the core. sleepMs(0) gives up the rest of the time slice.
#pragma once
#include <cstdint>

void sleepMs(uint32_t ms);

// A pause that a stop request cuts short: stopRequested is looked at every
// 100 ms, so a stop is never kept waiting longer than that.
void sleepUnlessStopped(uint32_t ms);
