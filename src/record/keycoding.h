// The encodings around a publisher's signature: PEM (base64) public keys and
// the DER form of an ECDSA P-256 signature (its hexadecimal text is
// record/hex.h's). Bounded readers: each refuses what it does not fully
// understand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/ecdsa.h" // P256Point, P256Signature

// Strict base64 (RFC 4648, padded); white space between characters is skipped.
bool base64Decode(const std::string& text, std::vector<uint8_t>& bytes);

// Every "PUBLIC KEY" block of a PEM text, each an EC P-256 key in the
// SubjectPublicKeyInfo form with an uncompressed point on the curve. Any
// other block, or no key at all, is an error.
bool parsePublicKeysPem(const std::string& pem, std::vector<P256Point>& keys, std::string& error);

// True when the uncompressed point 04,X,Y lies on P-256: X and Y below the
// field prime and y^2 = x^3 - 3x + b. A key off the curve would only ever
// make every record look forged, so it is refused where it is read.
bool p256PointOnCurve(const P256Point& point);

// The DER ECDSA-Sig-Value (SEQUENCE of INTEGER r, INTEGER s) into r and s.
// Only the minimal encoding is taken, so a signature has one form only.
bool derSignatureToRaw(const uint8_t* der, size_t length, P256Signature& raw);
