// vmc-mkrecord: what it writes reads back through the updater's own record
// reader, and what it must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "mkrecord.h"
#include "record_check.h"
#include "record/bounded_read.h"
#include "record/build.h"
#include "record/firmware.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"

namespace {

namespace fs = std::filesystem;

// The empty line at the end closes the HTTP header, so whatever readBack appends starts as the
// reply's body, with its first field directly behind the header.
const std::string H = "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: text/plain\r\n\r\n";

// Two upper-case digits a byte and nothing between them, the form the FILE field holds: {0xAB,
// 0x01} gives "AB01". The tests also take the MD5 of this text, so its letter case matters.
std::string upperHex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// One Intel HEX line with its checksum.
std::string hexLine(int type, unsigned address, const std::vector<uint8_t>& data)
{
    // The line's bytes in order: data count, address high byte, address low byte, type. Only the
    // low 16 bits of the address fit; a higher one needs a type 2 or type 4 line before it.
    std::vector<uint8_t> bytes = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address),
                                  uint8_t(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = uint8_t(sum + b);
    // The checksum is the two's complement of the sum, so that all bytes of the line add up to 0
    // modulo 256. For {0xDE, 0xAD} at address 0 the sum is 02 + DE + AD = 18D, cut to 8D, and the
    // checksum is 73.
    bytes.push_back(uint8_t(-sum));
    return ":" + upperHex(bytes) + "\r\n";
}
// The end-of-file line: no data, address 0, type 1, so its sum is 01 and its checksum FF.
const std::string HEX_END = ":00000001FF\r\n";

// A folder named after the running test, removed when the object goes. Make it inside a test body,
// since the name comes from the test in progress, and make only one per test: a second would get
// the same path and wipe the first one's files.
class TempDir {
public:
    TempDir()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("vmc-mkrecord-") + test->name());
        // A run that was cut short leaves its folder behind; clearing it first keeps stale files
        // out of this run.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    // Writes the file, replacing one of the same name, and returns its full path for use as an
    // argument.
    std::string file(const std::string& name, const std::string& content) const
    {
        std::string path = (dir / name).string();
        // Binary mode keeps CR LF as written on every platform. The stream is a temporary, so the
        // file is closed, with its content written out, before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Only builds the name and creates nothing, so it serves for files a run should write and for
    // files that must be missing. An empty name gives the folder itself.
    std::string path(const std::string& name) const { return (dir / name).string(); }

private:
    fs::path dir;
};

// A file that cannot be opened gives an empty text and no error, so a comparison with the expected
// content is what shows a missing file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RunResult {
    int status;
    std::string out, err;
};
// Calls the tool's main function in this process with string streams for its two outputs. The
// arguments leave out the program name.
RunResult mkrecord(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    int status = mkrecordMain(args, out, err);
    return {status, out.str(), err.str()};
}

