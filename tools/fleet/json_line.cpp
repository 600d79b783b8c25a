/*
 * Turns one line of text into a flat list of the members of a single JSON object, then answers
 * lookups by name. JsonLine::parse drives a Cursor through the text, and each member fills a slot
 * in a vector that is reused from line to line. The count, not the vector's size, says which slots
 * belong to the latest line. Any fault sets it back to 0, so a refused line answers lookups like
 * an empty object. Pointers handed out by the lookups lead into those slots, so they hold only
 * until the next parse.
 */
#include "json_line.h"

#include <cerrno>
#include <cstdlib>

#include "record/hex.h"

namespace {

// A position that only moves forward through text it does not own, so the line must outlive it.
// After a false from take or takeWord the position is unchanged; after one from string, number or
// nested it may stand midway, and the line has to be given up.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text(text) {}
    bool atEnd() const { return at >= text.size(); }
    // The end reads as '\0', just like a real NUL byte in the text, which is why callers also ask
    // atEnd.
    char peek() const { return atEnd() ? '\0' : text[at]; }
    void skipBlanks()
    {
        while (!atEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r'))
            at++;
    }
    bool take(char c)
    {
        if (peek() != c || atEnd())
            return false;
        at++;
        return true;
    }
    bool takeWord(std::string_view word)
    {
        // substr stops at the end of the text, so a word cut short, such as "tru", compares
        // unequal instead of reading past the line.
        if (text.substr(at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }

    // A string after its opening quote, decoded into out.
    bool string(std::string& out)
    {
        out.clear();
        while (!atEnd()) {
            // Plain bytes up to the next quote or escape, taken in one piece.
            size_t plain = at;
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be refused as control characters.
            while (plain < text.size() && text[plain] != '"' && text[plain] != '\\' &&
                   static_cast<unsigned char>(text[plain]) >= 0x20)
                plain++;
            out.append(text.data() + at, plain - at);
            at = plain;
            if (atEnd())
                return false;
            const unsigned char c = static_cast<unsigned char>(text[at++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            // Only a backslash gets this far, and one that ends the line has nothing to escape.
            if (atEnd())
                return false;
            const char escape = text[at++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                for (int i = 0; i < 4; i++) {
                    const int digit = hexDigitValue(static_cast<unsigned char>(peek()));
                    if (atEnd() || digit < 0)
                        return false;
                    code = code * 16 + unsigned(digit);
                    at++;
                }
                out += code <= 0xFF ? char(code) : '?';
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // A number as JSON writes one: its text, checked but not converted.
    bool number(std::string& out)
    {
        const size_t start = at;
        take('-');
        if (!digits())
            return false;
        if (take('.') && !digits())
            return false;
        if ((peek() == 'e' || peek() == 'E') && !atEnd()) {
            at++;
            // At most one sign is taken, so "1e+-3" fails at the digits.
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        out.assign(text.substr(start, at - start));
        return true;
    }

    // Steps over a nested array or object from its opening bracket, counting
    // depth without recursion, so that deep nesting costs no stack.
    bool nested()
    {
        size_t depth = 0;
        std::string scratch;
        while (!atEnd()) {
            const char c = text[at++];
            // Strings are consumed whole, so a bracket inside one does not change the depth: in
            // {"a":"]"} only the last brace closes.
            if (c == '"') {
                if (!string(scratch))
                    return false;
            } else if (c == '[' || c == '{') {
                depth++;
            } else if (c == ']' || c == '}') {
                if (depth == 0)
                    return false;
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }

private:
    bool digits()
    {
        const size_t start = at;
        while (!atEnd() && text[at] >= '0' && text[at] <= '9')
            at++;
        // False when no digit was there, which is what refuses "-", "1." and "1e".
        return at > start;
    }

    std::string_view text;
    size_t at = 0;
};

} // namespace

bool JsonLine::parse(std::string_view line)
{
    count = 0;
    Cursor in(line);
    in.skipBlanks();
    if (!in.take('{'))
        return false;
    in.skipBlanks();
    if (!in.take('}')) {
        for (;;) {
            // Grows only when this line has more members than any before it. The reference below
            // is taken after the growth, which could move the slots.
            if (count == members.size())
                members.emplace_back();
            JsonMember& member = members[count];
            in.skipBlanks();
            if (!in.take('"') || !in.string(member.name))
                return count = 0, false;
            in.skipBlanks();
            if (!in.take(':'))
                return count = 0, false;
            in.skipBlanks();
            bool ok = true;
            // A reused slot still holds an older line's value, and true, false, null and nested
            // members do not write one.
            member.value.clear();
            switch (in.peek()) {
            case '"':
                in.take('"');
                member.kind = JsonKind::String;
                ok = in.string(member.value);
                break;
            case '{':
            case '[':
                member.kind = JsonKind::Nested;
                ok = in.nested();
                break;
            case 't':
                member.kind = JsonKind::True;
                ok = in.takeWord("true");
                break;
            case 'f':
                member.kind = JsonKind::False;
                ok = in.takeWord("false");
                break;
            case 'n':
                member.kind = JsonKind::Null;
                ok = in.takeWord("null");
                break;
            // Whatever else stands here, the end of the line included, is refused by number for
            // want of digits.
            default: member.kind = JsonKind::Number; ok = in.number(member.value);
            }
            if (!ok)
                return count = 0, false;
            count++;
            in.skipBlanks();
            if (in.take('}'))
                break;
            if (!in.take(','))
                return count = 0, false;
        }
    }
    in.skipBlanks();
    if (!in.atEnd())
        return count = 0, false;
    return true;
}

const JsonMember* JsonLine::find(std::string_view name) const
{
    for (size_t i = 0; i < count; i++)
        if (members[i].name == name)
            return &members[i];
    return nullptr;
}

const std::string* JsonLine::text(std::string_view name) const
{
    const JsonMember* member = find(name);
    return member && member->kind == JsonKind::String ? &member->value : nullptr;
}

bool JsonLine::integer(std::string_view name, long long& value) const
{
    const JsonMember* member = find(name);
    // A fraction or exponent is refused even when the value is whole, so 1e3 is no integer here.
    if (!member || member->kind != JsonKind::Number ||
        member->value.find_first_of(".eE") != std::string::npos)
        return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good number. 9223372036854775808 is one too many and leaves value
    // untouched.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(member->value.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = parsed;
    return true;
}
