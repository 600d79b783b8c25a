// The update record as the updater reads it from a raw server reply: each
// case is one reply, or two in a row, and the destinations afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/download.h"
#include "support/http_stub.h"
#include "os/http.h"
#include "record/check.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"

namespace {

// Its only type header is in mixed case, so a search for "TYPE:" finds nothing here. With H in
// front, a field also never sits at offset zero, where a found name can't be told from a missing
// one.
const std::string H = "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: text/plain\r\n\r\n";
// Reading doesn't check the digest: GOOD pairs this sum with an arbitrary image and is still read
// in full. Only the checkRecord test below needs sums that match.
const std::string SUM = "0123456789abcdef0123456789abcdef";
// SIZE counts the characters of the FILE text, not the bytes they decode to: 8 for "0A1B2C3D".
// FILE comes last and needs no carriage return, because its length comes from SIZE.
const std::string GOOD =
    H + "TYPE:FW\r\nDESC:Nowy sterownik\r\nVER:2.05\r\nSUM:" + SUM + "\r\nSIZE:8\r\nFILE:0A1B2C3D";

// A reply of exactly the bytes the buffer can hold: text, then fill.
std::string fullReply(const std::string& text, char fill)
{
    // The last byte of the buffer stays free for the terminating zero. text must not be longer
    // than HTTP_STREAM_SIZE - 1, or the unsigned subtraction wraps to a huge count.
    return text + std::string(HTTP_STREAM_SIZE - 1 - text.size(), fill);
}

// What the destinations hold after the last reply. The strings are the text up to the first zero
// byte, so image can be longer or shorter than size says; size is the SIZE value as a number, even
// when no payload was copied for it.
struct Want {
    std::string type, desc, ver, sum, image;
    int32_t size;
};

// All replies of a case go into the same Record, one after the other, and want is compared only
// after the last. This is how leftovers of an earlier attempt become visible.
struct RecordCase {
    const char* name;
    std::vector<std::string> replies;
    Want want;
};

// gtest names a failing case by this instead of dumping its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Many image values follow from pbin using the image buffer as scratch space for the SIZE text
// before the payload overwrites it. "0002" with payload "ABCD" first leaves "0002", then two
// copied characters make it "AB02". If SIZE is missing, the count is read from whatever image is
// already there: an older "0004ABCD" gives 4, so "WXYZ" is copied over it and "WXYZABCD" remains,
// while the record's own size becomes 0.
std::vector<RecordCase> cases()
{
    // 299999 is the largest SIZE that still copies; 300000 copies nothing. With FILE last, the
    // copy reaches either the end of the reply buffer or the SIZE limit, whichever comes first,
    // hence the std::min in the case that fills the buffer.
    const std::string fileAtEnd = H + "SIZE:299999\r\nFILE:";
    return {
        {"WellFormed", {GOOD}, {"FW", "Nowy sterownik", "2.05", SUM, "0A1B2C3D", 8}},
        {"NothingEverReceived", {""}, {"", "", "", "", "", 0}},
        {"FailedTransferRereadsTheOldReply",
         {GOOD, ""},
         {"FW", "Nowy sterownik", "2.05", SUM, "0A1B2C3D", 8}},

        // Where names are found
        {"NameAtOffsetZeroReadsAsAbsent",
         {"TYPE:XX\r\nTYPE:FW\r\nVER:1\r\n"},
         {"", "", "1", "", "", 0}},
        {"NameInsideALongerWordCounts",
         {H + "CHECKSUM:abc\r\nSUM:real\r\n"},
         {"", "", "", "abc", "", 0}},
        {"UpperCaseHeaderEndingInTypeIsTaken",
         {"HTTP/1.1 200 OK\r\nCONTENT-TYPE:text/plain\r\n\r\nTYPE:FW\r\n"},
         {"text/plain", "", "", "", "", 0}},
        {"BlankAfterColonIsPartOfTheValue",
         {H + "TYPE: FW\r\nSUM: abc\r\n"},
         {" FW", "", "", " abc", "", 0}},
        {"LineFeedAloneRunsOnToTheNextCarriageReturn",
         {H + "TYPE:FW\nDESC:d\nVER:1\r\n"},
         {"FW\nDESC:d\nVER:1", "d\nVER:1", "1", "", "", 0}},
        {"ValueWithoutCarriageReturnEndsWithTheReply",
         {H + "SIZE:4\r\nFILE:ABCD\r\nVER:1.2"},
         {"", "", "1.2", "", "ABCD", 4}},

        // Payload and SIZE
        {"NoSizeOnTheFirstAttemptCopiesNothing",
         {H + "TYPE:FW\r\nFILE:ABCD"},
         {"FW", "", "", "", "", 0}},
        {"NoFileCopiesFromTheSixthByte", {H + "SIZE:4\r\n"}, {"", "", "", "", "1.1 ", 4}},
        {"SizeSmallerThanPayload", {H + "SIZE:4\r\nFILE:ABCDEF"}, {"", "", "", "", "ABCD", 4}},
        {"SizeLargerThanPayloadReadsOnIntoZeroBytes",
         {H + "SIZE:8\r\nFILE:ABCD"},
         {"", "", "", "", "ABCD", 8}},
        {"SizeZeroLeavesTheScratchText", {H + "SIZE:0\r\nFILE:ABCD"}, {"", "", "", "", "0", 0}},
        {"RestOfTheScratchTextStays", {H + "SIZE:0002\r\nFILE:ABCD"}, {"", "", "", "", "AB02", 2}},
        {"SizeReadLikeStrtol", {H + "SIZE: \t+3x\r\nFILE:ABCD"}, {"", "", "", "", "ABC3x", 3}},
        {"SizeWithoutDigitsReadsZero", {H + "SIZE:abc\r\nFILE:ABCD"}, {"", "", "", "", "abc", 0}},
        {"NegativeSizeCopiesNothing", {H + "SIZE:-5\r\nFILE:ABCD"}, {"", "", "", "", "-5", -5}},
        {"Size300000CopiesNothing",
         {H + "SIZE:300000\r\nFILE:ABCD"},
         {"", "", "", "", "300000", 300000}},
        {"SizeBeyond32BitsSticksAtTheLimit",
         {H + "SIZE:99999999999\r\nFILE:ABCD"},
         {"", "", "", "", "99999999999", INT32_MAX}},
        {"NegativeSizeBeyond32Bits",
         {H + "SIZE:-99999999999\r\nFILE:ABCD"},
         {"", "", "", "", "-99999999999", INT32_MIN}},
        {"Size299999StopsAtTheEndOfTheReplyBuffer",
         {fileAtEnd + "ABCD"},
         {"", "", "", "", "ABCD", 299999}},
        {"PayloadFillingTheWholeReplyBuffer",
         {fullReply(fileAtEnd, 'A')},
         {"", "", "", "",
          std::string(std::min<size_t>(HTTP_STREAM_SIZE - 1 - fileAtEnd.size(), 299999), 'A'),
          299999}},

        // Values too long for their destination are cut to capacity-1
        {"OverlongValuesAreCut",
         {H + "TYPE:" + std::string(25, 'T') + "\r\nDESC:" + std::string(250, 'D') +
          "\r\nVER:" + std::string(40, 'V') + "\r\nSUM:" + std::string(50, 'S') + "\r\n"},
         {std::string(19, 'T'), std::string(199, 'D'), std::string(29, 'V'), std::string(39, 'S'),
          "", 0}},
        {"OverlongSizeIsCutTo99Characters",
         {H + "SIZE:" + std::string(120, '0') + "7\r\nFILE:ABCD"},
         {"", "", "", "", std::string(99, '0'), 0}},
        {"ValueRunningToTheEndOfAFullBuffer",
         {fullReply(H + "VER:9\r\nDESC:", 'x')},
         {"", std::string(199, 'x'), "9", "", "", 0}},
        {"ReplyLongerThanTheBufferIsCut",
         {H + "VER:9\r\nDESC:" + std::string(300000, 'x')},
         {"", std::string(199, 'x'), "9", "", "", 0}},

        // Two attempts: what the first leaves behind
        {"MissingFieldsKeepTheEarlierValues",
         {GOOD, H + "TYPE:XX\r\n" + std::string(200, 'z')},
         {"XX", "Nowy sterownik", "2.05", SUM, "0A1B2C3D", 0}},
        {"ShorterReplyRunsOnIntoTheOlderTail",
         {H + "TYPE:FW\r\n" + std::string(40, 'p') + "SIZE:4\r\nFILE:ABCD",
          "HTTP/1.1 200 OK\r\n\r\nFILE:WXYZ"},
         {"FW", "", "", "", "WXYZ", 4}},
        {"ShortPayloadReadsOnIntoTheOlderPayload",
         {H + "SIZE:8\r\nFILE:11223344", H + "SIZE:8\r\nFILE:5566"},
         {"", "", "", "", "55663344", 8}},
        {"ShorterPayloadKeepsTheRestOfTheOlderImage",
         {H + "SIZE:8\r\nFILE:11223344" + std::string(100, 'q'),
          H + "SIZE:4\r\nFILE:5566" + std::string(200, 'r')},
         {"", "", "", "", "55663344", 4}},
        {"MissingSizeTakesTheCountFromTheOlderImage",
         {H + "SIZE:8\r\nFILE:0004ABCD", H + "FILE:WXYZQRST" + std::string(100, 'r')},
         {"", "", "", "", "WXYZABCD", 0}},
    };
}

// The search stops at capacity, so a destination without a terminator gives a marker text that no
// case expects, instead of a read past its end.
std::string textIn(const void* buffer, size_t capacity)
{
    const char* text = static_cast<const char*>(buffer);
    const void* end = std::memchr(text, 0, capacity);
    return end ? std::string(text, static_cast<const char*>(end) - text) : "<no zero byte>";
}

// Long texts would flood the failure message: show their length and start.
std::string shown(const std::string& text)
{
    // Both sides of a comparison go through this function, so texts of more than 60 characters
    // count as equal when their length and first 40 characters agree.
    if (text.size() <= 60)
        return '"' + text + '"';
    return std::to_string(text.size()) + " bytes \"" + text.substr(0, 40) + "...\"";
}

class RecordTest : public ::testing::TestWithParam<RecordCase> {
protected:
    // Record carries its reply and image buffers inside itself, which makes it too big to put on
    // the stack lightly. gtest builds a new fixture for each case, so leftovers come only from the
    // case's own replies.
    std::unique_ptr<Record> record = std::make_unique<Record>();
};

TEST_P(RecordTest, Reads)
{
    const RecordCase& c = GetParam();
    Record& r = *record;
    int32_t size = 0;
    for (const std::string& reply : c.replies) {
        // The length is passed explicitly and the reply brings no zero byte of its own. An empty
        // reply stores nothing new, and the readRecord that follows reads the older bytes again.
        storeReply(r, reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
        size = readRecord(r);
        // Limits that hold after every attempt, whatever the reply.
        ASSERT_EQ(r.http_stream[HTTP_STREAM_SIZE - 1], 0);
        ASSERT_EQ(r.obraz[OBRAZ_SIZE - 1], 0);
    }
    const Want& w = c.want;
    EXPECT_EQ(shown(textIn(r.typ, sizeof r.typ)), shown(w.type));
    EXPECT_EQ(shown(textIn(r.info, sizeof r.info)), shown(w.desc));
    EXPECT_EQ(shown(textIn(r.wersja, sizeof r.wersja)), shown(w.ver));
    EXPECT_EQ(shown(textIn(r.sum, sizeof r.sum)), shown(w.sum));
    // Compared in full rather than through shown, which would reduce a long image to its length
    // and start. shown serves only the failure message here.
    std::string image = textIn(r.obraz, sizeof r.obraz);
    EXPECT_TRUE(image == w.image) << shown(image) << " != " << shown(w.image);
    EXPECT_EQ(size, w.size);
    // The record keeps the size unsigned, so a SIZE of -5 is stored as 4294967291 while readRecord
    // returns -5.
    EXPECT_EQ(r.xmega_image_size, uint32_t(w.size));
}

INSTANTIATE_TEST_SUITE_P(Replies, RecordTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             // gtest builds the test's name from this, so case names must be
                             // unique and made of letters, digits and underscores only.
                             return info.param.name;
                         });

// znajdzWyraz gives the offset of the first match, and 0 when there is none. A match at the very
// start therefore looks the same as a miss: "SUM:x" and "xSU" both give 0. The search is
// case-sensitive, and "aab" shows that a failed partial match doesn't skip the real one starting a
// character later.
TEST(Record, FindWord)
{
    const struct {
        const char* text;
        const char* word;
        int32_t at;
    } finds[] = {
        {"xxSUM:yySUM:", "SUM:", 2}, {"SUM:x", "SUM:", 0}, {"aab", "ab", 1},
        {"xSU", "SUM:", 0},          {"", "SUM:", 0},      {"x\rSIZE:", "SIZE:", 2},
        {"size:", "SIZE:", 0},
    };
    for (const auto& f : finds)
        EXPECT_EQ(znajdzWyraz(reinterpret_cast<const unsigned char*>(f.text),
                              reinterpret_cast<const unsigned char*>(f.word)),
                  f.at)
            << f.text << " / " << f.word;
}

// Small destinations: ppar and pbin keep to the capacities they are given.
TEST(Record, PrimitivesKeepToTheirCapacities)
{
    const unsigned char reply[] = "xTYPE:FWFWFW\r\nSIZE:4\r\nFILE:ABCDEF";
    unsigned char value[5];
    // Filled with a visible character so that the zero after "FWFW" can only come from ppar. Five
    // bytes hold four characters of the value and the terminator.
    std::memset(value, '#', sizeof value);
    ppar(reply, sizeof reply, reinterpret_cast<const unsigned char*>("TYPE:"), value, sizeof value);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), "FWFW");

    // SIZE is 4 and the buffer has 5 bytes, so the payload and its zero just fit. In the 4-byte
    // buffer below, the payload is refused and the SIZE text "4" is what remains.
    unsigned char image[5] = {};
    pbin(reply, sizeof reply, image, sizeof image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image)), "ABCD");
    unsigned char tooSmall[4] = {};
    pbin(reply, sizeof reply, tooSmall, sizeof tooSmall); // 4 bytes leave no room for the zero
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tooSmall)), "4");

    // A reply with no zero byte ends at its capacity.
    const unsigned char unterminated[] = {'x', 'V', 'E', 'R', ':', '7', '7'};
    // "VER:" starts at offset 1, so the value starts at 5 and the capacity of 7 ends it after two
    // characters.
    unsigned char ver[8] = {};
    ppar(unterminated, sizeof unterminated, reinterpret_cast<const unsigned char*>("VER:"), ver,
         sizeof ver);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ver)), "77");
}

