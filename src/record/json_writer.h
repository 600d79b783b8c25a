// One JSON object on one line, built field by field: the events of --json
// and the lines of the audit log.
#pragma once
#include <string>
#include <vector>

class JsonObject {
public:
    JsonObject& text(const char* name, const std::string& value);
    // A text that may be missing: null when absent is true.
    JsonObject& textOrNull(const char* name, const std::string& value, bool absent);
    JsonObject& number(const char* name, long long value);
    JsonObject& numberOrNull(const char* name, long long value, bool absent);
    JsonObject& seconds(const char* name, double value); // three decimals
    JsonObject& boolean(const char* name, bool value);
    JsonObject& booleanOrNull(const char* name, bool value, bool absent);
    JsonObject& texts(const char* name, const std::vector<std::string>& values);
    // The object's text, without a line end.
    std::string line() const { return body + "}"; }

private:
    void name(const char* name);
    std::string body = "{";
};

// A JSON string literal of the bytes: quotes, backslashes and every byte
// outside printable ASCII escaped (\u00XX), so that the line is plain ASCII
// whatever a record or a port name holds.
std::string jsonString(const std::string& bytes);
