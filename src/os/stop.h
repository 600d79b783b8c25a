// Set by a front end (the terminal's Ctrl-C) to end a run early. Long waits
// in the core and in the HTTP client look at it.
#pragma once
#include <atomic>

extern std::atomic<bool> stopRequested;
