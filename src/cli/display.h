// How the terminal front end shows a run: the status log line by line (a
// replacement of a line under way redrawn in place on a terminal, repeated
// as a new line elsewhere), the version and size, the HTTP client's
// diagnostic lines on stderr, and a progress bar while blocks are written.
#pragma once
#include "core/frontend.h"
#include "record/text.h"

#include <chrono>
#include <cstdio>
#include <string>

class TerminalFrontEnd : public FrontEnd {
public:
    // out: where status lines go (stdout; stderr when stdout carries a result).
    // quiet: nothing at all, diagnostics included.
    TerminalFrontEnd(FILE* out, bool quiet);

    void lineAdded(const char* text, LineKind kind) override;
    void lineReplaced(const char* text, LineKind kind) override;
    void recordAccepted(const char* version, long size) override;
    void progressChanged(int percent) override;
    void diagnostic(const char* text) override;
    void runEnded(UpdateOutcome outcome) override; // leaves the cursor on a fresh line

private:
    std::string printable(const char* text) const;
    void clearBar();
    void drawBar();
    void showLine(const std::string& text);

    FILE* out;
    bool terminal;
    bool quiet;
    // Diagnostics (stderr) land on the screen that shows the status lines.
    bool diagnosticsOnScreen;
    bool barShown = false;
    bool lineAddedYet = false;            // a replacement before the first line is a new line
    LineKind lastKind = LineKind::Status; // of the last appended line, as replaced since
    // The bar belongs to the block writes: it shows while the last status
    // line is the percent line, not after the last block or an unanswered one.
    bool writingBlocks = false;
    int rowsBelowLast = 0; // diagnostic rows printed under the last status line
    long imageSize = 0;
    int progress = 0;
    std::chrono::steady_clock::time_point programmingStart;
    int barStartProgress = -1;
};
