// Text from outside (a record's TYPE and VER, a port's label, a diagnostic
// line, a log's fields) as a terminal may show it, for the front ends and the
// tools alike.
#pragma once
#include <string>
#include <string_view>

// Every byte outside printable ASCII becomes '?', so that no escape sequence
// (ESC, or the one-byte CSI 0x9B) reaches the terminal; carriage returns are
// dropped, and line feeds too unless keepLineFeeds: a status line ending in
// one is shown as one line.
std::string printableText(std::string_view text, bool keepLineFeeds = false);