// Reads a record body the way the updater does, behind an HTTP header.
std::unique_ptr<Record> readBack(const std::string& body, int32_t& size)
{
    // The record holds the whole image text, up to 299998 characters for the largest image, so it
    // is kept on the heap rather than the stack.
    auto record = std::make_unique<Record>();
    std::string reply = H + body;
    storeReply(*record, reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    // The size is what readRecord returned; the caller compares it with the length of the image
    // text.
    size = readRecord(*record);
    return record;
}

TEST(Mkrecord, RecordReadsBackToTheSameImage)
{
    std::vector<uint8_t> big(120000);
    // The i / 251 term keeps the 256-byte blocks from being alike: byte 0 is 0, but byte 256 is
    // 1792 + 1, cut to 1. A block lost or read twice therefore changes the image.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(i * 7 + i / 251);
    // The small images hold zero, CR, LF and FF, bytes that would upset a text format if they went
    // in raw; the large one gives 240000 hexadecimal characters.
    for (const auto& bytes :
         {std::vector<uint8_t>{0x00}, std::vector<uint8_t>{0x0D, 0x0A, 0x00, 0xFF}, big}) {
        RecordFields fields;
        fields.desc = "Sterownik VMC";
        fields.ver = "3.14";
        std::string body, error;
        ASSERT_TRUE(buildRecord(fields, bytes, body, error)) << error;

        int32_t size = 0;
        auto record = readBack(body, size);
        // Read up to the first zero byte, so this also needs the reader to end the image text with
        // one.
        const std::string image = reinterpret_cast<const char*>(record->obraz);
        // Compared inside EXPECT_TRUE so that a failure prints the byte count and not two texts of
        // up to 240000 characters.
        EXPECT_TRUE(image == upperHex(bytes)) << bytes.size() << " bytes";
        EXPECT_EQ(record->sum, md5(image));
        // The size counts hexadecimal characters, two for each byte of the image.
        EXPECT_EQ(size, int32_t(2 * bytes.size()));
        EXPECT_STREQ(record->typ, "FW");
        EXPECT_STREQ(record->info, "Sterownik VMC");
        EXPECT_STREQ(record->wersja, "3.14");
    }
}

TEST(Mkrecord, WritesTheRecordLineByLine)
{
    RecordFields fields;
    fields.type = "FW-X";
    fields.ver = "1";
    std::string body, error;
    ASSERT_TRUE(buildRecord(fields, {0xAB, 0x01}, body, error));
    // Pins the exact layout: the order of the fields, CR LF between them, an empty DESC still
    // written, SIZE:4 for two bytes, and no line end after the image text.
    EXPECT_EQ(body,
              "TYPE:FW-X\r\nDESC:\r\nVER:1\r\nSUM:" + md5("AB01") + "\r\nSIZE:4\r\nFILE:AB01");
}

TEST(Mkrecord, IntelHexFromAddressZeroWithGapsFilled)
{
    // 02 and 04 move the base; 03 and 05 (start addresses) are skipped.
    std::string hex = hexLine(0, 0x0002, {0x11, 0x22}) + hexLine(3, 0, {0, 0, 0, 0}) +
                      hexLine(2, 0, {0x00, 0x10}) + hexLine(0, 0x0000, {0x33}) + // 0x100
                      hexLine(4, 0, {0x00, 0x01}) + hexLine(0, 0x0001, {0x44}) + // 0x10001
                      hexLine(5, 0, {0, 0, 0, 0}) + HEX_END + "\r\n";
    // Type 2 moves the base to its value times 16, 0x0010 to 0x100; type 4 gives the upper 16
    // bits, 0x0001 to 0x10000. The blank line after the end record must be accepted.
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(parseIntelHex(hex, image, error)) << error;
    // The highest byte written is at 0x10001, so the image has one byte more than that. Addresses
    // no line covers read as 0xFF, both before the first data and between the pieces.
    ASSERT_EQ(image.size(), 0x10002u);
    EXPECT_EQ(image[0], 0xFF);
    EXPECT_EQ(image[1], 0xFF);
    EXPECT_EQ(image[2], 0x11);
    EXPECT_EQ(image[3], 0x22);
    EXPECT_EQ(image[0x100], 0x33);
    EXPECT_EQ(image[0x10000], 0xFF);
    EXPECT_EQ(image[0x10001], 0x44);

    // Lower-case digits and LF-only lines are fine too.
    std::string lower = ":0100000011ee\n:00000001ff\n";
    ASSERT_TRUE(parseIntelHex(lower, image, error)) << error;
    // The same vector held 0x10002 bytes before this call, so the result must replace its content
    // and not add to it.
    EXPECT_EQ(image, std::vector<uint8_t>{0x11});
}

TEST(Mkrecord, BrokenIntelHexIsRefused)
{
    std::string good = hexLine(0, 0, {1, 2, 3});
    std::string badSum = good;
    // The line ends in CR LF, so the third character from the end is the last checksum digit. It
    // turns into '0', or into '1' if it was '0' already, so the checksum is wrong whatever the
    // data.
    badSum[badSum.size() - 3] = badSum[badSum.size() - 3] == '0' ? '1' : '0';
    // Each text should break one rule, and the message piece shows that this rule refused it. The
    // count row carries ED, right for its bytes, so that the length is to blame and not the
    // checksum. The row beyond the limit writes at 0x20000 + 0x4A00 = 150016, while the last
    // address allowed is 149998.
    const struct {
        const char* why;
        std::string hex;
        const char* message;
    } bad[] = {
        {"checksum", badSum + HEX_END, "checksum"},
        {"no end record", good, "end-of-file"},
        {"not hexadecimal", ":01000000XXFF\r\n" + HEX_END, "not a hexadecimal"},
        {"odd digit count", ":0100000011E\r\n" + HEX_END, "not a hexadecimal"},
        {"count does not match", ":0200000011ED\r\n" + HEX_END, "length"},
        {"line without colon", good + "0100000011EE\r\n" + HEX_END, "':'"},
        {"unknown record type", hexLine(6, 0, {}) + HEX_END, "unsupported"},
        {"address record of wrong size", hexLine(4, 0, {1}) + HEX_END, "2 bytes"},
        {"end record with data", hexLine(1, 0, {1}), "end-of-file record with data"},
        {"beyond the image limit", hexLine(4, 0, {0, 2}) + hexLine(0, 0x4A00, {1}) + HEX_END,
         "larger than 149999"},
        {"conflicting data", hexLine(0, 0, {1, 2}) + hexLine(0, 1, {3}) + HEX_END, "conflicting"},
        {"data after the end record", good + HEX_END + "garbage\r\n",
         "after the end-of-file record"},
        {"text after a DOS end-of-file byte", good + HEX_END + "\x1A" + good,
         "after the DOS end-of-file"},
    };
    for (const auto& b : bad) {
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_FALSE(parseIntelHex(b.hex, image, error)) << b.why;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.why << ": " << error;
    }
}

TEST(Mkrecord, CommandLineWritesTheFile)
{
    TempDir dir;
    std::string firmware = dir.file("fw.hex", hexLine(0, 0, {0xDE, 0xAD}) + HEX_END);
    std::string out = dir.path("record.txt");
    RunResult run = mkrecord({"--ver", "2.0", "--desc=Nowa wersja", "-o", out, firmware});
    ASSERT_EQ(run.status, 0) << run.err;
    // With -o the record goes to the file alone, and a good run prints nothing.
    EXPECT_EQ(run.out, "");
    // SUM is the MD5 of the hexadecimal text "DEAD", not of the two bytes it stands for.
    EXPECT_EQ(readFile(out), "TYPE:FW\r\nDESC:Nowa wersja\r\nVER:2.0\r\nSUM:" + md5("DEAD") +
                                 "\r\nSIZE:4\r\nFILE:DEAD");

    // Raw binary, even one that starts with ':', and standard output.
    std::string raw = dir.file("fw.bin", std::string(":\x01\x02", 3));
    // No -o here, so the record comes out on standard output. The three bytes give SIZE:6, and the
    // leading ':' is stored as 3A rather than taken for the start of an Intel HEX line.
    run = mkrecord({raw});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("SIZE:6\r\nFILE:3A0102"), std::string::npos) << run.out;
    EXPECT_NE(mkrecord({"--help"}).out.find("address 0"), std::string::npos);
    run = mkrecord({"--version"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 can match only at the start, so this asks that the output begins with
    // the program name.
    EXPECT_EQ(run.out.rfind("vmc-mkrecord ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(" (commit "), std::string::npos) << run.out;
}

// The one option grammar: an option's value after "=" or as the next word,
// operands anywhere, and every word after "--" an operand.
TEST(Mkrecord, EachSpellingOfACommandLineMakesTheSameRecord)
{
    TempDir dir;
    const std::string firmware = dir.file("fw.bin", "\x01\x02");
    const std::string dashed = dir.file("-fw.bin", "\x01\x02");
    // Both files hold the same two bytes, so the records can differ only if an option was read
    // differently. The value a=b has an "=" of its own: "--desc=a=b" must be split at the first
    // one only.
    const std::vector<std::vector<std::string>> spellings = {
        {"--ver", "2.0", "--desc", "a=b", "--format", "bin", firmware},
        {"--ver=2.0", "--desc=a=b", "--format=bin", firmware},
        {firmware, "--ver", "2.0", "--desc=a=b", "--format", "bin"},
        {"--ver", "2.0", "--desc", "a=b", "--format", "bin", "--", dashed},
    };
    const RunResult first = mkrecord(spellings[0]);
    ASSERT_EQ(first.status, 0) << first.err;
    // The values are checked once by themselves; comparing the runs with each other would also
    // pass if all of them lost the same option.
    EXPECT_NE(first.out.find("DESC:a=b\r\nVER:2.0\r\n"), std::string::npos) << first.out;
    for (const auto& args : spellings) {
        const RunResult run = mkrecord(args);
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out, first.out) << args[0];
    }
}

TEST(Mkrecord, BadInputIsRefusedAndTheOldRecordKept)
{
    TempDir dir;
    const std::string signKey = std::string(VMC_SIGNING_DIR) + "/keys/a.key.pem";
    std::string firmware = dir.file("fw.bin", "\x01\x02");
    // Content that no run writes, so finding it afterwards shows that a refused run left the
    // output alone.
    std::string out = dir.file("record.txt", "old record");
    // The length rows go one past the limit: 20 characters for a type of 19, 30 for a version of
    // 29, 200 for a description of 199, 150000 bytes for an image of 149999. A field name inside a
    // value is refused, as a reader could take it for the field. The "\n" ending some messages
    // proves that the option is named without its "=value".
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"--desc", "line\rbreak", firmware}, "carriage return"},
        {{"--desc", "line\nbreak", firmware}, "line feed"},
        {{"--type", "FW TYPE:X", firmware}, "\"TYPE:\""},
        {{"--desc", "see DESC: here", firmware}, "\"DESC:\""},
        {{"--desc", "VER:", firmware}, "\"VER:\""},
        {{"--ver", "1 SUM:", firmware}, "\"SUM:\""},
        {{"--desc", "SIZE:1", firmware}, "\"SIZE:\""},
        {{"--ver", "FILE:", firmware}, "\"FILE:\""},
        {{"--desc", "see SIG:00", firmware}, "\"SIG:\""},
        {{"--type", std::string(20, 'F'), firmware}, "longer than 19"},
        {{"--ver", std::string(30, '1'), firmware}, "longer than 29"},
        {{"--desc", std::string(200, 'd'), firmware}, "longer than 199"},
        {{dir.file("empty.bin", "")}, "empty"},
        {{dir.file("big.bin", std::string(150000, 'x'))}, "more than the 149999"},
        {{dir.file("bad.hex", ":0100000011EF\r\n:00000001FF\r\n")}, "broken Intel HEX"},
        {{dir.path("missing.bin")}, "cannot open"},
        {{}, "no FIRMWARE"},
        {{firmware, firmware}, "only one"},
        {{"--colour", firmware}, "unknown option"},
        {{"--colour=red", firmware}, "unknown option --colour\n"},
        {{"--for-any-board=yes", firmware}, "unknown option --for-any-board\n"},
        {{firmware, "--ver"}, "needs a value"},
        {{"--type", "FW", firmware, "--desc"}, "--desc needs a value"},
        {{firmware, "--", "--ver"}, "only one"},
        // A signature names its boards, and only a signature can.
        {{"--sign", signKey, firmware}, "--for PREFIX"},
        {{"--for", "0512", firmware}, "go with --sign"},
        {{"--for-any-board", firmware}, "go with --sign"},
        {{"--sign", signKey, "--for", "05", "--for-any-board", firmware}, "without --for"},
        // Every identity starts with 05: that prefix is every board, asked for by name.
        {{"--sign", signKey, "--for", "05", firmware}, "give the longer prefix of a board model"},
        {{"--sign", signKey, "--for", "0512", "--for", "05", firmware}, "--for-any-board"},
        {{"--sign", signKey, "--for", "0", firmware}, "names every board"},
        {{"--sign", signKey, "--for", "5", firmware}, "2 to 118 hexadecimal"},
        {{"--sign", signKey, "--for", "05G1", firmware}, "2 to 118 hexadecimal"},
        {{"--sign", signKey, "--for", std::string(120, '0'), firmware}, "2 to 118 hexadecimal"},
        {{"--desc", "see FOR:*", firmware}, "\"FOR:\""},
    };
    for (const auto& b : bad) {
        std::vector<std::string> args = b.args;
        // The output option goes in front because the end of some rows matters: an option that
        // lacks its value must stay the last word, and after "--" even "-o" would be an operand.
        args.insert(args.begin(), {"-o", out});
        RunResult run = mkrecord(args);
        EXPECT_NE(run.status, 0) << b.message;
        EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
        EXPECT_EQ(readFile(out), "old record") << b.message;
    }
}

// The largest image goes through the updater's reply buffer whole.
TEST(Mkrecord, LargestImageReadsBackWhole)
{
    // The largest image allowed, which becomes 2 * 149999 = 299998 characters in the record.
    std::vector<uint8_t> image(MAX_FIRMWARE_BYTES);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    std::string body, error;
    ASSERT_TRUE(buildRecord(RecordFields(), image, body, error)) << error;
    // The header takes room in the reply too, so the buffer must hold it as well as the largest
    // body; a buffer sized for the body alone would cut the image's end.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    auto record = std::make_unique<Record>();
    storeReply(*record, reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    EXPECT_EQ(readRecord(*record), int32_t(2 * MAX_FIRMWARE_BYTES));
    const std::string text(reinterpret_cast<const char*>(record->obraz));
    // The length is checked before the sum so that a cut image shows how much of it arrived.
    EXPECT_EQ(text.size(), 2 * MAX_FIRMWARE_BYTES);
    EXPECT_EQ(md5(text), record->sum);
}

// --check reads a record as the updater does and says what holds.
TEST(Mkrecord, CheckSaysWhetherTheRecordWouldBeFlashed)
{
    TempDir dir;
    const std::string keys = std::string(VMC_SIGNING_DIR) + "/keys/trusted.pem";
    const std::string signedRecord = readFile(std::string(VMC_SIGNING_DIR) + "/records/a.txt");
    std::string good, error;
    ASSERT_TRUE(buildRecord(RecordFields(), {0x12, 0x34}, good, error)) << error;
    const std::string oldSigned = readFile(std::string(VMC_SIGNING_DIR) + "/records/v1.txt");
    // Four digits of a row's own and these 114 make 118, the 59 bytes of a whole identity.
    const std::string rest(114, '3');
    // Gives a copy of the good record with the first occurrence of one text replaced. The text
    // must be in the record: otherwise find gives npos and replace throws.
    auto changed = [&good](const std::string& from, const std::string& to) {
        std::string body = good;
        body.replace(body.find(from), from.size(), to);
        return body;
    };
    std::string lfOnly = good;
    for (size_t cr; (cr = lfOnly.find('\r')) != std::string::npos;)
        lfOnly.erase(cr, 1);
    // Each row has the exit status and a piece of the output that must name the reason. The
    // identity "05a1..." is in lower case and must still match the prefix 05A1. The wrong-sum row
    // changes the image and leaves SUM as it was, so the record stays well formed and only the sum
    // fails.
    const struct {
        const char* name;
        std::string body;
        bool withKey;
        int status;
        const char* says;
        // Rows that name no board leave this empty and run without --id.
        std::string identity = "";
    } rows[] = {
        {"well formed, sum matches, no key", good, false, 0, "signature: not checked"},
        {"signed, with the key", signedRecord, true, 0, "signature: valid"},
        {"signed, the boards shown", signedRecord, true, 0, "FOR: 05A1,050001"},
        {"signed, its board named", signedRecord, true, 0, "board 05A1", "05a1" + rest},
        {"signed, another board", signedRecord, true, 1, "not named by FOR", "05A2" + rest},
        {"signed in the old format, with the key", oldSigned, true, 1,
         "signature: missing or not valid"},
        {"unsigned, no boards", good, false, 0, "FOR: none"},
        {"FOR a model", changed("FILE:", "FOR:0512\r\nFILE:"), false, 0, "FOR: 0512\n"},
        {"FOR 05: every board", changed("FILE:", "FOR:0512,05\r\nFILE:"), false, 0,
         "FOR: 0512,05 (every board)\n"},
        {"FOR *: every board", changed("FILE:", "FOR:*\r\nFILE:"), false, 0,
         "FOR: * (every board)\n"},
        {"lines ended by LF alone", lfOnly, false, 1, "LF alone"},
        {"field name in lower case", changed("TYPE:", "type:"), false, 1,
         "\"type:\" is not upper case"},
        {"unsigned, with the key", good, true, 1, "signature: missing or not valid"},
        {"unsigned, not firmware, with the key", changed("TYPE:FW", "TYPE:NONE"), true, 0,
         "signature: not needed"},
        {"wrong sum", changed("FILE:1234", "FILE:1235"), false, 1, "sum: does not match"},
        {"no FILE field", changed("FILE:", "BODY:"), false, 1, "well formed: no, no FILE: field"},
        {"SIZE too large", changed("SIZE:4", "SIZE:300000"), false, 1, "outside 0..299999"},
        {"image text shorter than SIZE", changed("SIZE:4", "SIZE:6"), false, 1,
         "shorter than SIZE"},
        {"image text not hexadecimal", changed("FILE:1234", "FILE:12G4"), false, 1,
         "not pairs of hexadecimal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--check", dir.file("record.txt", row.body)};
        if (row.withKey)
            args.insert(args.end(), {"--pubkey", keys});
        if (!row.identity.empty())
            args.insert(args.end(), {"--id", row.identity});
        RunResult run = mkrecord(args);
        EXPECT_EQ(run.status, row.status) << run.out << run.err;
        EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
    }
}

// The check as a value: what vmc-mkrecord --check prints and vmc-fleet
// publish asks, from a record file read as the updater reads a reply.
TEST(Mkrecord, CheckIsAValueOfTheRecordFileAsTheUpdaterReadsIt)
{
    TempDir dir;
    std::string good, error;
    ASSERT_TRUE(buildRecord(RecordFields(), {0x12, 0x34}, good, error)) << error;
    std::string badSum = good;
    // Changes the last digit of the image text but not SUM; the length stays 4, so SIZE still
    // holds.
    badSum.replace(badSum.find("FILE:1234"), 9, "FILE:1235");
    RecordFile file = readRecordFile(dir.file("good.txt", good));
    // The enum values are compared as int so that a failure prints plain numbers.
    ASSERT_EQ(int(file.read), int(BoundedRead::Ok));
    EXPECT_EQ(file.body, good);
    // Without keys and without a board identity the signature counts as not checked, and the
    // record can still pass on its form and its sum.
    RecordCheck check = checkRecordFile(file, nullptr, "");
    EXPECT_TRUE(check.passes && check.sumMatches && check.problem.empty());
    EXPECT_EQ(check.type, "FW");
    EXPECT_EQ(check.size, 4);
    EXPECT_EQ(int(check.signature), int(RecordCheck::Signature::NotChecked));
    file = readRecordFile(dir.file("bad.txt", badSum));
    check = checkRecordFile(file, nullptr, "");
    // Asks for both to be false: the sum does not match, and that alone makes the record fail.
    EXPECT_FALSE(check.passes || check.sumMatches);
    std::ostringstream printed;
    printRecordCheck(check, printed);
    // The command and the value must say the same about the same file, so the two cannot drift
    // apart.
    EXPECT_EQ(printed.str(), mkrecord({"--check", dir.path("bad.txt")}).out);

    // A field at the very start of the file is read, behind the server's
    // header; a file of the one limit is read whole, to its last byte, and
    // one byte more is refused.
    const std::string start = "VER:1.0\r\nDESC:";
    // VER stands first and TYPE last, with the filling in DESC between them. The fixed parts take
    // 14 and 11 bytes, so DESC gets MAX_RECORD_FILE - 25 characters and the file is exactly at the
    // limit.
    const std::string end = "\r\nTYPE:LAST";
    const std::string largest =
        start + std::string(MAX_RECORD_FILE - start.size() - end.size(), 'x') + end;
    file = readRecordFile(dir.file("largest.txt", largest));
    ASSERT_EQ(int(file.read), int(BoundedRead::Ok));
    EXPECT_STREQ(file.record->wersja, "1.0");
    // The last four bytes of the file: a read that stopped one byte early would give "LAS". DESC
    // is far longer than its field, and that must not keep TYPE from being found.
    EXPECT_STREQ(file.record->typ, "LAST");
    EXPECT_EQ(int(readRecordFile(dir.file("larger.txt", largest + "x")).read),
              int(BoundedRead::TooLarge));
    EXPECT_EQ(int(readRecordFile(dir.path("missing.txt")).read), int(BoundedRead::NotOpened));
}

// Every small file (records, keys, images) is read through one bound: a
// file of exactly the limit is whole, one byte more is too large and gives
// the limit and one byte, never more.
TEST(Mkrecord, BoundedReadStopsOneBytePastTheLimit)
{
    TempDir dir;
    const std::string path = dir.file("seven.bin", "1234567");
    // The file has 7 bytes. Limit 7 takes it whole; limit 6 gives all 7 as well, but as too large,
    // for the extra byte is what tells a file at the limit from a longer one. Limit 3 gives 4
    // bytes and limit 0 gives one.
    const struct {
        size_t limit;
        BoundedRead result;
        const char* content;
    } rows[] = {{7, BoundedRead::Ok, "1234567"},
                {6, BoundedRead::TooLarge, "1234567"},
                {3, BoundedRead::TooLarge, "1234"},
                {0, BoundedRead::TooLarge, "1"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
        // Starts with old text so that a read which adds to the string, or leaves it alone, shows.
        std::string content = "old", reason;
        EXPECT_EQ(int(readBoundedFile(path, row.limit, content, reason)), int(row.result));
        EXPECT_EQ(content, row.content);
    }
    std::string content, reason;
    EXPECT_EQ(int(readBoundedFile(dir.path("missing"), 10, content, reason)),
              int(BoundedRead::NotOpened));
    EXPECT_FALSE(reason.empty());
    // The empty name makes this the folder itself, which has a result of its own, apart from a
    // file that cannot be opened.
    EXPECT_EQ(int(readBoundedFile(dir.path(""), 10, content, reason)), int(BoundedRead::Directory));
}

#ifndef _WIN32
// What a folder holds: each name with its kind and content (a file's bytes,
// a link's target), so that a run can be shown to have changed nothing else.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Looks at the entry itself without following links, so a link is recorded as a link, and
        // one that leads nowhere is no error.
        const auto status = fs::symlink_status(entry.path());
        // The order matters: is_regular_file on the path would follow a link, so links are sorted
        // out first. Large files are recorded by size, which saves reading the 100 MB one, and
        // pipes and devices only by type, since opening a pipe with no writer would block.
        if (fs::is_symlink(status))
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(status) && fs::file_size(entry.path()) > 65536)
            entries[name] = "file of " + std::to_string(fs::file_size(entry.path())) + " bytes";
        else if (fs::is_regular_file(status))
            entries[name] = "file " + readFile(entry.path().string());
        else if (fs::is_directory(status))
            entries[name] = "directory of " +
                            std::to_string(std::distance(fs::directory_iterator(entry.path()), {}));
        else
            entries[name] = "node " + std::to_string(int(status.type()));
    }
    return entries;
}

