// Writing a decoded image into the board through its AVR109 boot loader.
#pragma once
#include <atomic>
#include <cstdint>

// Programming progress in percent, written here, shown by the front end.
extern std::atomic<int32_t> progress;

// Erase, set address 0, block loads of 512 bytes, exit. Returns true only when
// every exchange was acknowledged with a carriage return.
bool programVmc(const unsigned char* imageBytes, uint32_t binSize);
