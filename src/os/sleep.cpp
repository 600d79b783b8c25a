#include "os/sleep.h"

#include <algorithm>

namespace {

constexpr uint32_t STOP_LOOK_MS = 100; // how long a stop request may wait to be seen

} // namespace

void sleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stopRequested)
{
    while (ms > 0 && !stopRequested) {
        uint32_t step = std::min(ms, STOP_LOOK_MS);
        sleepMs(step);
        ms -= step;
    }
}
