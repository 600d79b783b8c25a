// vmc-fleet: publishes update records by identity prefix, rolls a record out
// to a share of a prefix's boards, and reports what the fleet fetched and how
// its updates ended.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

struct OptionSpec;

// The whole command line; returns the exit status (0 done, 1 refused or
// failed, 2 a bad command line).
int fleetMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// vmc-fleet's options (os/options.h), and its commands, each with the
// options it takes: the tables fleetMain reads with, which the tests hold
// the manual page and the completion to.
const std::vector<OptionSpec>& fleetOptions();
struct FleetCommandOptions {
    std::string name;                 // "publish"
    std::vector<std::string> options; // "--site", "--for", ...
};
std::vector<FleetCommandOptions> fleetCommands();
