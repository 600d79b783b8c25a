// What both ComPort backends share: the kept error, the pause and the clock.
#include "os/comport.h"

#include "os/sleep.h"

#include <chrono>

bool ComPort::fail(int code)
{
    error = code;
    return false;
}

void ComPort::pause(uint32_t ms) { sleepUnlessStopped(ms, cancelled); }

uint64_t ComPort::clockMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
