// How the terminal front end shows a run: the status log line by line (a
// line that continues the last one redrawn in place on a terminal, repeated
// as a new line elsewhere), the version and size, the HTTP client's
// diagnostic lines on stderr, and a progress bar while blocks are written.
#pragma once
#include <cstdio>

// out: where status lines go (stdout; stderr when stdout carries a result).
// quiet: nothing at all, diagnostics included.
void displayInit(FILE* out, bool quiet);
void displayEnd(); // leaves the cursor on a fresh line
