// A front end for tests: keeps the status log as a list box would, every
// list operation in order, the version and size fields, and each new value of
// progress seen at a list operation, and the HTTP client's diagnostic lines.
#pragma once
#include "cli/line_list.h"
#include "core/statuslog.h"

#include <string>
#include <vector>

struct RecordingFrontend {
    LineList log;
    std::vector<std::string> operations; // "add TEXT", "delete N", "insert N TEXT"
    std::vector<int> progressSeen;       // distinct successive values
    std::string version, size;
    std::string diagnostics; // the HTTP client's lines, in order

    void reset();
};

extern RecordingFrontend frontend;
