// Hexadecimal text: the identity sent to the server, and the image text of a
// record, two characters per byte.
#pragma once
#include <cstdint>

// The value of one hexadecimal digit (either case), -1 for any other byte.
int hexDigitValue(unsigned char c);

// "%02X" of each byte, then a NUL (nothing at all for count 0).
char* bytesToHexString(char* text, const unsigned char* bytes, int count);

// Decodes binSize bytes from the first 2*binSize characters of text (upper
// or lower case). Checks every pair first: when one is not two hexadecimal
// digits, nothing is written and the result is false.
bool decodeImage(const unsigned char* text, uint32_t binSize, unsigned char* bytes);
