// vmc-fleet: records for a fleet of boards, by identity prefix.
#include <iostream>

#include "fleet.h"

#ifdef VMC_TEST_SEAMS
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "seams.h"

namespace {

// VMC_FLEET_NOW: the clock, in seconds since 1970. VMC_FLEET_KILL_AT=N: the
// program kills itself (SIGKILL, as a power cut would stop it) right after
// the N-th step of a change, saying which on standard error first.
long long seamNow() { return std::atoll(std::getenv("VMC_FLEET_NOW")); }

void seamStep(const char* what)
{
    static long long steps = 0;
    static const long long killAt = std::atoll(std::getenv("VMC_FLEET_KILL_AT"));
    if (++steps == killAt) {
        std::cerr << "vmc-fleet-testseam: killed after step " << steps << ", " << what << std::endl;
        kill(getpid(), SIGKILL);
    }
}

} // namespace
#endif

int main(int argc, char** argv)
{
#ifdef VMC_TEST_SEAMS
    if (std::getenv("VMC_FLEET_NOW"))
        fleetSeams().now = seamNow;
    if (std::getenv("VMC_FLEET_KILL_AT"))
        fleetSeams().step = seamStep;
#endif
    return fleetMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
