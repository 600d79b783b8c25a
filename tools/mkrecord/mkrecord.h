// Turns a firmware image into an update record body that the updater reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// The payload is two hexadecimal characters per byte and must leave the
// updater's image buffer one byte for its terminating zero.
constexpr size_t MAX_FIRMWARE_BYTES = 149999;

struct RecordFields {
    std::string type = "FW";
    std::string desc;
    std::string ver;
};

// Intel HEX (records 00, 01, 02, 04; 03 and 05 carry only a start address and
// are skipped) into an image that starts at address 0, gaps filled with 0xFF.
bool parseIntelHex(const std::string& text, std::vector<uint8_t>& image, std::string& error);

// Intel HEX when the name ends in .hex or the content looks like it, raw
// binary otherwise.
bool isIntelHex(const std::string& path, const std::string& content);

// Reads FIRMWARE (either form) and checks its size.
bool loadFirmware(const std::string& path, std::vector<uint8_t>& image, std::string& error);

// Checks the field texts and the image, then writes the record body:
// TYPE, DESC, VER, SUM, SIZE lines ended by CR LF, then "FILE:" and the
// upper-case hexadecimal payload with nothing after it.
bool buildRecord(const RecordFields& fields, const std::vector<uint8_t>& image,
                 std::string& record, std::string& error);

// The whole command line; returns the exit status. out receives the record
// when no -o is given.
int mkrecordMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
