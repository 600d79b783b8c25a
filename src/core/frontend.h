// What the core asks of the program it runs in, besides the status log
// (statuslog.h): each front end defines these once.
#pragma once

void showVersion(const char* text); // the firmware version field
void showSize(const char* text);    // the firmware size field, in bytes