TEST(Record, QueryAsksForTheDeviceAndReadsWhateverArrived)
{
    auto record = std::make_unique<Record>();
    // A long id shows that the request path is built whole: 14 characters of "update.php?id=" and
    // 118 of id make 132.
    const std::string id(118, 'A');
    httpStub.reply = GOOD;
    httpStub.result = 2; // even a failed transfer is read
    const std::atomic<bool> neverStopped{false};
    int32_t size = HTTP_QUERY_MD5(*record, id.c_str(), {neverStopped, {}});
    EXPECT_EQ(httpStub.path, "update.php?id=" + id);
    EXPECT_EQ(httpStub.capacity, HTTP_STREAM_SIZE);
    // The return value is the SIZE read from the reply, not the transfer's result of 2.
    EXPECT_EQ(size, 8);
    EXPECT_STREQ(record->sum, SUM.c_str());
    EXPECT_STREQ(reinterpret_cast<char*>(record->obraz), "0A1B2C3D");
}

// Two records are two values: what one reads never shows in the other.
TEST(Record, RecordsAreApart)
{
    auto first = std::make_unique<Record>(), second = std::make_unique<Record>();
    storeReply(*first, reinterpret_cast<const unsigned char*>(GOOD.data()), GOOD.size());
    EXPECT_EQ(readRecord(*first), 8);
    const std::string other = H + "TYPE:XX\r\nSIZE:2\r\nFILE:EE";
    storeReply(*second, reinterpret_cast<const unsigned char*>(other.data()), other.size());
    EXPECT_EQ(readRecord(*second), 2);
    // The first record is looked at only after the second was read, so any storage they shared
    // would show "XX" and "EE" here. The second reply has no SUM, so its empty sum also proves
    // that nothing came over from the first.
    EXPECT_STREQ(first->typ, "FW");
    EXPECT_STREQ(reinterpret_cast<char*>(first->obraz), "0A1B2C3D");
    EXPECT_STREQ(second->typ, "XX");
    EXPECT_STREQ(second->sum, "");
    EXPECT_STREQ(reinterpret_cast<char*>(second->obraz), "EE");
}

