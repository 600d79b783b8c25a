/*
 * Holds the process's one FleetSeams and calls its hooks, with the system clock as fallback.
 */
#include "seams.h"

#include <ctime>

FleetSeams& fleetSeams()
{
    static FleetSeams seams;
    return seams;
}

long long fleetNow()
{
    return fleetSeams().now ? fleetSeams().now() : (long long)std::time(nullptr);
}

void fleetStep(const char* what)
{
    if (fleetSeams().step)
        fleetSeams().step(what);
}
