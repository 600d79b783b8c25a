// How the terminal front end shows a run: the status log line by line (a
// line that continues the last one redrawn in place on a terminal, repeated
// as a new line elsewhere), the version and size, the HTTP client's
// diagnostic lines on stderr, and a progress bar while blocks are written.
#pragma once
#include <cstdio>
#include <string>

// out: where status lines go (stdout; stderr when stdout carries a result).
// quiet: nothing at all, diagnostics included.
void displayInit(FILE* out, bool quiet);
void displayEnd(); // leaves the cursor on a fresh line

// Text from outside (a record's TYPE and VER, a diagnostic line) as the
// terminal may show it: every byte outside printable ASCII becomes '?', so
// that no escape sequence (ESC, or the one-byte CSI 0x9B) reaches the
// terminal. Line feeds stay when keepLineFeeds, carriage returns never do.
std::string printableText(const char* text, bool keepLineFeeds = false);
