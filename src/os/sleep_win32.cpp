/*
 * Pauses the calling thread through the Win32 Sleep call, which takes milliseconds directly.
 */
#include "os/sleep.h"

#include <windows.h>

void sleepMs(uint32_t ms) { Sleep(ms); }
