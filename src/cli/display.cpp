#include "cli/display.h"

#include "cli/console.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// The rows a text of `length` characters takes on a terminal `width`
// columns wide. A terminal that changes its width lays its lines out anew
// (tmux, VTE, Windows Terminal): counted at the width it has now, the rows
// are where the text now stands.
int rowsOf(size_t length, int width)
{
    return length == 0 ? 1 : int((length + size_t(width) - 1) / size_t(width));
}

std::string seconds(uint32_t ms) { return std::to_string((ms + 500) / 1000) + " s"; }

// The bar's row for `room` columns: the bar (30 wide at most, 10 at least),
// the percent, the bytes and the time left. Where they do not fit, the bar
// is shortened, then the bytes go, then the time left, then the bar.
std::string progressText(int percent, long size, const std::string& timeLeft, int room)
{
    char number[64];
    snprintf(number, sizeof number, "%3d%%", percent);
    const std::string percentText = number;
    snprintf(number, sizeof number, "  %ld / %ld B", size * percent / 100, size);
    const std::string bytes = number;
    const std::string left = timeLeft.empty() ? "" : "  pozostalo ok. " + timeLeft;
    for (const std::string& rest : {percentText + bytes + left, percentText + left, percentText}) {
        const int barRoom = room - int(rest.size()) - 2; // the brackets
        if (barRoom >= 10) {
            const int width = std::min(barRoom, 30);
            const int filled = percent * width / 100;
            return "[" + std::string(size_t(filled), '#') +
                   std::string(size_t(width - filled), '.') + "]" + rest;
        }
    }
    for (const std::string& rest : {percentText + left, percentText})
        if (int(rest.size()) <= room)
            return rest;
    return percentText.substr(0, size_t(std::max(room, 0)));
}

// Why a download attempt failed, in a few words.
std::string failureText(const Waiting& wait)
{
    switch (wait.lastFailure) {
    case DownloadFailure::None: break;
    case DownloadFailure::ServerNotFound: return "nieznany serwer";
    case DownloadFailure::NoConnection: return "brak polaczenia";
    case DownloadFailure::NoReply: return "niepelna odpowiedz";
    case DownloadFailure::ErrorStatus: return "blad HTTP " + std::to_string(wait.httpStatus);
    case DownloadFailure::SumMismatch: return "zla suma SUM";
    }
    return "";
}

// The wait's row: the first of its forms, longest first, that fits; the
// shortest is cut to fit.
std::string waitingText(const Waiting& wait, int room)
{
    const std::string waited = seconds(wait.waitedMs);
    const bool limited = wait.leftMs != Waiting::NO_LIMIT;
    const std::string left = seconds(wait.leftMs);
    const std::string stop = "; Ctrl-C przerywa";
    std::vector<std::string> forms;
    if (wait.what == Waiting::For::Board) {
        const std::string most = ", zostalo do " + left;
        forms = {"czekam na VMC " + waited + most + stop, "czekam " + waited + most + stop,
                 "czekam " + waited + most, "czekam " + waited};
    } else {
        const std::string why = failureText(wait);
        const std::string until = limited ? ", zostalo " + left : "";
        forms = {"proba " + std::to_string(wait.attempts) + ": " + why + "; czekam " + waited +
                     until + stop,
                 why + "; czekam " + waited + until + stop, why + "; czekam " + waited + stop,
                 why + "; czekam " + waited, why};
    }
    for (const std::string& form : forms)
        if (int(form.size()) <= room)
            return form;
    return forms.back().substr(0, size_t(std::max(room, 0)));
}

} // namespace

int TerminalFrontEnd::rowsBelowLast(int width) const
{
    int rows = 0;
    for (size_t length : diagnosticsBelow)
        rows += rowsOf(length, width);
    return rows;
}

void TerminalFrontEnd::clearFooter()
{
    if (footerShown == 0)
        return;
    // Laid out anew at a narrower width, the row may have become several.
    const int rows = rowsOf(footerShown, terminalWidth(out));
    if (rows > 1)
        fprintf(out, "\033[%dA", rows - 1);
    fputs("\r\033[J", out);
    footerShown = 0;
}

