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
// screen. The sessions are set once, before the handlers are installed, and
// outlive them; the handlers only read the list.
void installStopHandler(Session* const* sessions, size_t count);
void installStopHandler(Session& session);

// Why the port at `path` would not open, in plain words, from the error
// ComPort::lastError() kept, with a hint where one helps.
std::string portFailureReason(const std::string& path, int error);
