#include "text.h"

#include <algorithm>
#include <cstdio>

namespace {

// True for an empty text, so the callers test the length or emptiness themselves.
bool allOf(std::string_view text, bool (*accept)(char))
{
    return std::all_of(text.begin(), text.end(), accept);
}

bool upperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool lowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// Bytes from 0x80 up fail either way: as negative values where char is signed, as values above
// 0x7E where it is not.
bool printable(char c) { return c >= 0x20 && c < 0x7F; }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day)
{
    year -= month <= 2;
    // Division rounds toward zero, so a negative year is first moved down by 399 to land in the
    // era below.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = unsigned(year - era * 400);
    // March counts as month 0 and February as 11; adding -3 to an unsigned month wraps round to
    // the right value.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 2000-03-01 the era is 5 and dayOfEra 0: 5 * 146097 - 719468 = 11017 days.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// Takes digits only, no sign or space. A false return may leave value partly read.
bool number(std::string_view text, size_t at, size_t length, unsigned& value)
{
    if (at + length > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + unsigned(text[i] - '0');
    }
    return true;
}

} // namespace

bool isBoardIdentity(std::string_view text) { return text.size() == 118 && isUpperHex(text); }
bool isMd5Text(std::string_view text) { return text.size() == 32 && allOf(text, lowerHexDigit); }
bool isUpperHex(std::string_view text) { return !text.empty() && allOf(text, upperHexDigit); }

std::string markupText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += printable(c) ? c : '?';
        }
    }
    return out;
}

bool parseIsoTime(std::string_view text, long long& seconds)
{
    unsigned year, month, day, hour, minute, second;
    // The size test stands before the first index into text, so every fixed position up to 18
    // exists when it is read.
    if (!number(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !number(text, 5, 2, month) || text[7] != '-' || !number(text, 8, 2, day) ||
        text[10] != 'T' || !number(text, 11, 2, hour) || text[13] != ':' ||
        !number(text, 14, 2, minute) || text[16] != ':' || !number(text, 17, 2, second))
        return false;
    // Second 60 lets a leap second through; it counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    size_t at = 19;
    if (at < text.size() && text[at] == '.') // fractions of a second, dropped
        for (at++; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++) {
        }
    long long offset = 0;
    const std::string_view zone = text.substr(at);
    unsigned offsetHours, offsetMinutes;
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
               number(zone, 1, 2, offsetHours) && zone[3] == ':' &&
               number(zone, 4, 2, offsetMinutes) && offsetHours < 24 && offsetMinutes < 60) {
        // The offset is taken off the local time: 08:50:12+01:00 loses 3600 seconds and becomes
        // 07:50:12 UTC.
        offset = (zone[0] == '-' ? -1 : 1) *
                 (static_cast<long long>(offsetHours) * 3600 + offsetMinutes * 60);
    } else {
        return false;
    }
    seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second - offset;
    return true;
}

std::string formatMinute(long long seconds)
{
    // civil from days, the inverse of daysFromCivil
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // The days were rounded down, so this lies in 0 to 86399 before 1970 too: second -1 is day -1,
    // second 86399, shown as 1969-12-31 23:59.
    const long long inDay = seconds - days * 86400;
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
    // 146096 gives 145999 / 365 = 399, where without it 146000 / 365 would give 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the March before, so they get one
    // year more.
    const long long year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2);
    char out[48];
    snprintf(out, sizeof out, "%04lld-%02u-%02u %02d:%02d", year, month, day, int(inDay / 3600),
             int(inDay % 3600 / 60));
    return out;
}

std::string formatSecond(long long seconds)
{
    const long long inMinute = ((seconds % 60) + 60) % 60;
    return formatMinute(seconds) + (inMinute < 10 ? ":0" : ":") + std::to_string(inMinute);
}
