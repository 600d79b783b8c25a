// vmc-fleet: records for a fleet of boards, by identity prefix.
#include <iostream>

#include "fleet.h"

#ifdef VMC_TEST_SEAMS
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "flat_map.h"
#include "seams.h"

namespace {

// VMC_FLEET_NOW: the clock, in seconds since 1970. VMC_FLEET_KILL_AT=N: the
// program kills itself (SIGKILL, as a power cut would stop it) right after
// the N-th step of a change, saying which on standard error first.
// VMC_FLEET_FAIL_STATE_WRITE=1: the state's rename into place fails.
// VMC_FLEET_FAIL_SERVED_WRITE=1: fleet-served.txt's write after a reload fails.
// VMC_FLEET_HASH_SEED=N: the first seed of the identities' hash;
// VMC_FLEET_HASH_STATS=1: the seed first used, the places probed and the
// seeds drawn again, on standard error at the end.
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
    fleetSeams().failStateWrite = std::getenv("VMC_FLEET_FAIL_STATE_WRITE") != nullptr;
    fleetSeams().failServedWrite = std::getenv("VMC_FLEET_FAIL_SERVED_WRITE") != nullptr;
    if (const char* seed = std::getenv("VMC_FLEET_HASH_SEED")) {
        fleetSeams().hashSeedSet = true;
        fleetSeams().hashSeed = std::strtoull(seed, nullptr, 0);
    }
#endif
    const int status =
        fleetMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
#ifdef VMC_TEST_SEAMS
    if (std::getenv("VMC_FLEET_HASH_STATS")) {
        const HashStats& stats = hashStats();
        std::cerr << "vmc-fleet-testseam: hash seed " << std::hex << stats.firstSeed.k0 << " "
                  << stats.firstSeed.k1 << std::dec << ", " << stats.probes << " probes, "
                  << stats.reseeds << " seeds drawn again" << std::endl;
    }
#endif
    return status;
}
