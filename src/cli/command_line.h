// vmc-update's command line: what a run is asked to do, read with one
// grammar (--opt VALUE and --opt=VALUE alike), and the checks that options
// go together.
#pragma once
#include "cli/local_file.h"
#include "core/update.h"
#include "os/portlist_usb.h"

#include <string>
#include <vector>

class TrustedKeys;
struct OptionSpec;

struct CommandLine {
    std::vector<std::string> ports;   // --port, in the order given
    std::vector<UsbAdapter> adapters; // --adapter
    std::string firmwarePath;         // --file
    std::string logPath;              // --log
    LocalFileFormat fileFormat = LocalFileFormat::Auto;
    bool quiet = false;
    bool listPorts = false;
    bool allPorts = false;
    bool json = false;
    RunOptions options; // --identify, --verify, --no-report, --max-time
};

// What reading the command line came to: a run to make, or the end of the
// program with this exit code (after --help, --version or an error).
constexpr int RUN_ASKED = -1;

// Reads argv into line: --pubkey's keys are added to keys, and --server
// sets updateServer. Says on stderr what is wrong with a bad command line.
int readCommandLine(int argc, char** argv, TrustedKeys& keys, CommandLine& line);

// vmc-update's options, the table readCommandLine reads with (os/options.h);
// the tests hold the manual page and the completion to it.
const std::vector<OptionSpec>& commandLineOptions();
