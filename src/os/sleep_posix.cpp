/*
 * Pauses the calling thread with nanosleep, going on with the remaining time after a signal.
 */
#include "os/sleep.h"

#include <sched.h>
#include <time.h>

void sleepMs(uint32_t ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}
