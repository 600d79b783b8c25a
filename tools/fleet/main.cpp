// vmc-fleet: records for a fleet of boards, by identity prefix.
#include <iostream>

#include "fleet.h"

int main(int argc, char** argv)
{
    return fleetMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
