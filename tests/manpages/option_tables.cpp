// Prints the option tables the four programs read their command lines with,
// and vmc-fleet's commands with the options each takes, for the tests that
// hold the manual pages and the completions to them:
//   option PROGRAM NAME [LETTER]   NAME as written in full ("--port", "-o")
//   command PROGRAM COMMAND OPTION...
#include <cstdio>

#include "boardsim/options.h"
#include "cli/command_line.h"
#include "fleet.h"
#include "mkrecord.h"
#include "os/options.h"

namespace {

void printTable(const char* program, const std::vector<OptionSpec>& table)
{
    for (const OptionSpec& spec : table) {
        std::printf("option %s %s", program, optionName(spec).c_str());
        if (spec.name && spec.letter)
            std::printf(" -%c", spec.letter);
        std::printf("\n");
    }
}

} // namespace

int main()
{
    printTable("vmc-update", commandLineOptions());
    printTable("vmc-boardsim", boardsim::OPTIONS);
    printTable("vmc-mkrecord", mkrecordOptions());
    printTable("vmc-fleet", fleetOptions());
    for (const FleetCommandOptions& command : fleetCommands()) {
        std::printf("command vmc-fleet %s", command.name.c_str());
        for (const std::string& option : command.options)
            std::printf(" %s", option.c_str());
        std::printf("\n");
    }
    return 0;
}
