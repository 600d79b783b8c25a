/*
 * Answers the console's questions through the Win32 API: whether a stream is a terminal, how large
 * its window is, and why a port would not open. It also routes Ctrl-C and Ctrl-Break to the listed
 * sessions.
 */
#include "cli/console.h"
#include "cli/stop_list.h"

#include "core/session.h"
#include "os/comport.h"

#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Older Windows SDK headers lack this constant.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

HANDLE handleOf(FILE* stream)
{
    return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// Runs on a thread of its own, which Windows starts for the event.
BOOL WINAPI onStop(DWORD event)
{
    // FALSE passes other events, such as a closed window, on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    stopListedSessions(true, true);
    // TRUE keeps the default handler from ending the process, so the runs can stop by themselves.
    return TRUE;
}

} // namespace

bool isTerminal(FILE* stream)
{
    HANDLE h = handleOf(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode))
        return false; // redirected to a file or a pipe
    // Asking also switches VT sequences on; a console that refuses the bit counts as no terminal.
    return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminalWidth(FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

int terminalHeight(FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return info.srWindow.Bottom - info.srWindow.Top + 1;
    return 24;
}

void installStopSignals() { SetConsoleCtrlHandler(onStop, TRUE); }

bool portHeldByOther(int error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

std::string portFailureReason(const std::string&, int error)
{
    // Stays empty if no message is found; the code is still appended.
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, DWORD(error),
                   0, text, sizeof text, NULL);
    std::string reason = text;
    // System messages end in a line break, which would split the sentence.
    while (!reason.empty() &&
           (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    reason += " (kod " + std::to_string(error) + ")";
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return reason + " (nie ma takiego portu; porty pokazuje vmc-update --list-ports)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return reason + " (port zajety: inny program trzyma ten port)";
    default: return reason;
    }
}
