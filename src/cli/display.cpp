#include "cli/display.h"

#include "cli/console.h"

#include <cstring>

// Status texts may end in a line feed; on screen a line is one line.
std::string TerminalFrontEnd::printable(const char* text) const
{
    std::string s = printableText(text);
    if (terminal && int(s.size()) >= terminalWidth(out))
        s.resize(size_t(terminalWidth(out) - 1));
    return s;
}

void TerminalFrontEnd::clearBar()
{
    if (barShown)
        fputs("\r\033[K", out);
    barShown = false;
}

void TerminalFrontEnd::drawBar()
{
    const int percent = progress;
    if (!terminal || percent <= 0 || !writingBlocks)
        return;
    auto now = std::chrono::steady_clock::now();
    if (barStartProgress < 0) {
        barStartProgress = percent;
        programmingStart = now;
    }
    const int width = 30;
    const int filled = percent * width / 100;
    std::string bar =
        "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
    char text[160];
    int n = snprintf(text, sizeof text, "%s %3d%%  %ld / %ld B", bar.c_str(), percent,
                     imageSize * percent / 100, imageSize);
    const double elapsed = std::chrono::duration<double>(now - programmingStart).count();
    const int done = percent - barStartProgress;
    if (done > 0 && percent < 100 && n > 0 && size_t(n) < sizeof text)
        snprintf(text + n, sizeof text - size_t(n), "  pozostalo ok. %.0f s",
                 elapsed / done * (100 - percent));
    fputs(text, out);
    barShown = true;
}

// Write failures are not looked at: a closed output never stops a run.
void TerminalFrontEnd::showLine(const std::string& text)
{
    if (quiet)
        return;
    clearBar();
    fputs(text.c_str(), out);
    fputc('\n', out);
    rowsBelowLast = 0;
    drawBar();
    fflush(out);
}

TerminalFrontEnd::TerminalFrontEnd(FILE* stream, bool beQuiet)
    : out(stream), terminal(isTerminal(stream)), quiet(beQuiet),
      diagnosticsOnScreen(terminal && (out == stderr || isTerminal(stderr)))
{
}

void TerminalFrontEnd::runEnded(UpdateOutcome)
{
    if (!quiet)
        clearBar();
    fflush(out);
}

void TerminalFrontEnd::lineAdded(const char* text, LineKind kind)
{
    lineAddedYet = true;
    lastKind = kind;
    writingBlocks = false;
    showLine(printable(text));
}

void TerminalFrontEnd::lineReplaced(const char* text, LineKind kind)
{
    // Only a line under way is drawn over: any other is one the operator has to see.
    const bool inPlace = terminal && lineAddedYet && lastKind != LineKind::Status;
    if (lineAddedYet)
        lastKind = kind;
    writingBlocks = kind == LineKind::Percent;
    if (quiet)
        return;
    if (inPlace) {
        clearBar();
        // Back over the diagnostics below it, to the line it replaces.
        fprintf(out, "\033[%dA\r\033[J", 1 + rowsBelowLast);
    }
    showLine(printable(text));
}

void TerminalFrontEnd::recordAccepted(const char* version, long size)
{
    showLine("FW version: " + printable(version));
    imageSize = size;
    showLine("FW size: " + std::to_string(size) + " B");
}

void TerminalFrontEnd::progressChanged(int percent) { progress = percent; }

void TerminalFrontEnd::diagnostic(const char* text)
{
    if (quiet)
        return;
    if (diagnosticsOnScreen)
        clearBar();
    fflush(out);
    fputs(printableText(text, true).c_str(), stderr);
    fflush(stderr);
    if (diagnosticsOnScreen) {
        const int width = terminalWidth(stderr);
        const int length = int(strcspn(text, "\n"));
        rowsBelowLast += length == 0 ? 1 : (length + width - 1) / width;
        drawBar();
        fflush(out);
    }
}
