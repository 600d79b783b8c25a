// Board identities chosen to collide in the fleet report's identity map under
// a known hash seed: COUNT identities of the model PREFIX whose hashes share
// their low BITS bits, so that they all want the same place in any table of
// up to 2^BITS places. What someone who knew the seed could send.
//   fleet_collide SEED BITS COUNT PREFIX
// SEED as vmc-fleet-testseam's VMC_FLEET_HASH_SEED takes it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flat_map.h"
#include "record/hex.h"
#include "seams.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: fleet_collide SEED BITS COUNT PREFIX\n");
        return 2;
    }
    fleetSeams().hashSeedSet = true;
    fleetSeams().hashSeed = std::strtoull(argv[1], nullptr, 0);
    const HashSeed seed = hashSeed();
    const uint64_t mask = (uint64_t(1) << std::atoi(argv[2])) - 1;
    const long count = std::atol(argv[3]);
    const std::string prefix = argv[4];
    unsigned char key[59] = {};
    for (size_t i = 0; i + 1 < prefix.size() && i / 2 < 8; i += 2)
        key[i / 2] = static_cast<unsigned char>(hexDigitValue(prefix[i]) * 16 +
                                                hexDigitValue(prefix[i + 1]));
    uint64_t counter = 0;
    for (long found = 0; found < count;) {
        counter++;
        std::memcpy(key + 51, &counter, 8);
        if ((sipHash(seed, key, sizeof key) & mask) != 0)
            continue;
        found++;
        std::fputs(bytesToHex(key, sizeof key, HexCase::Upper).c_str(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
