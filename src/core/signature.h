// The publisher's signature on an update record (the SIG: field): the one
// message that is signed, the public keys a program trusts, and the check the
// update run makes after the sum matches. A program with no key checks
// nothing and reads SIG: not at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Room for the SIG: value: the hexadecimal text of the longest DER signature
// on P-256 (72 bytes, 144 characters) and its zero byte, with a little spare
// so that a longer value is cut and then refused, never taken in part.
constexpr size_t SIG_SIZE = 160;

// What is signed: a fixed prefix with the format's version, then TYPE, VER,
// DESC, the SIZE number in decimal and the first SIZE characters of the image
// text, each as "<byte count>:<bytes>\n". The counts make it unambiguous.
std::string signedMessage(const char* type, const char* version, const char* desc,
                          const unsigned char* imageText, uint32_t size);

// Adds the keys of a PEM text ("-----BEGIN PUBLIC KEY-----" blocks, EC P-256).
// Checking is on from the first call, even one that fails: a key that cannot
// be read must never leave a program flashing unsigned records.
bool addPublicKeys(const std::string& pem, std::string& error);
bool signaturesRequired();
// Why the first key text that failed was refused; empty while none failed.
const std::string& publicKeyError();
void forgetPublicKeys(); // for tests

// The step after the sum matches: true when no key is set, or when the SIG:
// field of the reply now in http_stream is a signature by one of the keys on
// the record as it was read. The image text is the first size characters.
bool recordSignatureAccepted(const char* type, const char* version, const char* desc,
                             const unsigned char* imageText, uint32_t size);
