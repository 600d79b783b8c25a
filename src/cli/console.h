// The little the terminal front end needs from the console it runs in.
#pragma once
#include <cstdio>
#include <string>

// True when the stream (stdout or stderr) is a terminal that understands the
// VT100 cursor controls (enabled on Windows consoles that can).
bool isTerminal(FILE* stream);

// Columns of the terminal behind the stream, 80 when unknown.
int terminalWidth(FILE* stream);

struct Session;

// Ctrl-C (and, on Linux, SIGTERM, SIGHUP and SIGQUIT) asks the session's run
// to stop (Session::requestStop) instead of killing the process, so the run can close the port, put
// its settings back and say where it stopped. A closed output (SIGPIPE), and a lost terminal
// (SIGHUP) once the board is being programmed, are not stops: the board matters more than the
// screen.
void installStopHandler(Session& session);

// Why the port at `path` would not open, in plain words, from the error
// ComPort::lastError() kept, with a hint where one helps.
std::string portFailureReason(const std::string& path, int error);
