#include "cli/display.h"

#include "cli/console.h"
#include "core/bootloader.h"
#include "core/frontend.h"
#include "core/statuslog.h"
#include "core/update.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

LineList lines;
bool terminal = false;
bool quiet = false;
bool barShown = false;
bool replacingLast = false; // the last delete removed the last line
long imageSize = 0;
std::chrono::steady_clock::time_point programmingStart;
int barStartProgress = -1;

// Status texts may end in a line feed; on screen a line is one line.
std::string printable(const char* text)
{
    std::string s;
    for (const char* p = text; *p; ++p) {
        if ((unsigned char)*p >= 0x20 && *p != 0x7F)
            s += *p;
    }
    if (terminal && int(s.size()) >= terminalWidth())
        s.resize(size_t(terminalWidth() - 1));
    return s;
}

void clearBar()
{
    if (barShown)
        fputs("\r\033[K", stdout);
    barShown = false;
}

void drawBar()
{
    const int percent = progress;
    if (!terminal || currentStage != Stage::Programming || percent <= 0)
        return;
    auto now = std::chrono::steady_clock::now();
    if (barStartProgress < 0) {
        barStartProgress = percent;
        programmingStart = now;
    }
    const int width = 30;
    const int filled = percent * width / 100;
    std::string bar = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
    char text[160];
    int n = snprintf(text, sizeof text, "%s %3d%%  %ld / %ld B", bar.c_str(), percent,
                     imageSize * percent / 100, imageSize);
    const double elapsed = std::chrono::duration<double>(now - programmingStart).count();
    const int done = percent - barStartProgress;
    if (done > 0 && percent < 100 && n > 0 && size_t(n) < sizeof text)
        snprintf(text + n, sizeof text - size_t(n), "  pozostalo ok. %.0f s",
                 elapsed / done * (100 - percent));
    fputs(text, stdout);
    barShown = true;
}

void showLine(const std::string& text)
{
    if (quiet)
        return;
    clearBar();
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    drawBar();
    fflush(stdout);
}

} // namespace

void displayInit(bool isTerminal, bool beQuiet)
{
    terminal = isTerminal;
    quiet = beQuiet;
}

void displayEnd()
{
    if (barShown && !quiet)
        fputc('\n', stdout);
    barShown = false;
    fflush(stdout);
}

void listAdd(const char* text)
{
    lines.add(text);
    showLine(printable(text));
}

void listDelete(int index)
{
    replacingLast = index >= 0 && size_t(index) + 1 == lines.all().size();
    lines.remove(index);
}

void listInsert(int index, const char* text)
{
    const int at = lines.insert(index, text);
    const bool inPlace = terminal && replacingLast && at >= 0 && size_t(at) + 1 == lines.all().size();
    replacingLast = false;
    if (at < 0 || quiet)
        return;
    if (!inPlace) {
        showLine(printable(text));
        return;
    }
    clearBar();
    fputs("\033[1A\r\033[K", stdout); // back to the line it replaces
    showLine(printable(text));
}

void showVersion(const char* text) { showLine("FW version: " + printable(text)); }

void showSize(const char* text)
{
    imageSize = std::atol(text);
    showLine("FW size: " + printable(text) + " B");
}
