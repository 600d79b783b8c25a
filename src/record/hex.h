// Hexadecimal text, the one coding of bytes as digits and back: the identity
// sent to the server, the image text of a record (two characters per byte),
// digests, signatures, and the digits of Intel HEX lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class HexCase { Upper, Lower };

// The value of one hexadecimal digit (either case), -1 for any other byte.
int hexDigitValue(unsigned char c);

// Two digits for each of count bytes into text: 2*count characters, no NUL.
void writeHex(char* text, const unsigned char* bytes, size_t count, HexCase letters);

// The hexadecimal text of count bytes.
std::string bytesToHex(const unsigned char* bytes, size_t count, HexCase letters);

// "%02X" of each byte, then a NUL (nothing at all for count 0).
char* bytesToHexString(char* text, const unsigned char* bytes, int count);

// Decodes binSize bytes from the first 2*binSize characters of text (upper
// or lower case). Checks every pair first: when one is not two hexadecimal
// digits, nothing is written and the result is false.
bool decodeImage(const unsigned char* text, uint32_t binSize, unsigned char* bytes);

// Hexadecimal text (either case, even length) into bytes; false for any other
// byte or an odd length.
bool hexToBytes(const char* text, size_t length, std::vector<uint8_t>& bytes);
