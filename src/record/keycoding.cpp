// Base64/PEM and DER readers for keys and signatures, and the curve check.
#include "record/keycoding.h"

#include <array>
#include <cstring>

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

// Field arithmetic modulo the P-256 prime on eight 32-bit limbs, least
// significant first. Only public values go through it, so plain
// shift-and-add multiplication is enough.
using Field = std::array<uint32_t, 8>;

const Field P256_PRIME = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                          0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
const Field P256_B = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0,
                      0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8};

Field fieldFromBytes(const uint8_t* bigEndian)
{
    Field value{};
    for (size_t i = 0; i < 32; i++)
        value[7 - i / 4] |= uint32_t(bigEndian[i]) << (8 * (3 - i % 4));
    return value;
}

bool below(const Field& a, const Field& b)
{
    for (size_t i = 8; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

// a - b, wrapping; returns the borrow.
uint32_t subtract(Field& a, const Field& b)
{
    uint64_t borrow = 0;
    for (size_t i = 0; i < 8; i++) {
        uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        a[i] = uint32_t(d);
        borrow = d >> 63;
    }
    return uint32_t(borrow);
}

Field addMod(const Field& a, const Field& b)
{
    Field sum;
    uint64_t carry = 0;
    for (size_t i = 0; i < 8; i++) {
        uint64_t s = uint64_t(a[i]) + b[i] + carry;
        sum[i] = uint32_t(s);
        carry = s >> 32;
    }
    if (carry || !below(sum, P256_PRIME))
        subtract(sum, P256_PRIME);
    return sum;
}

Field subMod(const Field& a, const Field& b)
{
    Field difference = a;
    if (subtract(difference, b)) {
        Field wrapped = difference;
        uint64_t carry = 0;
        for (size_t i = 0; i < 8; i++) {
            uint64_t s = uint64_t(wrapped[i]) + P256_PRIME[i] + carry;
            wrapped[i] = uint32_t(s);
            carry = s >> 32;
        }
        return wrapped;
    }
    return difference;
}

Field mulMod(const Field& a, const Field& b)
{
    Field product{};
    for (size_t bit = 256; bit-- > 0;) {
        product = addMod(product, product);
        if (b[bit / 32] >> (bit % 32) & 1)
            product = addMod(product, a);
    }
    return product;
}

} // namespace

bool p256PointOnCurve(const P256Point& point)
{
    const Field x = fieldFromBytes(point.data() + 1), y = fieldFromBytes(point.data() + 33);
    if (point[0] != 0x04 || !below(x, P256_PRIME) || !below(y, P256_PRIME))
        return false;
    const Field threeX = addMod(addMod(x, x), x);
    const Field right = subMod(addMod(mulMod(mulMod(x, x), x), P256_B), threeX);
    return mulMod(y, y) == right;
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
        if (!p256PointOnCurve(point)) {
            error = "block " + std::to_string(number) + ": the point is not on the curve P-256";
            return false;
        }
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