// The one check, without keys (the signature step has its own tests in
// tests/signing): the first step a record fails, in the run's order.
TEST(Record, CheckGivesTheFirstStepThatFails)
{
    // file and summed are separate so that a row can carry a digest of some other text. The digest
    // is taken over the hexadecimal characters as written, which is why the firmware row sums
    // "0A1b" with its lower-case letter.
    auto reply = [](const std::string& type, const std::string& size, const std::string& file,
                    const std::string& summed) {
        return H + "TYPE:" + type + "\r\nSUM:" + md5(summed) + "\r\nSIZE:" + size +
               "\r\nFILE:" + file;
    };
    using V = RecordVerdict;
    // The "XX" row has a matching sum and an odd-length image, so its verdict shows that TYPE is
    // checked before the image is decoded. In the row with an older tail the image buffer holds
    // "55663344", but SIZE 4 limits both digest and decoding to "5566", giving two bytes.
    const struct {
        const char* name;
        std::vector<std::string> replies; // read one after the other
        V verdict;
        std::string image = ""; // the bytes decoded, for Good
        // Room for the decoded bytes, two characters each. The last row allows 1 where "0A1B"
        // needs 2.
        size_t capacity = MAX_IMAGE_BYTES;
    } rows[] = {
        {"firmware", {reply("FW", "4", "0A1b", "0A1b")}, V::Good, "\x0A\x1B"},
        {"SIZE negative", {reply("FW", "-4", "0A1B", "0A1B")}, V::SizeOutOfRange},
        {"SIZE beyond the buffer", {reply("FW", "300000", "0A1B", "0A1B")}, V::SizeOutOfRange},
        {"sum of another text", {reply("FW", "4", "0A1B", "0A1C")}, V::SumMismatch},
        {"the sum covers SIZE characters only",
         {reply("FW", "4", "0A1B2C", "0A1B")},
         V::Good,
         "\x0A\x1B"},
        {"the sum over more than SIZE", {reply("FW", "4", "0A1B2C", "0A1B2C")}, V::SumMismatch},
        {"an older image's tail is not digested",
         {reply("FW", "8", "11223344", "11223344"), reply("FW", "4", "5566", "5566")},
         V::Good,
         "\x55\x66"},
        {"not firmware, even with a damaged image",
         {reply("XX", "3", "ABC", "ABC")},
         V::NotFirmware},
        {"FW anywhere in TYPE", {reply("NEW-FW2", "2", "7F", "7F")}, V::Good, "\x7F"},
        {"odd length", {reply("FW", "3", "ABC", "ABC")}, V::DamagedImage},
        {"empty", {reply("FW", "0", "", "")}, V::DamagedImage},
        {"not hexadecimal", {reply("FW", "4", "0A1G", "0A1G")}, V::DamagedImage},
        {"more bytes than the caller has room for",
         {reply("FW", "4", "0A1B", "0A1B")},
         V::DamagedImage,
         "",
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto record = std::make_unique<Record>();
        for (const std::string& text : row.replies) {
            storeReply(*record, reinterpret_cast<const unsigned char*>(text.data()), text.size());
            readRecord(*record);
        }
        std::vector<unsigned char> bytes(row.capacity);
        // Compared as int so that a failure prints the verdict's number.
        EXPECT_EQ(int(checkRecord(*record, TrustedKeys(), "05A1", bytes.data(), bytes.size())),
                  int(row.verdict));
        if (row.verdict == V::Good) {
            // bytes keeps its full capacity whatever was decoded, so only as many bytes as the row
            // expects are compared. The length is taken from the string's size, which would count
            // a zero byte too.
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(row.image.size())),
                      row.image);
        }
    }
}

} // namespace
