// The publisher's signature as the updater checks it: records read from a
// raw reply, then the check made after the sum matches. records/ holds the
// same record signed by key a, key b and a key the program does not trust;
// keys/trusted.pem holds the public keys of a and b.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/keycoding.h"
#include "core/md5.h"
#include "core/record.h"
#include "core/signature.h"

namespace {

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
};

// What the update run sees: the fields as read, the sum, then the check.
Read readAndCheck(const std::string& body)
{
    std::memset(http_stream, 0, sizeof http_stream);
    std::memset(obraz, 0, sizeof obraz);
    char sum[SUM_SIZE] = {}, type[TYP_SIZE] = {}, version[WERSJA_SIZE] = {}, desc[INFO_SIZE] = {};
    const std::string reply = H + body;
    storeReply(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    int32_t size = readRecord(sum, obraz, type, version, desc);
    EXPECT_TRUE(size >= 0 && size <= MAX_IMAGE_TEXT);
    const char* image = reinterpret_cast<const char*>(obraz);
    return {md5(std::string(image, strnlen(image, sizeof obraz))) == sum,
            recordSignatureAccepted(type, version, desc, obraz, uint32_t(size))};
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetPublicKeys();
        std::string error;
        ASSERT_TRUE(addPublicKeys(readFile("keys/trusted.pem"), error)) << error;
    }
    void TearDown() override { forgetPublicKeys(); }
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
        Read read = readAndCheck(row.body);
        EXPECT_TRUE(read.sumMatches); // only the signature stands in the way
        EXPECT_EQ(read.accepted, row.accepted);
    }
}

// Without a key, SIG: is not even read: the same destinations as a record
// without it, and any signature, or none, passes.
TEST(SigningWithoutKey, RecordIsReadAsBefore)
{
    forgetPublicKeys();
    std::string signedRecord = readFile("records/other.txt");
    std::string unsignedRecord = signedRecord;
    unsignedRecord.erase(unsignedRecord.find("SIG:"),
                         unsignedRecord.find("FILE:") - unsignedRecord.find("SIG:"));
    std::vector<std::string> seen;
    for (const std::string& body : {signedRecord, unsignedRecord}) {
        Read read = readAndCheck(body);
        EXPECT_TRUE(read.sumMatches && read.accepted);
        seen.push_back(std::string(typ) + "|" + info + "|" + wersja + "|" +
                       reinterpret_cast<const char*>(obraz));
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_FALSE(signaturesRequired());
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
    forgetPublicKeys();
    std::string error;
    EXPECT_FALSE(addPublicKeys(p384, error));
    EXPECT_TRUE(signaturesRequired());
    EXPECT_NE(publicKeyError().find("not an EC P-256"), std::string::npos);
    EXPECT_FALSE(readAndCheck(readFile("records/a.txt")).accepted);
    forgetPublicKeys();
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