// Each mistake a publisher can make with the files: the message shown, and
// the folder afterwards as it was, but for the one file a good run writes.
TEST(Mkrecord, FilesOnDiskAreNeverDestroyedOrMisread)
{
    // One line, ":04000000DEADBEEFC4", and the end record; most of the fixture's input files are
    // variations of it.
    const std::string hex = hexLine(0, 0, {0xDE, 0xAD, 0xBE, 0xEF}) + HEX_END;
    const struct {
        const char* name;
        std::vector<std::string> args; // run in the fixture folder
        const char* message;           // in the error output; "" for a good run
        const char* written;           // the file a good run writes
        const char* payload;           // its FILE: payload
    } rows[] = {
        // Outputs
        {"output is a pipe", {"-o", "fifo", "good.hex"}, "not a regular file", "", ""},
        {"output is a device node", {"-o", "chardev", "good.hex"}, "not a regular file", "", ""},
        {"output is an empty directory",
         {"-o", "emptydir", "good.hex"},
         "not a regular file",
         "",
         ""},
        {"output links to a directory",
         {"-o", "link-to-dir", "good.hex"},
         "not a regular file",
         "",
         ""},
        {"output is a dangling link", {"-o", "dangling", "good.hex"}, "link to nothing", "", ""},
        {"output links to a file: written through",
         {"-o", "link-to-victim", "good.hex"},
         "",
         "victim.txt",
         "DEADBEEF"},
        {"link planted at the old temporary name",
         {"-o", "record.txt", "good.hex"},
         "",
         "record.txt",
         "DEADBEEF"},
        // Inputs
        {"HEX with a byte-order mark, not named .hex",
         {"-o", "record.txt", "bom.txt"},
         "",
         "record.txt",
         "DEADBEEF"},
        {"HEX ended by a DOS end-of-file byte",
         {"-o", "record.txt", "dosend.dat"},
         "",
         "record.txt",
         "DEADBEEF"},
        {"HEX with a comment line", {"-o", "record.txt", "comment.txt"}, "comment lines", "", ""},
        {"two HEX files joined",
         {"-o", "record.txt", "joined.hex"},
         "after the end-of-file record",
         "",
         ""},
        {"HEX text that does not parse, named .bin",
         {"-o", "record.txt", "badsum.bin"},
         "broken Intel HEX",
         "",
         ""},
        {"text that is not HEX",
         {"-o", "record.txt", "notes.txt"},
         "is text but not Intel HEX",
         "",
         ""},
        {"a directory as firmware", {"-o", "record.txt", "emptydir"}, "is a directory", "", ""},
        {"UTF-16 HEX with a byte-order mark",
         {"-o", "record.txt", "utf16.hex"},
         "save it as ASCII",
         "",
         ""},
        {"UTF-16 HEX without one", {"-o", "record.txt", "utf16le.txt"}, "save it as ASCII", "", ""},
        {"an ELF file", {"-o", "record.txt", "fw.elf"}, "objcopy -O ihex", "", ""},
        {"raw bytes not named .bin", {"-o", "record.txt", "fw.img"}, "--format bin", "", ""},
        {"a device that never ends",
         {"-o", "record.txt", "/dev/zero"},
         "more than the 149999",
         "",
         ""},
        {"a 100 MB file", {"-o", "record.txt", "big.bin"}, "more than the 149999", "", ""},
        {"--format bin takes HEX text as it is",
         {"--format", "bin", "-o", "record.txt", "bom.txt"},
         "",
         "record.txt",
         ""},
        {"--format hex on a binary",
         {"--format", "hex", "-o", "record.txt", "fw.bin"},
         "broken Intel HEX",
         "",
         ""},
        {"--format of another kind",
         {"--format", "elf", "-o", "record.txt", "fw.bin"},
         "hex or bin",
         "",
         ""},
    };
    TempDir temp;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index names its folder, so each row starts from a new fixture and nothing
        // written by one row reaches the next.
        const fs::path dir = fs::path(temp.path(std::to_string(&row - rows)));
        fs::create_directories(dir / "emptydir");
        auto file = [&dir](const std::string& name, const std::string& content) {
            std::ofstream(dir / name, std::ios::binary) << content;
        };
        file("record.txt", "old record");
        file("victim.txt", "victim");
        file("good.hex", hex);
        file("bom.txt", "\xEF\xBB\xBF" + hex);
        file("dosend.dat", hex + "\x1A");
        file("comment.txt", "; built for board 3\r\n" + hex);
        file("joined.hex", hex + hex);
        // Characters 9 and 10 are the first data byte: DE becomes 00 while the checksum C4 stays,
        // so the line has the right form but a wrong sum.
        file("badsum.bin", hex.substr(0, 9) + "00" + hex.substr(11));
        file("notes.txt", "release notes\r\n");
        file("fw.bin", "\x0C\x94\x00\x01");
        file("fw.img", "\x0C\x94\x00\x01");
        // The literal is split because the E of ELF is a hexadecimal digit and would become part
        // of the \x7F escape. The length 9 is given so that the two zero bytes at the end are
        // kept.
        file("fw.elf", std::string("\x7F"
                                   "ELF\x01\x01\x01\0\0",
                                   9));
        std::string utf16le;
        // Puts a zero after each ASCII character, which is how UTF-16 with the low byte first
        // writes it.
        for (char c : hex)
            utf16le += std::string(1, c) + '\0';
        file("utf16le.txt", utf16le);
        file("utf16.hex", "\xFF\xFE" + utf16le);
        file("big.bin", "");
        fs::resize_file(dir / "big.bin", 100u << 20); // sparse: costs no disk
        fs::create_symlink("victim.txt", dir / "link-to-victim");
        fs::create_symlink("emptydir", dir / "link-to-dir");
        fs::create_symlink("nothing-here", dir / "dangling");
        // Writing through this link would change victim.txt, and replacing or removing it would
        // change its own entry; the comparison of snapshots shows either.
        fs::create_symlink("victim.txt", dir / "record.txt.tmp");
        // Nothing has the other end of the pipe open, so a run that simply opened it for writing
        // would hang here instead of failing.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        if (geteuid() == 0) // a copy of /dev/null, where only root may make one
            ASSERT_EQ(mknod((dir / "chardev").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        else if (std::string(row.name) == "output is a device node")
            continue;
        // Taken once the whole fixture stands, so any difference later comes from the run.
        auto before = snapshot(dir);

        // The rows use relative names, and the current folder belongs to the whole process. It is
        // put back right after the run, before any check can leave the test.
        const std::string cwd = fs::current_path().string();
        fs::current_path(dir);
        RunResult run = mkrecord(row.args);
        fs::current_path(cwd);

        auto after = snapshot(dir);
        // An empty message marks a row whose run must succeed.
        if (*row.message) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            const std::string record = after[row.written].substr(5); // after "file "
            EXPECT_EQ(record.substr(0, 9), "TYPE:FW\r\n");
            // Rows without a payload skip this; for the one with --format bin, success and the
            // TYPE line are what is asked.
            if (*row.payload) {
                EXPECT_EQ(record.substr(record.find("FILE:") + 5), row.payload);
            }
            // Readable by a server running as another user, as a plain create makes it.
            struct stat info;
            // stat follows links, so for the row written through a link these are the permissions
            // of the file that got the record.
            ASSERT_EQ(stat((dir / row.written).c_str(), &info), 0);
            // The umask can be read only by setting it, so it is set to 0 and put back at once.
            // With a umask of 022 the expected mode is 0666 without 022, that is 0644; a file made
            // with the 0600 of a private temporary file would fail.
            EXPECT_EQ(
                info.st_mode & 0777, 0666 & ~[] {
                    mode_t m = umask(0);
                    umask(m);
                    return m;
                }());
            // The one expected change is taken back in the map, so the comparison below covers
            // every other name, including temporary files left over and links replaced by files.
            after[row.written] = before[row.written];
        }
        EXPECT_EQ(after, before);
    }
}
#endif

} // namespace
