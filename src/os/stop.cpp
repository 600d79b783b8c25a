/*
 * Defines the one process-wide stop flag, which starts out false.
 */
#include "os/stop.h"

std::atomic<bool> stopRequested{false};
