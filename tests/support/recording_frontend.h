// A front end for tests: the events as the dialog's list boxes take them,
// kept as a list box would: every list operation in order, the version and
// size fields, each new value of progress seen at a list operation, the
// diagnostic lines, the long waits told, and how the run ended.
#pragma once
#include "support/line_list.h"
#include "core/listbox_frontend.h"

#include <optional>
#include <string>
#include <vector>

struct RecordingFrontend : ListBoxFrontEnd {
    LineList log;
    std::vector<std::string> operations; // "add TEXT", "delete N", "insert N TEXT"
    std::vector<int> progressSeen;       // distinct successive values
    std::string version, size;
    std::string diagnostics;    // the diagnostic lines, in order
    std::vector<Waiting> waits; // every wait told, in order
    std::optional<UpdateOutcome> ended;

    void listAdd(int index, const char* text) override;
    void listDelete(int index) override;
    void listInsert(int index, const char* text) override;
    void showVersion(const char* text) override { version = text; }
    void showSize(const char* text) override { size = text; }
    // Each progress event; a test may act on one here.
    virtual void showProgress(int percent) { progress = percent; }
    void progressChanged(int percent) override { showProgress(percent); }
    void diagnostic(const char* text) override { diagnostics += text; }
    void waiting(const Waiting& wait) override { waits.push_back(wait); }
    void runEnded(UpdateOutcome outcome) override { ended = outcome; }

private:
    void noteProgress();
    int progress = 0;
};
