// Thread pauses for the core. sleepMs(0) gives up the rest of the time slice.
#pragma once
#include <cstdint>

void sleepMs(uint32_t ms);
