// vmc-boardsim's options: the table its command line is read with
// (os/options.h), apart from main so that the tests can hold the manual page
// and the completion to it.
#pragma once
#include <vector>

#include "os/options.h"

namespace boardsim {

enum OptionCode {
    VERBOSE,
    LINK,
    IDENTITY,
    FLASH_OUT,
    COMMAND_LOG,
    FLASH_SIZE,
    BAUD,
    FAULT,
    PAGE_ERASE,
    ONCE,
};

extern const std::vector<OptionSpec> OPTIONS;

} // namespace boardsim
