// The little the terminal front end needs from the console it runs in.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// True when the stream (stdout or stderr) is a terminal that understands the
// VT100 cursor controls (enabled on Windows consoles that can).
bool isTerminal(FILE* stream);

// Columns of the terminal behind the stream, 80 when unknown.
int terminalWidth(FILE* stream);
// Rows of the terminal behind the stream, 24 when unknown.
int terminalHeight(FILE* stream);

struct Session;

// Ctrl-C (and, on Linux, SIGTERM, SIGHUP and SIGQUIT) asks every session's run
// to stop (Session::requestStop) instead of killing the process, so each run
// can close its port, put its settings back and say where it stopped. A
// closed output (SIGPIPE), and a lost terminal (SIGHUP) for a run that is
// programming its board, are not stops: the board matters more than the
// screen. A file-size limit (SIGXFSZ) is a failed write, not an end.
//
// The sessions are in the handlers' list from the making of a StopHandler
// to its end (or to the making of the next one); make it after the
// sessions, so that it ends first. Its end waits for a handler that is
// running, so that no handler ever reaches a session that is gone. The
// handlers stay installed, with an empty list.
class StopHandler {
public:
    StopHandler(Session* const* sessions, size_t count);
    explicit StopHandler(Session& session);
    ~StopHandler();
    StopHandler(const StopHandler&) = delete;
    StopHandler& operator=(const StopHandler&) = delete;

private:
    Session* one[1] = {};
};

// Whether the user has asked the program to stop (Ctrl-C, SIGTERM, SIGQUIT)
// since a StopHandler was first made.
bool stopAsked();

// Whether a port that would not open is held by another program: a lock
// file, exclusive mode, a lock on the device (Windows: opened by another).
bool portHeldByOther(int error);

// Why the port at `path` would not open, in plain words, from the error
// ComPort::lastError() kept, with a hint where one helps.
std::string portFailureReason(const std::string& path, int error);
