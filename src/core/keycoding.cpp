// Hexadecimal, base64/PEM and DER readers for keys and signatures.
#include "core/keycoding.h"

#include <cstring>

#include "core/hexcode.h"

namespace {

// SubjectPublicKeyInfo of an EC key on prime256v1 with an uncompressed point:
// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING }.
// For this one curve and point form the DER bytes before the point are fixed.
const uint8_t P256_SPKI_PREFIX[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
    0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04,
};

const char PEM_BEGIN[] = "-----BEGIN ";
const char PEM_END[] = "-----END ";
const char PEM_DASHES[] = "-----";

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One DER INTEGER of at most 32 value bytes at der[at], positive and minimal,
// right-aligned into out. Moves at past it.
bool readInteger(const uint8_t* der, size_t length, size_t& at, uint8_t* out)
{
    if (length - at < 2 || der[at] != 0x02)
        return false;
    size_t n = der[at + 1];
    at += 2;
    if (n == 0 || n > 33 || n > length - at)
        return false;
    const uint8_t* value = der + at;
    at += n;
    if (value[0] & 0x80)
        return false; // negative
    if (value[0] == 0) {
        // A leading zero only where the next byte would read as negative.
        if (n == 1 || !(value[1] & 0x80))
            return false;
        value++;
        n--;
    }
    if (n > 32)
        return false;
    std::memset(out, 0, 32 - n);
    std::memcpy(out + 32 - n, value, n);
    return true;
}

} // namespace

bool hexToBytes(const char* text, size_t length, std::vector<uint8_t>& bytes)
{
    if (length % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < length; i += 2) {
        int high = hexDigitValue((unsigned char)text[i]);
        int low = hexDigitValue((unsigned char)text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

std::string bytesToHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

bool base64Decode(const std::string& text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (char c : text) {
        if (isSpace(c))
            continue;
        if (c == '=') {
            padding++;
            continue;
        }
        int value = base64Value(c);
        if (value < 0 || padding > 0)
            return false; // a stray byte, or data after the padding
        bits = bits << 6 | uint32_t(value);
        if (++count % 4 == 0)
            for (int shift = 16; shift >= 0; shift -= 8)
                bytes.push_back(uint8_t(bits >> shift));
    }
    // A last group of 2 or 3 characters needs its padding to fill 4.
    int rest = count % 4;
    if (rest == 1 || (rest == 0 && padding != 0) || (rest != 0 && rest + padding != 4))
        return false;
    if (rest == 2)
        bytes.push_back(uint8_t(bits >> 4));
    if (rest == 3) {
        bytes.push_back(uint8_t(bits >> 10));
        bytes.push_back(uint8_t(bits >> 2));
    }
    return true;
}

bool parsePublicKeysPem(const std::string& pem, std::vector<P256Point>& keys, std::string& error)
{
    std::vector<P256Point> found;
    size_t at = 0;
    for (int number = 1;; number++) {
        size_t begin = pem.find(PEM_BEGIN, at);
        if (begin == std::string::npos)
            break;
        size_t labelStart = begin + std::strlen(PEM_BEGIN);
        size_t labelEnd = pem.find(PEM_DASHES, labelStart);
        if (labelEnd == std::string::npos) {
            error = "block " + std::to_string(number) + ": unfinished BEGIN line";
            return false;
        }
        std::string label = pem.substr(labelStart, labelEnd - labelStart);
        if (label != "PUBLIC KEY") {
            error = "block " + std::to_string(number) + " is \"" + label +
                    "\", not \"PUBLIC KEY\" (make one with: openssl ec -in KEY.pem -pubout)";
            return false;
        }
        std::string endLine = std::string(PEM_END) + label + PEM_DASHES;
        size_t bodyStart = labelEnd + std::strlen(PEM_DASHES);
        size_t end = pem.find(endLine, bodyStart);
        if (end == std::string::npos) {
            error = "block " + std::to_string(number) + ": no END line";
            return false;
        }
        std::vector<uint8_t> der;
        if (!base64Decode(pem.substr(bodyStart, end - bodyStart), der)) {
            error = "block " + std::to_string(number) + ": not base64";
            return false;
        }
        const size_t prefix = sizeof P256_SPKI_PREFIX;
        P256Point point;
        if (der.size() != prefix + point.size() - 1 ||
            std::memcmp(der.data(), P256_SPKI_PREFIX, prefix) != 0) {
            error = "block " + std::to_string(number) +
                    ": not an EC P-256 (prime256v1) public key with an uncompressed point";
            return false;
        }
        // The prefix ends with the point's 04 byte.
        point[0] = 0x04;
        std::memcpy(point.data() + 1, der.data() + prefix, point.size() - 1);
        found.push_back(point);
        at = end + endLine.size();
    }
    if (found.empty()) {
        error = "no \"-----BEGIN PUBLIC KEY-----\" block";
        return false;
    }
    keys.insert(keys.end(), found.begin(), found.end());
    return true;
}

bool derSignatureToRaw(const uint8_t* der, size_t length, P256Signature& raw)
{
    // SEQUENCE with a short-form length: two INTEGERs of at most 35 bytes.
    if (length < 2 || der[0] != 0x30 || der[1] & 0x80 || size_t(der[1]) != length - 2)
        return false;
    size_t at = 2;
    return readInteger(der, length, at, raw.data()) &&
           readInteger(der, length, at, raw.data() + 32) && at == length;
}
