// Hexadecimal text.
#include "record/hex.h"

namespace {

const char UPPER_DIGITS[] = "0123456789ABCDEF";
const char LOWER_DIGITS[] = "0123456789abcdef";

// Checks every pair first, so that a damaged pair never leaves a guess behind.
bool decodePairs(const unsigned char* text, size_t count, unsigned char* bytes)
{
    for (size_t i = 0; i < 2 * count; ++i) {
        if (hexDigitValue(text[i]) < 0)
            return false;
    }
    // The first loop has ruled out -1, so each shift works on a value from 0 to 15: "4F" gives 4
    // << 4 | 15 = 79.
    for (size_t k = 0; k < count; ++k)
        bytes[k] =
            (unsigned char)(hexDigitValue(text[2 * k]) << 4 | hexDigitValue(text[2 * k + 1]));
    return true;
}

} // namespace

int hexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void writeHex(char* text, const unsigned char* bytes, size_t count, HexCase letters)
{
    const char* digits = letters == HexCase::Upper ? UPPER_DIGITS : LOWER_DIGITS;
    for (size_t i = 0; i < count; ++i) {
        // The high half of the byte goes first, so 0x4F becomes '4' then 'F', the order
        // decodePairs reads.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

std::string bytesToHex(const unsigned char* bytes, size_t count, HexCase letters)
{
    std::string text(2 * count, '\0');
    writeHex(&text[0], bytes, count, letters);
    return text;
}

char* bytesToHexString(char* text, const unsigned char* bytes, int count)
{
    // Tested while count is still signed, since a negative one would turn into a huge size_t
    // below. The buffer stays untouched here, without even a NUL.
    if (count <= 0)
        return text;
    writeHex(text, bytes, size_t(count), HexCase::Upper);
    // writeHex adds no terminator, so text must have room for 2 * count + 1 characters.
    text[2 * count] = '\0';
    return text;
}

bool decodeImage(const unsigned char* text, uint32_t binSize, unsigned char* bytes)
{
    return decodePairs(text, binSize, bytes);
}

bool hexToBytes(const char* text, size_t length, std::vector<uint8_t>& bytes)
{
    // Cleared before any check, so a refused text leaves bytes empty and not with earlier
    // contents; the decoded bytes are swapped in only once every pair has passed.
    bytes.clear();
    if (length % 2 != 0)
        return false;
    std::vector<uint8_t> decoded(length / 2);
    if (!decodePairs(reinterpret_cast<const unsigned char*>(text), decoded.size(), decoded.data()))
        return false;
    bytes.swap(decoded);
    return true;
}
