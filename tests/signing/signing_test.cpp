// The publisher's signature as the updater checks it: records read from a
// raw reply, then the check made after the sum matches. records/ holds the
// same record signed by key a, key b and a key the program does not trust,
// each for the boards 05A1... and BOARD; any.txt by key a for every board;
// v1.txt by key a in the first message format, which named no board.
// keys/trusted.pem holds the public keys of a and b.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/update.h"
#include "record/check.h"
#include "record/hex.h"
#include "record/keycoding.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"
#include "support/recording_frontend.h"
#include "support/memory_line.h"

namespace {

// The identity text of the board the records name in full; 05A1 is the
// other prefix they name.
const std::string BOARD = "05000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
                          "202122232425262728292A2B2C2D2E2F30313233343536373839";
const std::string PREFIXED = "05A1" + std::string(114, '7');
const std::string OTHER = "05A2" + std::string(114, '7');

const std::string H = "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: text/plain\r\n\r\n";

std::string readFile(const std::string& name)
{
    std::ifstream in(std::string(VMC_SIGNING_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// The value of a field in a record body, without its CR LF.
std::string field(const std::string& body, const std::string& name)
{
    size_t from = body.find(name) + name.size();
    return body.substr(from, body.find('\r', from) - from);
}

void replaceField(std::string& body, const std::string& name, const std::string& value)
{
    size_t from = body.find(name) + name.size();
    body.replace(from, body.find('\r', from) - from, value);
}

// An image change that keeps the record well formed: the sum and the size
// follow the new text, as a forger who can rewrite the reply would make them.
void replaceImage(std::string& body, const std::string& image)
{
    body.erase(body.find("FILE:") + 5);
    body += image;
    replaceField(body, "SUM:", md5(image));
    replaceField(body, "SIZE:", std::to_string(image.size()));
}

struct Read {
    bool sumMatches;
    bool accepted;
    std::unique_ptr<Record> record; // as read and checked
};

// What the update run sees: the fields as read, then the record's check
// (sum, type, signature, image) for the board that asked.
Read readAndCheck(const TrustedKeys& keys, const std::string& body,
                  const std::string& identity = BOARD)
{
    auto record = std::make_unique<Record>();
    const std::string reply = H + body;
    storeReply(*record, reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    int32_t size = readRecord(*record);
    EXPECT_TRUE(size >= 0 && size <= MAX_IMAGE_TEXT);
    std::vector<unsigned char> imageBytes(MAX_IMAGE_BYTES);
    const RecordVerdict verdict =
        checkRecord(*record, keys, identity.c_str(), imageBytes.data(), imageBytes.size());
    return {recordArrivedWhole(verdict), verdict == RecordVerdict::Good, std::move(record)};
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(keys.add(readFile("keys/trusted.pem"), error)) << error;
    }
    TrustedKeys keys;
};

TEST_F(Signing, OnlyTheRecordAsSignedByATrustedKeyIsAccepted)
{
    const std::string byA = readFile("records/a.txt");
    auto edit = [&byA](void (*change)(std::string&)) {
        std::string body = byA;
        change(body);
        return body;
    };
    const struct {
        const char* name;
        std::string body;
        bool accepted;
    } rows[] = {
        {"signed by the first key", byA, true},
        {"signed by the second key of the file", readFile("records/b.txt"), true},
        {"signature in upper case", edit([](std::string& b) {
             std::string s = field(b, "SIG:");
             for (char& c : s)
                 c = char(std::toupper(static_cast<unsigned char>(c)));
             replaceField(b, "SIG:", s);
         }),
         true},
        {"signed by a key not trusted", readFile("records/other.txt"), false},
        {"one image byte changed, sum made to match", edit([](std::string& b) {
             std::string image = field(b, "FILE:");
             image[5] = image[5] == '0' ? '1' : '0';
             replaceImage(b, image);
         }),
         false},
        {"image cut short, sum and size made to match",
         edit([](std::string& b) { replaceImage(b, field(b, "FILE:").substr(0, 30)); }), false},
        {"VER changed", edit([](std::string& b) { replaceField(b, "VER:", "2.06"); }), false},
        {"TYPE changed", edit([](std::string& b) { replaceField(b, "TYPE:", "FW-BOOT"); }), false},
        {"DESC changed", edit([](std::string& b) { replaceField(b, "DESC:", "signed test."); }),
         false},
        {"signature cut short",
         edit([](std::string& b) { replaceField(b, "SIG:", field(b, "SIG:").substr(0, 140)); }),
         false},
        {"signature not hexadecimal", edit([](std::string& b) {
             std::string s = field(b, "SIG:");
             s[20] = 'g';
             replaceField(b, "SIG:", s);
         }),
         false},
        {"signature with a blank after the colon",
         edit([](std::string& b) { replaceField(b, "SIG:", " " + field(b, "SIG:")); }), false},
        {"signature missing",
         edit([](std::string& b) { b.erase(b.find("SIG:"), b.find("FILE:") - b.find("SIG:")); }),
         false},
        {"signature longer than its buffer", edit([](std::string& b) {
             replaceField(b, "SIG:", field(b, "SIG:") + std::string(SIG_SIZE, '0'));
         }),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Read read = readAndCheck(keys, row.body);
        EXPECT_TRUE(read.sumMatches); // only the signature stands in the way
        EXPECT_EQ(read.accepted, row.accepted);
    }
}

// The record as the keyed run takes it: a whole update of a simulated board
// of that identity, from the record as a --file gives it. Outcome and
// whether the board was erased.
RecordingFrontend frontend; // what the last run on a board showed

struct BoardRun {
    UpdateOutcome outcome;
    bool erased;
};

BoardRun runOnBoard(const TrustedKeys& keys, const std::string& body, const std::string& id)
{
    frontend = RecordingFrontend();
    // The identity the board sends: the id's bytes after 05, then one more.
    const std::string identity = id.substr(2) + "00";
    std::vector<uint8_t> identityBytes;
    EXPECT_TRUE(hexToBytes(identity.data(), identity.size(), identityBytes));
    MemoryLine board({}, identityBytes);
    Update update(frontend, keys, board);
    const std::string record = "\r\n" + body;
    RunOptions options;
    options.localRecord = reinterpret_cast<const unsigned char*>(record.data());
    options.localRecordSize = record.size();
    const UpdateOutcome outcome = runUpdate(update, "COM3", "memory", options);
    return {outcome, board.got('e')};
}

// A signature names the boards it is for: a keyed program takes a record
// only on a board whose id starts with one of its FOR prefixes, and only
// when FOR is the one the publisher signed.
TEST_F(Signing, ARecordIsTakenOnlyByTheBoardsItsSignatureNames)
{
    const std::string byA = readFile("records/a.txt"), any = readFile("records/any.txt"),
                      v1 = readFile("records/v1.txt");
    auto inserted = [](std::string body, const std::string& line) {
        body.insert(body.find("SIG:"), line);
        return body;
    };
    std::string widened = byA;
    widened.insert(widened.find("FOR:") + 4, "05A2,");
    const struct {
        const char* name;
        std::string body;
        const std::string& board;
        bool taken;
    } rows[] = {
        {"the board named in full", byA, BOARD, true},
        {"a board under the prefix named", byA, PREFIXED, true},
        {"another board", byA, OTHER, false},
        {"the full id with its last digit changed", byA, BOARD.substr(0, 117) + "8", false},
        {"signed by the second key", readFile("records/b.txt"), PREFIXED, true},
        {"signed by a key not trusted", readFile("records/other.txt"), BOARD, false},
        {"signed for every board, on any board", any, OTHER, true},
        {"old signature without FOR", v1, BOARD, false},
        {"old signature, FOR line added after signing", inserted(v1, "FOR:*\r\n"), OTHER, false},
        {"FOR widened after signing", widened, OTHER, false},
        {"FOR widened after signing, on a board it named", widened, BOARD, false},
        {"a second FOR line", inserted(byA, "FOR:*\r\n"), BOARD, false},
        {"FOR from every board narrowed after signing",
         [&any] {
             std::string b = any;
             replaceField(b, "FOR:", "05A1");
             return b;
         }(),
         PREFIXED, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Read read = readAndCheck(keys, row.body, row.board);
        EXPECT_TRUE(read.sumMatches);
        EXPECT_EQ(read.accepted, row.taken);
        BoardRun run = runOnBoard(keys, row.body, row.board);
        EXPECT_EQ(run.outcome, row.taken ? UpdateOutcome::Success : UpdateOutcome::BadSignature);
        EXPECT_EQ(run.erased, row.taken);
        if (!row.taken) {
            EXPECT_EQ(frontend.log.all().back(), "Bledny podpis oprogramowania");
        }
    }
}

// Without a key, SIG: is not even read: the same destinations as a record
// without it, and any signature, or none, passes.
TEST(SigningWithoutKey, RecordIsReadAsBefore)
{
    const TrustedKeys keys;
    std::string signedRecord = readFile("records/other.txt");
    std::string unsignedRecord = signedRecord;
    unsignedRecord.erase(unsignedRecord.find("SIG:"),
                         unsignedRecord.find("FILE:") - unsignedRecord.find("SIG:"));
    std::vector<std::string> seen;
    for (const std::string& body : {signedRecord, unsignedRecord}) {
        Read read = readAndCheck(keys, body);
        EXPECT_TRUE(read.sumMatches && read.accepted);
        const Record& record = *read.record;
        seen.push_back(std::string(record.typ) + "|" + record.info + "|" + record.wersja + "|" +
                       reinterpret_cast<const char*>(record.obraz));
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_FALSE(keys.required());
}

TEST(SigningKeys, KeyFilesAreReadStrictlyAndABadOneStillRequiresSignatures)
{
    const std::string trusted = readFile("keys/trusted.pem");
    const std::string first = trusted.substr(0, trusted.find("-----END PUBLIC KEY-----") + 25);
    // A P-384 key: valid PEM, wrong curve.
    const std::string p384 = "-----BEGIN PUBLIC KEY-----\n"
                             "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAER+XpQjubAr4uDe5Q9BKkrrGC0aSaT1xv\n"
                             "DOrKuDQZXvCcSfnv17cqrtpGZU1xT9v8e4B2CC7KxJ8AfwG2WoY59VB5Mfjl1tl7\n"
                             "YyX/+SfdX4gN8KJw0jlsXBUhUdrRIGa6\n"
                             "-----END PUBLIC KEY-----\n";
    const struct {
        const char* name;
        std::string pem;
        size_t keys; // 0: refused
        const char* message;
    } rows[] = {
        {"two keys", trusted, 2, ""},
        {"one key with text around it", "comment\n" + first + "\ntrailer\n", 1, ""},
        {"empty", "", 0, "no \"-----BEGIN PUBLIC KEY-----\""},
        {"private key", readFile("keys/a.key.pem"), 0, "not \"PUBLIC KEY\""},
        {"another curve", p384, 0, "not an EC P-256"},
        {"a point off the curve", readFile("keys/off-curve.pem"), 0, "not on the curve"},
        {"not base64", "-----BEGIN PUBLIC KEY-----\nMFkw*\n-----END PUBLIC KEY-----\n", 0,
         "not base64"},
        {"no end line", first.substr(0, first.size() - 10), 0, "no END line"},
        {"a good key then a bad one", first + p384, 0, "block 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<P256Point> keys;
        std::string error;
        EXPECT_EQ(parsePublicKeysPem(row.pem, keys, error), row.keys != 0);
        EXPECT_EQ(keys.size(), row.keys);
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
    }

    // A key file that cannot be read must not leave the program unchecked.
    TrustedKeys keys;
    std::string error;
    EXPECT_FALSE(keys.add(p384, error));
    EXPECT_TRUE(keys.required());
    EXPECT_NE(keys.firstError().find("not an EC P-256"), std::string::npos);
    EXPECT_FALSE(readAndCheck(keys, readFile("records/a.txt")).accepted);
}

// Built-in keys are the most a program trusts: keys given at run time must
// be among them and then stand alone, so a command line can narrow the set
// but never widen it.
TEST(SigningKeys, RunTimeKeysOnlyNarrowTheBuiltInOnes)
{
    TrustedKeys keys;
    std::vector<P256Point> builtIn;
    std::string error;
    ASSERT_TRUE(parsePublicKeysPem(readFile("keys/trusted.pem"), builtIn, error)) << error;
    ASSERT_TRUE(keys.addBuiltIn(builtIn.data(), builtIn.size(), error)) << error;
    EXPECT_TRUE(readAndCheck(keys, readFile("records/b.txt")).accepted);

    EXPECT_FALSE(keys.add(readFile("keys/other.pub.pem"), error));
    EXPECT_NE(error.find("not one of the keys built into"), std::string::npos) << error;
    EXPECT_FALSE(readAndCheck(keys, readFile("records/other.txt")).accepted);

    const std::string trusted = readFile("keys/trusted.pem");
    ASSERT_TRUE(keys.add(trusted.substr(0, trusted.find("-----END") + 25), error)) << error;
    EXPECT_TRUE(readAndCheck(keys, readFile("records/a.txt")).accepted);
    EXPECT_FALSE(readAndCheck(keys, readFile("records/b.txt")).accepted); // b no longer trusted

    // A built-in point off the curve leaves the program refusing everything.
    TrustedKeys offCurveKeys;
    P256Point offCurve = builtIn[0];
    offCurve[64] ^= 1;
    EXPECT_FALSE(offCurveKeys.addBuiltIn(&offCurve, 1, error));
    EXPECT_NE(offCurveKeys.firstError().find("not on the curve"), std::string::npos);
    EXPECT_FALSE(readAndCheck(offCurveKeys, readFile("records/a.txt")).accepted);
}

TEST(SigningKeys, OnlyMinimalDerSignaturesAreRead)
{
    const std::string r32 = "7f" + std::string(62, '1'), highR = "00ff" + std::string(62, '2');
    const struct {
        const char* name;
        std::string hex;
        bool read;
    } rows[] = {
        // The literals keep the DER headers apart from the values.
        // clang-format off
        {"32-byte integers", "3044" "0220" + r32 + "0220" + r32, true},
        {"high bit set, with its zero byte", "3046" "0221" + highR + "0221" + highR, true},
        {"short integers", "3006" "020101" "020102", true},
        {"high bit set without the zero byte: negative", "3044" "0220ff" + r32.substr(2) + "0220" + r32, false},
        {"zero byte not needed", "3045" "022100" + r32 + "0220" + r32, false},
        {"integer of 33 bytes", "3046" "0221" "01" + r32 + "0221" + highR, false},
        {"long-form length", "308144" "0220" + r32 + "0220" + r32, false},
        {"sequence length wrong", "3045" "0220" + r32 + "0220" + r32, false},
        {"bytes after the integers", "3046" "0220" + r32 + "0220" + r32 + "0000", false},
        {"one integer only", "3022" "0220" + r32, false},
        {"empty integer", "3004" "0200" "0200", false},
        {"not a sequence", "3144" "0220" + r32 + "0220" + r32, false},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> der;
        ASSERT_TRUE(hexToBytes(row.hex.data(), row.hex.size(), der));
        P256Signature raw;
        EXPECT_EQ(derSignatureToRaw(der.data(), der.size(), raw), row.read);
        if (row.read && row.hex.size() > 20) {
            EXPECT_EQ(raw[32], der[der.size() - 32]); // s right-aligned in its half
        }
    }
}

} // namespace
