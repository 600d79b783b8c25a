// Reading one log line that holds one JSON object: nginx's access log in the
// vmc_fleet format and vmc-update's audit log. Only the members a report
// needs are kept: strings, numbers, true, false and null at the top level;
// a nested array or object is stepped over whole. Log text is outside input:
// nothing is read past the line, and a line that is not one object is
// refused as a whole, never half taken.
#pragma once
#include <string>
#include <string_view>
#include <vector>

enum class JsonKind { String, Number, True, False, Null, Nested };

struct JsonMember {
    std::string name;
    JsonKind kind = JsonKind::Null;
    // A string's bytes, escapes decoded (\u0000 to \u00FF as that byte, as the
    // audit log writes bytes outside ASCII; above that, '?'); a number's text.
    std::string value;
};

class JsonLine {
public:
    // False when the line (a CR or blanks around it allowed) is not exactly
    // one JSON object; the members read before the fault are dropped.
    bool parse(std::string_view line);
    // The first member of that name, or null.
    const JsonMember* find(std::string_view name) const;
    // A string member's bytes; null when absent or not a string.
    const std::string* text(std::string_view name) const;
    // A whole number member, or false when absent, not a number, or not an
    // integer that fits.
    bool integer(std::string_view name, long long& value) const;

private:
    // Kept from line to line, so that a long log allocates once.
    std::vector<JsonMember> members;
    size_t count = 0;
};
