// Small rules the fleet tool shares: which texts are identities, record
// digests and prefixes, how outside text is made safe for a terminal or for
// SVG, and times as the logs write them.
#pragma once
#include <string>
#include <string_view>

#include "record/text.h" // printableText, for what a log or a record says

// A board identity as the updater sends it: 118 upper-case hexadecimal digits.
bool isBoardIdentity(std::string_view text);
// An MD5 digest as md5sum writes it: 32 lower-case hexadecimal digits.
bool isMd5Text(std::string_view text);
// Upper-case hexadecimal digits only, 1 or more.
bool isUpperHex(std::string_view text);

// For SVG or HTML text and attribute values: markup characters as entities,
// every byte outside printable ASCII as '?'.
std::string markupText(std::string_view text);

// "2026-12-14T07:50:12Z" or with an offset ("+01:00"), as the audit log and
// nginx's $time_iso8601 write times: seconds since 1970 in UTC.
bool parseIsoTime(std::string_view text, long long& seconds);
// Seconds since 1970 as "2026-12-14 07:50" (UTC).
std::string formatMinute(long long seconds);
// "2026-12-14 08:02:11".
std::string formatSecond(long long seconds);
