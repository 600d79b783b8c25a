// Building an update record body from an image: the fields, the sum, and the
// signature when a signer is given.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every field name a record may hold; no text written into a field may hold
// one, and the updater finds each only in upper case.
inline constexpr const char* RECORD_FIELD_NAMES[] = {
    "TYPE:", "DESC:", "VER:", "SUM:", "SIZE:", "FOR:", "SIG:", "FILE:"};

struct RecordFields {
    std::string type = "FW";
    std::string desc;
    std::string ver;
    // The FOR: value of a signed record: identity prefixes parted by commas,
    // or "*" for every board. Empty for an unsigned record.
    std::string forBoards;
};

// Signs message (signedMessage in record/signature.h) with a private key the
// caller holds: the DER signature in hexadecimal, or false and why. Private
// keys stay with the publishing tool: no program that only checks records
// links one.
using RecordSigner =
    std::function<bool(const std::string& message, std::string& signatureHex, std::string& error)>;

// Checks the field texts and the image, then writes the record body:
// TYPE, DESC, VER, SUM, SIZE lines ended by CR LF, with FOR and SIG (the
// signature sign makes) when a signer is given, then "FILE:" and the
// upper-case hexadecimal payload with nothing after it. A signed record must
// name its boards; an unsigned one names none.
bool buildRecord(const RecordFields& fields, const std::vector<uint8_t>& image, std::string& record,
                 std::string& error, const RecordSigner& sign = nullptr);
