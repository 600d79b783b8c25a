/*
 * Filters text in one pass into a copy never longer than the input.
 */
#include "record/text.h"

std::string printableText(std::string_view text, bool keepLineFeeds)
{
    std::string s;
    s.reserve(text.size());
    for (const char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == '\r' || (c == '\n' && !keepLineFeeds))
            continue;
        // A line feed that gets here is wanted; a tab (0x09) becomes '?'.
        s += (c >= 0x20 && c < 0x7F) || c == '\n' ? char(c) : '?';
    }
    return s;
}
