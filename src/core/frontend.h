// What the core asks of the program it runs in, besides the status log
// (statuslog.h): each front end defines these once.
#pragma once

void showVersion(const char* text); // the firmware version field
void showSize(const char* text);    // the firmware size field, in bytes

// One diagnostic line of the HTTP client, ending in a line feed. Never a
// status line: the operator's view of the run does not depend on it.
void showDiagnostic(const char* text);
