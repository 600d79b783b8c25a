// Several boards at once from one command: one update and one thread per
// board, one download per identity, one screen, one exit code.
#pragma once
#include "cli/audit_log.h"
#include "cli/board_result.h"
#include "cli/record_cache.h"
#include "core/update.h"
#include "os/portlist.h"

#include <functional>
#include <string>
#include <vector>

struct BenchRun {
    std::vector<SerialPortInfo> ports; // label and path of each board's port
    // --all-ports: a port on which nothing answers is no board of the run,
    // unless no port has one.
    bool allPorts = false;
    RunOptions options;                // the same for every board (the share is added per board)
    const TrustedKeys* keys = nullptr; // every board's, the program's keys
    std::string fileRecord;            // with --file: the record as the file gave it
    std::string source;                // "server HOST:PORT" or "file PATH"
    bool json = false;                 // events on stdout, people's lines on stderr
    bool quiet = false;                // no people's lines, no diagnostics
    AuditLog* log = nullptr;
    std::function<void(Update&)> prepare; // for each board's update before it runs
    std::string deviceRoot;               // where the port list looks (listSerialPorts)
};

// Runs every board to its end and returns the exit code of the most
// serious failure (moreSerious), 0 when every board ended well.
int runBench(const BenchRun& run);

// One board (the first of run.ports, or none), its status lines shown one
// by one as the run has always shown them; its identity on stdout with
// --identify, its closing line on stderr. Returns its exit code.
int runOneBoard(const BenchRun& run);

// One board's run on its port (result.port and path) to its end, as both
// kinds of run make it: downloads shared through share, and the result
// completed for the closing table, the --json result and the audit log.
UpdateOutcome runOnPort(const BenchRun& run, Update& update, BoardResult& result,
                        RecordCache::Share& share);

// Appends the board's line to the audit log, if there is one; why it was
// not written (a line of its own), empty when it was.
std::string logResult(const BenchRun& run, const BoardResult& result);
