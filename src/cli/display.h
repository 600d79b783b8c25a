// How the terminal front end shows a run: the status log line by line (a
// replacement of a line under way redrawn in place on a terminal, repeated
// as a new line elsewhere), the version and size, the HTTP client's
// diagnostic lines on stderr, and on a terminal one row below the last line
// that is redrawn as the run goes: a progress bar while blocks are written
// or read back, and on a long wait what is awaited, for how long, and that
// Ctrl-C stops it. That row fits any width from about 20 columns: it is
// shortened, never wrapped, and follows the terminal's width as it changes.
#pragma once
#include "core/frontend.h"
#include "record/text.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class TerminalFrontEnd : public FrontEnd {
public:
    // out: where status lines go (stdout; stderr when stdout carries a result).
    // quiet: nothing at all, diagnostics included.
    TerminalFrontEnd(FILE* out, bool quiet);

    void lineAdded(const char* text, LineKind kind) override;
    void lineReplaced(const char* text, LineKind kind) override;
    void recordAccepted(const char* version, long size) override;
    void progressChanged(int percent) override;
    void readBackChanged(int percent) override;
    void waiting(const Waiting& waiting) override;
    void diagnostic(const char* text) override;
    void runEnded(UpdateOutcome outcome) override; // leaves the cursor on a fresh line

private:
    // What the row under the last line shows.
    enum class Footer { None, Blocks, ReadBack, Waiting };
    // Percent of the image, and when the bar first showed it, for the time left.
    struct Progress {
        int percent = 0;
        int startPercent = -1;
        std::chrono::steady_clock::time_point start;
    };

    int rowsBelowLast(int width) const;
    void clearFooter();
    void drawFooter();
    void showFooter(Footer shown); // the row, now showing this
    std::string footerText(int room);
    void showLine(const std::string& text);

    FILE* out;
    bool terminal;
    bool quiet;
    // Diagnostics (stderr) land on the screen that shows the status lines.
    bool diagnosticsOnScreen;
    bool lineAddedYet = false;            // a replacement before the first line is a new line
    LineKind lastKind = LineKind::Status; // of the last appended line, as replaced since
    // The bar belongs to the block writes: it shows while the last status
    // line is the percent line, not after the last block or an unanswered
    // one; and to the read-back, while its line is the last.
    Footer footer = Footer::None;
    std::string lastLine;                 // the last status line on the screen
    std::vector<size_t> diagnosticsBelow; // lengths of the diagnostic lines under it
    size_t footerShown = 0;               // the length of the row drawn below them; 0: none
    long imageSize = 0;
    Progress blocks;
    Progress readBack;
    Waiting wait;
};
