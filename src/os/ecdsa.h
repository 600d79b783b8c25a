// ECDSA P-256 / SHA-256 verification from the platform's own crypto library:
// libcrypto on POSIX, CNG (bcrypt.dll, loaded at the first call) on Windows.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// An EC P-256 public key as an uncompressed point: 04, X, Y.
using P256Point = std::array<uint8_t, 65>;
// An ECDSA P-256 signature as r and s, 32 bytes each, big-endian.
using P256Signature = std::array<uint8_t, 64>;

// True only when signature is key's signature on the SHA-256 digest of
// message. A library or algorithm that cannot be had gives false.
bool verifyP256(const P256Point& key, const std::string& message, const P256Signature& signature);
