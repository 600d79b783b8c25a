/*
 * Builds a JSON object as one growing string. The typed methods write their field's name through
 * name(), append the value and return the object, so that calls chain and fields keep the order of
 * the calls. The body starts as an opening brace and line() closes only a copy, so fields can
 * still be added after a line was taken. A name used twice is written twice.
 */
#include "record/json_writer.h"

#include <cstdio>

std::string jsonString(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(byte));
            out += escaped;
        }
    }
    return out + "\"";
}

void JsonObject::name(const char* name)
{
    // The opening brace alone is one character, so a longer body already holds a field.
    if (body.size() > 1)
        body += ',';
    body += jsonString(name);
    body += ':';
}

JsonObject& JsonObject::text(const char* field, const std::string& value)
{
    name(field);
    body += jsonString(value);
    return *this;
}

JsonObject& JsonObject::textOrNull(const char* field, const std::string& value, bool absent)
{
    if (!absent)
        return text(field, value);
    name(field);
    body += "null";
    return *this;
}

JsonObject& JsonObject::number(const char* field, long long value)
{
    name(field);
    body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::numberOrNull(const char* field, long long value, bool absent)
{
    if (!absent)
        return number(field, value);
    name(field);
    body += "null";
    return *this;
}

JsonObject& JsonObject::seconds(const char* field, double value)
{
    char text[40];
    // Negative values, even -0.0002, become 0.000, never -0.000.
    snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
    name(field);
    body += text;
    return *this;
}

JsonObject& JsonObject::boolean(const char* field, bool value)
{
    name(field);
    body += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::booleanOrNull(const char* field, bool value, bool absent)
{
    if (!absent)
        return boolean(field, value);
    name(field);
    body += "null";
    return *this;
}

JsonObject& JsonObject::texts(const char* field, const std::vector<std::string>& values)
{
    name(field);
    body += '[';
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0)
            body += ',';
        body += jsonString(values[i]);
    }
    body += ']';
    return *this;
}
