/*
 * Defines the table that main hands to readCommandWords: each entry ties an OptionCode to its
 * spelling and to whether it takes a value.
 */
#include "options.h"

namespace boardsim {

const std::vector<OptionSpec> OPTIONS = {
    HELP_SPEC,
    VERSION_SPEC,
    {VERBOSE, nullptr, 'v', false},
    {LINK, "link", 0, true},
    {IDENTITY, "identity", 0, true},
    {FLASH_OUT, "flash-out", 0, true},
    {COMMAND_LOG, "command-log", 0, true},
    {FLASH_SIZE, "flash-size", 0, true},
    {BAUD, "baud", 0, true},
    {FAULT, "fault", 0, true},
    {PAGE_ERASE, "page-erase", 0, false},
    {ONCE, "once", 0, false},
};

} // namespace boardsim
