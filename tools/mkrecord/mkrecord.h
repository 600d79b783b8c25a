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
// The longest Intel HEX text read for an image: room for the largest image
// even in one-byte records, with comments of a sort no tool writes.
constexpr size_t MAX_HEX_TEXT_BYTES = 4 * 1024 * 1024;

struct RecordFields {
    std::string type = "FW";
    std::string desc;
    std::string ver;
    // The FOR: value of a signed record: identity prefixes parted by commas,
    // or "*" for every board. Empty for an unsigned record.
    std::string forBoards;
};

// Intel HEX (records 00, 01, 02, 04; 03 and 05 carry only a start address and
// are skipped) into an image that starts at address 0, gaps filled with 0xFF.
// A UTF-8 byte-order mark at the start and a DOS end-of-file byte (0x1A) at
// the end are taken off; comment lines and anything after the end-of-file
// record are refused.
bool parseIntelHex(const std::string& text, std::vector<uint8_t>& image, std::string& error);

// Content tests: text bytes only (printable ASCII, tab, CR, LF, 0x1A, after
// an optional byte-order mark), and for HEX at least one line starting ':'.
bool looksLikeIntelHex(const std::string& content);
bool looksLikeText(const std::string& content);

enum class FirmwareFormat { Auto, Hex, Binary };

// Reads FIRMWARE and checks its size. Auto: Intel HEX when the name ends in
// .hex or the content looks like HEX; raw binary when the name ends in .bin;
// anything else is refused, as are ELF files and UTF-16 text (each with the
// way to make Intel HEX of it) unless Binary is asked for.
bool loadFirmware(const std::string& path, std::vector<uint8_t>& image, std::string& error,
                  FirmwareFormat format = FirmwareFormat::Auto);

// The two halves of loadFirmware. The file is opened once and read to its
// end, or to one byte past limit (a pipe, a FIFO or a device is read once).
bool readFirmwareFile(const std::string& path, size_t limit, std::string& content,
                      std::string& error);
bool firmwareFromContent(const std::string& path, const std::string& content,
                         std::vector<uint8_t>& image, std::string& error,
                         FirmwareFormat format = FirmwareFormat::Auto);

// An image of 1 to MAX_FIRMWARE_BYTES bytes.
bool checkImageSize(size_t size, std::string& error);

// Checks the field texts and the image, then writes the record body:
// TYPE, DESC, VER, SUM, SIZE lines ended by CR LF, with FOR and SIG (the
// signature by the private key in signKeyPem, a PEM file) when one is given,
// then "FILE:" and the upper-case hexadecimal payload with nothing after it.
// A signed record must name its boards; an unsigned one names none.
bool buildRecord(const RecordFields& fields, const std::vector<uint8_t>& image, std::string& record,
                 std::string& error, const std::string& signKeyPem = "");

// Signs message with the EC P-256 private key in the PEM file keyPath:
// ECDSA with SHA-256, the DER signature in lower-case hexadecimal.
bool signMessage(const std::string& keyPath, const std::string& message, std::string& signatureHex,
                 std::string& error);

// Writes data to path without ever writing into anything but a regular file:
// a new file made exclusively beside the target, then renamed over it. An
// existing path that is not a regular file is refused; a symbolic link to one
// is followed and its target replaced.
bool replaceFile(const std::string& path, const std::string& data, std::string& error);

// The whole command line; returns the exit status. out receives the record
// when no -o is given, and the report of --check.
int mkrecordMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
