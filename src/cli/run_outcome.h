// What vmc-update makes of how a run ended: its exit code, the closing line
// that says it in plain words, and, for several boards at once, which
// failure is the most serious.
#pragma once
#include "core/update.h"
#include "record/outcome.h" // Exit

#include <string>

// The program's name and version, as --version prints it.
extern const char PROGRAM_VERSION[];

// The exit code of a run that ended so (its row's, OUTCOMES).
int exitCode(UpdateOutcome outcome);

// The one closing line of a run that did not succeed, with its line feed:
// what happened, in plain words, and what to do. Empty for a success.
std::string closingLine(const Update& update, UpdateOutcome outcome, const std::string& label,
                        const std::string& path, bool fromFile);

// Of two exit codes, the one a run of several boards ends with: a stop
// first (the operator ended the run), then a board that may hold a partial
// image (7), one left in its boot loader with an image that differs (9), a
// signature refused (8), a damaged image (6), a record that is not firmware
// (5), no record from the server in time (10), no board (4), a port that
// would not open (3), a usage error (2), and success (0) last.
int moreSerious(int a, int b);
