// Firmware images from files: raw binary or Intel HEX, told apart by content.
#include "record/firmware.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "record/bounded_read.h"
#include "record/hex.h"

namespace {

const char BOM[] = "\xEF\xBB\xBF";
const char DOS_EOF = '\x1A';

std::string hexAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(address));
    return text;
}

// The name ends in suffix, in either case.
bool endsWith(const std::string& path, const std::string& suffix)
{
    if (path.size() < suffix.size())
        return false;
    // Only the path's tail is lowered, so suffix must be given in lower case.
    std::string tail = path.substr(path.size() - suffix.size());
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == suffix;
}

// Bytes from 0x80 up do not count as text, so a single accented letter in UTF-8 makes a file
// non-text.
bool isTextByte(unsigned char c)
{
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n' || c == DOS_EOF;
}

// UTF-16 text, with a byte-order mark or without: ASCII characters each
// followed, or each preceded, by a zero byte.
bool looksLikeUtf16(const std::string& content)
{
    if (content.compare(0, 2, "\xFF\xFE") == 0 || content.compare(0, 2, "\xFE\xFF") == 0)
        return true;
    // Looks at no more than the first 64 bytes, rounded down to whole pairs; under 4 bytes there
    // is too little to judge by.
    const size_t sample = std::min<size_t>(content.size() & ~size_t(1), 64);
    if (sample < 4)
        return false;
    // zeroAt 0 tests for big-endian text (00 3A for ':'), zeroAt 1 for little-endian (3A 00). Each
    // sampled pair must fit the same order.
    for (size_t zeroAt : {0, 1}) {
        bool all = true;
        for (size_t i = 0; i < sample && all; i += 2) {
            const unsigned char text = static_cast<unsigned char>(content[i + 1 - zeroAt]);
            all = content[i + zeroAt] == 0 && isTextByte(text);
        }
        if (all)
            return true;
    }
    return false;
}

// The DOS end-of-file byte counts as blank too, so a search may start on that byte itself and a
// run of them is accepted.
bool isBlankText(const std::string& text, size_t from)
{
    for (size_t i = from; i < text.size(); i++)
        if (!std::isspace(static_cast<unsigned char>(text[i])) && text[i] != DOS_EOF)
            return false;
    return true;
}

} // namespace

// Shared by the file loader and buildRecord, so an image that did not come from a file meets the
// same limits.
bool checkImageSize(size_t size, std::string& error)
{
    if (size == 0) {
        error = "firmware image is empty";
        return false;
    }
    if (size > MAX_FIRMWARE_BYTES) {
        error = "firmware image is " + std::to_string(size) + " bytes, more than the " +
                std::to_string(MAX_FIRMWARE_BYTES) + " the updater can take";
        return false;
    }
    return true;
}

