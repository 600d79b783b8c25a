// Firmware images from files: raw binary or Intel HEX, told apart by content.
#include "mkrecord.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/hexcode.h"

namespace {

const char BOM[] = "\xEF\xBB\xBF";
const char DOS_EOF = '\x1A';

std::string hexAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(address));
    return text;
}

// The case of the letters does not matter. The cast is needed because std::tolower is undefined
// for negative char values.
bool endsWithHex(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".hex";
}

// Bytes from 0x80 up are not text here, so a file with UTF-8 letters outside ASCII counts as
// binary.
bool isTextByte(unsigned char c)
{
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n' || c == DOS_EOF;
}

// Further DOS end-of-file bytes count as blank, so a run of them at the end of a file is accepted.
bool isBlankText(const std::string& text, size_t from)
{
    for (size_t i = from; i < text.size(); i++)
        if (!std::isspace(static_cast<unsigned char>(text[i])) && text[i] != DOS_EOF)
            return false;
    return true;
}

// Appends up to limit-content.size() more bytes; false on a read error.
bool readUpTo(FILE* file, std::string& content, size_t limit)
{
    char chunk[65536];
    // Counts from what content already holds, so a second call with a higher limit goes on where
    // the first one stopped.
    while (content.size() < limit) {
        size_t want = limit - content.size() < sizeof chunk ? limit - content.size() : sizeof chunk;
        size_t n = std::fread(chunk, 1, want, file);
        content.append(chunk, n);
        // fread returns less than it was asked for only at the end of the file or on an error;
        // ferror tells which.
        if (n < want)
            return !std::ferror(file);
    }
    return true;
}

} // namespace

// loadFirmware runs this last for both formats, so a HEX file whose records hold no data is
// refused here as empty.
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

