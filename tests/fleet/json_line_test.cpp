// The log line reader: what it takes from a well-formed line, and that a
// line that is not one JSON object is refused whole, whatever it holds.
#include <gtest/gtest.h>

#include "json_line.h"

TEST(JsonLine, TakesTheMembersOfOneObject)
{
    JsonLine line;
    ASSERT_TRUE(line.parse(R"( {"id":"05A\"\\\/\u0041\u00e9\u20ac","status":200,"seconds":1.5e1,)"
                           R"("nested":{"a":[1,{"b":"]"}]},"signed_by":null,"ok":true} )"
                           "\r"));
    EXPECT_EQ(*line.text("id"), "05A\"\\/A\xE9?")
        << "escapes decoded, a byte as the audit log writes it";
    long long value = 0;
    EXPECT_TRUE(line.integer("status", value));
    EXPECT_EQ(value, 200);
    EXPECT_FALSE(line.integer("seconds", value)) << "not a whole number";
    EXPECT_EQ(line.find("nested")->kind, JsonKind::Nested);
    EXPECT_EQ(line.find("signed_by")->kind, JsonKind::Null);
    EXPECT_EQ(line.text("signed_by"), nullptr);
    EXPECT_EQ(line.find("ok")->kind, JsonKind::True);
    EXPECT_EQ(line.find("missing"), nullptr);

    ASSERT_TRUE(line.parse("{\"status\":99999999999999999999999}"));
    EXPECT_FALSE(line.integer("status", value)) << "a number that does not fit";
    EXPECT_EQ(line.find("id"), nullptr) << "nothing is kept from the line before";
}

TEST(JsonLine, RefusesWhatIsNotOneObject)
{
    const std::string deep = "{\"a\":" + std::string(100000, '[') + "}";
    const char* const lines[] = {
        "",
        "not json",
        "{\"id\":\"05\"",             // cut
        "{\"id\":\"05}",              // a string never closed
        "{\"id\" \"05\"}",            // no colon
        "{\"id\":\"0\n5\"}",          // a control byte inside a string
        "{\"id\":\"\\x41\"}",         // not a JSON escape
        "{\"id\":\"\\u00G1\"}",       // not four hexadecimal digits
        "{\"id\":\"05\"} {\"id\":1}", // two objects
        "{\"id\":\"05\",}",           // a comma before the end
        "{\"n\":-}",                  // a sign without digits
        "{\"n\":1.}",                 // a point without digits
        "{\"n\":nul}",                // a word cut short
        "{\"a\":[1,2}",               // nesting closed by the other bracket, then cut
        "[1,2]",                      // not an object
    };
    JsonLine line;
    for (const char* text : lines)
        EXPECT_FALSE(line.parse(text)) << text;
    EXPECT_FALSE(line.parse(deep)) << "deep nesting never closed";
}