// Builds the image in a local buffer, record by record, and hands it over only at the end: on
// failure image keeps its old content and error names the line where one is to blame.
bool parseIntelHex(const std::string& input, std::vector<uint8_t>& image, std::string& error)
{
    // A byte-order mark, and a DOS end-of-file byte that ends the text, are
    // left by some editors; neither belongs to a record.
    std::string text = input.compare(0, 3, BOM) == 0 ? input.substr(3) : input;
    size_t dosEnd = text.find(DOS_EOF);
    if (dosEnd != std::string::npos) {
        if (!isBlankText(text, dosEnd)) {
            error = "text after the DOS end-of-file byte (0x1A)";
            return false;
        }
        text.resize(dosEnd);
    }

    std::vector<uint8_t> data;
    // Tells a byte set by a record from gap filling, since both may be 0xFF.
    std::vector<bool> written;
    uint32_t base = 0;
    bool ended = false;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        std::string where = "line " + std::to_string(number) + ": ";
        // getline cuts only the line feed, so this also removes the carriage return of a CR LF
        // file.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty())
            continue;
        // Blank lines were skipped above, so they may still follow the end record.
        if (ended) {
            // Two files joined: the second would be lost without a word.
            error = where + "data after the end-of-file record";
            return false;
        }
        if (line[0] != ':') {
            error = where + "a record must start with ':' (comment lines are not Intel HEX)";
            return false;
        }
        std::vector<uint8_t> bytes;
        if (!hexToBytes(line.data() + 1, line.size() - 1, bytes)) {
            error = where + "not a hexadecimal record";
            return false;
        }
        // The five extra bytes are the count, two address bytes, the type and the checksum: a
        // count of 0x10 needs 21 bytes. The size test comes first so that bytes[0] exists when it
        // is read.
        if (bytes.size() < 5 || bytes.size() != size_t(bytes[0]) + 5) {
            error = where + "record length does not match its byte count";
            return false;
        }
        // The checksum byte is part of the sum, which must come to 0 modulo 256: for :00000001FF,
        // 0x01 + 0xFF = 0x100, which leaves 0.
        uint8_t sum = 0;
        for (uint8_t b : bytes)
            sum = uint8_t(sum + b);
        if (sum != 0) {
            error = where + "checksum mismatch";
            return false;
        }
        size_t count = bytes[0];
        uint32_t offset = uint32_t(bytes[1]) << 8 | bytes[2];
        const uint8_t* payload = &bytes[4];
        switch (bytes[3]) {
        case 0x00:
            for (size_t i = 0; i < count; i++) {
                uint32_t address = base + offset + uint32_t(i);
                // The first test catches a 32-bit wrap: base 0xFFFF0000 with offset 0xFFFF and i =
                // 1 gives address 0. Both tests come before the resize, so a stray address cannot
                // make the buffer huge.
                if (address < base || address >= MAX_FIRMWARE_BYTES) {
                    error = where + "data at address " + hexAddress(address) +
                            " makes the image larger than " + std::to_string(MAX_FIRMWARE_BYTES) +
                            " bytes";
                    return false;
                }
                if (address >= data.size()) {
                    // Records may come in any order; addresses skipped on the way read 0xFF unless
                    // a later record fills them.
                    data.resize(address + 1, 0xFF);
                    written.resize(address + 1, false);
                }
                // Writing the same value twice is accepted; only differing values are a conflict.
                if (written[address] && data[address] != payload[i]) {
                    error = where + "conflicting data at address " + hexAddress(address);
                    return false;
                }
                data[address] = payload[i];
                written[address] = true;
            }
            break;
        case 0x01:
            if (count != 0) {
                error = where + "end-of-file record with data";
                return false;
            }
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (count != 2) {
                error = where + "address record must hold 2 bytes";
                return false;
            }
            // The base holds for the data records that follow, until the next address record. Type
            // 02 shifts by 4 and type 04 by 16: payload 10 00 in the first and 00 01 in the second
            // both give 0x10000.
            base = (uint32_t(payload[0]) << 8 | payload[1]) << (bytes[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            // A start address: the boot loader always starts at 0.
            if (count != 4) {
                error = where + "start address record must hold 4 bytes";
                return false;
            }
            break;
        default:
            error = where + "unsupported record type " + std::to_string(bytes[3]);
            return false;
        }
    }
    // Without this a file cut off between two lines would pass as a shorter image.
    if (!ended) {
        error = "no end-of-file record";
        return false;
    }
    image.swap(data);
    return true;
}

// Empty content counts as text, so callers that care must test for it themselves.
bool looksLikeText(const std::string& content)
{
    // The mark's bytes lie above 0x7F and would fail the text test, so they are stepped over.
    size_t from = content.compare(0, 3, BOM) == 0 ? 3 : 0;
    for (size_t i = from; i < content.size(); i++)
        if (!isTextByte(static_cast<unsigned char>(content[i])))
            return false;
    return true;
}

// One line starting with ':' is enough, even after comment lines; the parser then names the
// offending line. Binary data that happens to hold a line feed and a colon is kept out by the text
// test.
bool looksLikeIntelHex(const std::string& content)
{
    size_t from = content.compare(0, 3, BOM) == 0 ? 3 : 0;
    size_t record = content.find("\n:", from);
    return looksLikeText(content) &&
           (content.compare(from, 1, ":") == 0 || record != std::string::npos);
}

bool readFirmwareFile(const std::string& path, size_t limit, std::string& content,
                      std::string& error)
{
    std::string reason;
    switch (readBoundedFile(path, limit, content, reason)) {
    case BoundedRead::Ok:
    case BoundedRead::TooLarge: // the content's own checks say what is too large
        return true;
    case BoundedRead::NotOpened: error = "cannot open " + path + ": " + reason; return false;
    case BoundedRead::Directory:
        error = path + " is a directory, not a firmware file";
        return false;
    case BoundedRead::ReadFailed: break;
    }
    // Reached only after a failed read; content may then hold part of the file.
    error = "cannot read " + path;
    return false;
}

bool firmwareFromContent(const std::string& path, const std::string& content,
                         std::vector<uint8_t>& image, std::string& error, ImageFormat format)
{
    // An oversized file arrives here cut to one byte past the limit, which is enough to fail this
    // test.
    if (content.size() > MAX_HEX_TEXT_BYTES) {
        error = path + ": firmware image is more than the " + std::to_string(MAX_FIRMWARE_BYTES) +
                " bytes the updater can take";
        return false;
    }
    // Files that are something else, told apart before any guess by name.
    if (format != ImageFormat::Binary && content.compare(0, 4,
                                                         "\x7F"
                                                         "ELF") == 0) {
        error = path +
                " is an ELF program file, not a firmware image: make Intel HEX of it "
                "with objcopy -O ihex " +
                path + " firmware.hex";
        return false;
    }
    if (format != ImageFormat::Binary && looksLikeUtf16(content)) {
        error = path + " is UTF-16 text: save it as ASCII (Intel HEX is plain ASCII text)";
        return false;
    }
    // A .hex name alone selects the parser, so a damaged file gets a line-by-line reason instead
    // of being called binary.
    const bool hex =
        format == ImageFormat::Hex ||
        (format == ImageFormat::Auto && (endsWith(path, ".hex") || looksLikeIntelHex(content)));
    if (hex) {
        if (!parseIntelHex(content, image, error)) {
            error = path + ": broken Intel HEX: " + error;
            return false;
        }
    } else {
        // Raw bytes map one to one onto the image, so the image limit applies directly, not the
        // limit for HEX text.
        if (content.size() > MAX_FIRMWARE_BYTES) {
            error = path + ": firmware image is more than the " +
                    std::to_string(MAX_FIRMWARE_BYTES) + " bytes the updater can take";
            return false;
        }
        // An empty .bin file is let through to the size check below, which reports it as empty.
        if (format == ImageFormat::Auto && !content.empty() && looksLikeText(content)) {
            error = path + " is text but not Intel HEX; --format bin packages it as it is";
            return false;
        }
        // Raw bytes have no shape to check: only a name or an option says so.
        if (format == ImageFormat::Auto && !endsWith(path, ".bin")) {
            error = path + " is not Intel HEX; a raw binary image is taken only when its name "
                           "ends in .bin or with --format bin";
            return false;
        }
        image.assign(content.begin(), content.end());
    }
    // Also catches Intel HEX that holds an end record but no data. By now image has been replaced,
    // so a caller must not use it after a false return.
    if (!checkImageSize(image.size(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool loadFirmware(const std::string& path, std::vector<uint8_t>& image, std::string& error,
                  ImageFormat format)
{
    std::string content;
    return readFirmwareFile(path, MAX_HEX_TEXT_BYTES, content, error) &&
           firmwareFromContent(path, content, image, error, format);
}