// Reads the text a line at a time, checking each record's digits, length and checksum before its
// type is acted on. Data records may come in any order; the image grows to the highest address
// written. Any fault ends the reading with the line number in error and leaves image as it was.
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
    // Tells a byte that a record wrote from one that only fills a gap, since a record may hold
    // 0xFF as well.
    std::vector<bool> written;
    // Set by an address record and added to the offset of each data record after it, until the
    // next address record.
    uint32_t base = 0;
    bool ended = false;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        std::string where = "line " + std::to_string(number) + ": ";
        // This also removes the CR that getline leaves on a line ended by CR LF. Leading space
        // stays, and is refused below.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty())
            continue;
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
        for (size_t i = 1; i < line.size(); i += 2) {
            int high = hexDigitValue((unsigned char)line[i]);
            // An odd digit at the end has no partner; -1 sends it to the same refusal as a
            // character that is no digit.
            int low = i + 1 < line.size() ? hexDigitValue((unsigned char)line[i + 1]) : -1;
            if (high < 0 || low < 0) {
                error = where + "not a hexadecimal record";
                return false;
            }
            bytes.push_back(uint8_t(high * 16 + low));
        }
        // The 5 bytes around the data are the count, two of address, the type and the checksum.
        // The first test also guards bytes[0] when the line is a lone ':'.
        if (bytes.size() < 5 || bytes.size() != size_t(bytes[0]) + 5) {
            error = where + "record length does not match its byte count";
            return false;
        }
        // The checksum byte makes the whole record add up to 0 modulo 256: in ":00000001FF", 0x01
        // + 0xFF = 0x100, which is 0 in 8 bits.
        uint8_t sum = 0;
        for (uint8_t b : bytes)
            sum = uint8_t(sum + b);
        if (sum != 0) {
            error = where + "checksum mismatch";
            return false;
        }
        size_t count = bytes[0];
        uint32_t offset = uint32_t(bytes[1]) << 8 | bytes[2];
        // With a count of 0 this points at the checksum, which the data loop then never reads.
        const uint8_t* payload = &bytes[4];
        switch (bytes[3]) {
        case 0x00:
            for (size_t i = 0; i < count; i++) {
                uint32_t address = base + offset + uint32_t(i);
                // The first test catches a sum that wraps past 32 bits: base 0xFFFF0000 with
                // offset 0xFFFF and i = 1 comes to 0. Both tests must stay before the resize,
                // which they keep within the largest image.
                if (address < base || address >= MAX_FIRMWARE_BYTES) {
                    error = where + "data at address " + hexAddress(address) +
                            " makes the image larger than " + std::to_string(MAX_FIRMWARE_BYTES) +
                            " bytes";
                    return false;
                }
                if (address >= data.size()) {
                    // Addresses skipped over keep 0xFF unless a later record writes them.
                    data.resize(address + 1, 0xFF);
                    written.resize(address + 1, false);
                }
                // The same byte given twice is accepted; only a different value for an address is
                // a conflict.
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
            // Type 0x02 holds a segment, counted in 16-byte steps, and type 0x04 the upper half of
            // a 32-bit address. The bytes 10 00 give base 0x10000 as the first and 0x10000000 as
            // the second.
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

// True for empty content, which is why loadFirmware tests for that before it refuses text.
bool looksLikeText(const std::string& content)
{
    size_t from = content.compare(0, 3, BOM) == 0 ? 3 : 0;
    for (size_t i = from; i < content.size(); i++)
        if (!isTextByte(static_cast<unsigned char>(content[i])))
            return false;
    return true;
}

// A ':' at the start of any line is enough, not just the first. A HEX file that opens with comment
// lines thus goes to parseIntelHex, which names the line at fault, instead of being taken for
// something else.
bool looksLikeIntelHex(const std::string& content)
{
    size_t from = content.compare(0, 3, BOM) == 0 ? 3 : 0;
    size_t record = content.find("\n:", from);
    return looksLikeText(content) &&
           (content.compare(from, 1, ":") == 0 || record != std::string::npos);
}

// Reads as much as a raw image may hold, settles the format from that, and reads on only for HEX,
// whose text is longer than the bytes it stands for. A format given by the caller turns off both
// the guess and the refusal of plain text.
bool loadFirmware(const std::string& path, std::vector<uint8_t>& image, std::string& error,
                  FirmwareFormat format)
{
    // Asked before opening because fopen may succeed on a directory, and the failure would then
    // show only as a read error.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + " is a directory, not a firmware file";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Never more than the largest image, and its HEX text: a device that
    // never ends or a huge file is refused after that many bytes.
    std::string content;
    // The one byte past the limit tells a file that is too long from one that just fits.
    bool readOk = readUpTo(file, content, MAX_FIRMWARE_BYTES + 1);
    bool hex = format == FirmwareFormat::Hex || (format == FirmwareFormat::Auto &&
                                                 (endsWithHex(path) || looksLikeIntelHex(content)));
    if (readOk && hex)
        readOk = readUpTo(file, content, MAX_HEX_TEXT_BYTES + 1);
    // Closed ahead of the checks below, so that none of their returns leaves the file open.
    std::fclose(file);
    if (!readOk) {
        error = "cannot read " + path;
        return false;
    }

    if (hex) {
        if (content.size() > MAX_HEX_TEXT_BYTES) {
            error = path + ": Intel HEX text longer than " + std::to_string(MAX_HEX_TEXT_BYTES) +
                    " bytes";
            return false;
        }
        if (!parseIntelHex(content, image, error)) {
            error = path + ": broken Intel HEX: " + error;
            return false;
        }
    } else {
        if (content.size() > MAX_FIRMWARE_BYTES) {
            error = path + ": firmware image is more than the " +
                    std::to_string(MAX_FIRMWARE_BYTES) + " bytes the updater can take";
            return false;
        }
        // Reached only when neither the name nor the content points to HEX. Packaging such a text
        // as raw bytes has to be asked for.
        if (format == FirmwareFormat::Auto && !content.empty() && looksLikeText(content)) {
            error = path + " is text but not Intel HEX; --format bin packages it as it is";
            return false;
        }
        image.assign(content.begin(), content.end());
    }
    if (!checkImageSize(image.size(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
