#include "record/hex.h"

namespace {

const char DIGITS[] = "0123456789ABCDEF";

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

char* bytesToHexString(char* text, const unsigned char* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        text[2 * i] = DIGITS[bytes[i] >> 4];
        text[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
        text[2 * i + 2] = '\0';
    }
    return text;
}

bool decodeImage(const unsigned char* text, uint32_t binSize, unsigned char* bytes)
{
    // A damaged pair must not be flashed as a guess, so look at all first.
    for (uint32_t i = 0; i < 2 * binSize; ++i) {
        if (hexDigitValue(text[i]) < 0)
            return false;
    }
    for (uint32_t k = 0; k < binSize; ++k)
        bytes[k] =
            (unsigned char)(hexDigitValue(text[2 * k]) << 4 | hexDigitValue(text[2 * k + 1]));
    return true;
}
