// The little the terminal front end needs from the console it runs in.
#pragma once

// True when standard output is a terminal that understands the VT100 cursor
// controls (enabled on Windows consoles that can).
bool outputIsTerminal();

// Columns of the terminal, 80 when unknown.
int terminalWidth();

// Ctrl-C (and, on Linux, SIGTERM) sets stopRequested instead of killing the
// process, so the run can close the port and say where it stopped.
void installStopHandler();