std::string TerminalFrontEnd::footerText(int room)
{
    if (footer == Footer::Waiting)
        return waitingText(wait, room);
    Progress& p = footer == Footer::Blocks ? blocks : readBack;
    if (p.percent <= 0)
        return "";
    const auto now = std::chrono::steady_clock::now();
    if (p.startPercent < 0) {
        p.startPercent = p.percent;
        p.start = now;
    }
    std::string left;
    const int done = p.percent - p.startPercent;
    if (done > 0 && p.percent < 100) {
        const double elapsed = std::chrono::duration<double>(now - p.start).count();
        left = seconds(uint32_t(elapsed / done * (100 - p.percent) * 1000));
    }
    return progressText(p.percent, imageSize, left, room);
}

// One column is kept free: a row that fills the last column wraps on some
// terminals.
void TerminalFrontEnd::drawFooter()
{
    if (!terminal || quiet || footer == Footer::None)
        return;
    const std::string text = footerText(terminalWidth(out) - 1);
    fputs(text.c_str(), out);
    footerShown = text.size();
}

// Write failures are not looked at: a closed output never stops a run.
void TerminalFrontEnd::showLine(const std::string& text)
{
    if (quiet)
        return;
    clearFooter();
    fputs(text.c_str(), out);
    fputc('\n', out);
    lastLine = text;
    diagnosticsBelow.clear();
    drawFooter();
    fflush(out);
}

TerminalFrontEnd::TerminalFrontEnd(FILE* stream, bool beQuiet)
    : out(stream), terminal(isTerminal(stream)), quiet(beQuiet),
      diagnosticsOnScreen(terminal && (out == stderr || isTerminal(stderr)))
{
}

void TerminalFrontEnd::runEnded(UpdateOutcome)
{
    footer = Footer::None;
    if (!quiet)
        clearFooter();
    fflush(out);
}

void TerminalFrontEnd::lineAdded(const char* text, LineKind kind)
{
    lineAddedYet = true;
    lastKind = kind;
    footer = Footer::None;
    showLine(printableText(text));
}

void TerminalFrontEnd::lineReplaced(const char* text, LineKind kind)
{
    const std::string shown = printableText(text);
    // A block of the last one's percent: the line says nothing new.
    if (lineAddedYet && kind == lastKind && shown == lastLine)
        return;
    // Only a line under way is drawn over: any other is one the operator has to see.
    const bool inPlace = terminal && lineAddedYet && lastKind != LineKind::Status;
    if (lineAddedYet)
        lastKind = kind;
    footer = kind == LineKind::Percent ? Footer::Blocks : Footer::None;
    if (quiet)
        return;
    if (inPlace) {
        clearFooter();
        // Back over the diagnostics below it, to the line it replaces.
        const int width = terminalWidth(out);
        fprintf(out, "\033[%dA\r\033[J", rowsOf(lastLine.size(), width) + rowsBelowLast(width));
    }
    showLine(shown);
}

void TerminalFrontEnd::recordAccepted(const char* version, long size)
{
    showLine("FW version: " + printableText(version));
    imageSize = size;
    showLine("FW size: " + std::to_string(size) + " B");
}

void TerminalFrontEnd::progressChanged(int percent) { blocks.percent = percent; }

// Told at each block read back; the row is drawn again only when its
// percent moves, as the programming's bar is.
void TerminalFrontEnd::readBackChanged(int percent)
{
    if (footer == Footer::ReadBack && percent == readBack.percent)
        return;
    readBack.percent = percent;
    showFooter(Footer::ReadBack);
}

void TerminalFrontEnd::waiting(const Waiting& now)
{
    wait = now;
    showFooter(Footer::Waiting);
}

void TerminalFrontEnd::showFooter(Footer shown)
{
    footer = shown;
    if (quiet || !terminal)
        return;
    clearFooter();
    drawFooter();
    fflush(out);
}

void TerminalFrontEnd::diagnostic(const char* text)
{
    if (quiet)
        return;
    if (diagnosticsOnScreen)
        clearFooter();
    fflush(out);
    fputs(printableText(text, true).c_str(), stderr);
    fflush(stderr);
    if (diagnosticsOnScreen) {
        diagnosticsBelow.push_back(strcspn(text, "\n"));
        drawFooter();
        fflush(out);
    }
}
