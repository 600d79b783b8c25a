// Firmware images from files: raw binary or Intel HEX, told apart by content
// and name, with the rules every program that reads firmware files keeps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The payload is two hexadecimal characters per byte and must leave the
// updater's image buffer one byte for its terminating zero.
constexpr size_t MAX_FIRMWARE_BYTES = 149999;
// The longest Intel HEX text read for an image: room for the largest image
// even in one-byte records, with comments of a sort no tool writes.
constexpr size_t MAX_HEX_TEXT_BYTES = 4 * 1024 * 1024;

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

// How a firmware image file is coded.
enum class ImageFormat { Auto, Hex, Binary };

// Reads FIRMWARE and checks its size. Auto: Intel HEX when the name ends in
// .hex or the content looks like HEX; raw binary when the name ends in .bin;
// anything else is refused, as are ELF files and UTF-16 text (each with the
// way to make Intel HEX of it) unless Binary is asked for.
bool loadFirmware(const std::string& path, std::vector<uint8_t>& image, std::string& error,
                  ImageFormat format = ImageFormat::Auto);

// The two halves of loadFirmware. readFirmwareFile reads the file with
// readBoundedFile (record/bounded_read.h) and words its failures; a file
// longer than limit gives its first limit+1 bytes, which
// firmwareFromContent refuses as too large.
bool readFirmwareFile(const std::string& path, size_t limit, std::string& content,
                      std::string& error);
bool firmwareFromContent(const std::string& path, const std::string& content,
                         std::vector<uint8_t>& image, std::string& error,
                         ImageFormat format = ImageFormat::Auto);

// An image of 1 to MAX_FIRMWARE_BYTES bytes.
bool checkImageSize(size_t size, std::string& error);
