// Turns a firmware image into an update record body that the updater reads.
#include "mkrecord.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "core/hexcode.h"
#include "core/md5.h"
#include "core/record.h"

namespace {

const char* const fieldNames[] = {"TYPE:", "DESC:", "VER:", "SUM:", "SIZE:", "FILE:"};

const char usage[] =
    "usage: vmc-mkrecord [--type TEXT] [--desc TEXT] [--ver TEXT] [-o FILE] FIRMWARE\n"
    "\n"
    "Writes the update record for FIRMWARE, as the update server hands it to the\n"
    "updater: TYPE, DESC, VER, SUM (md5 of the payload text), SIZE, and FILE\n"
    "followed by the image in upper-case hexadecimal.\n"
    "\n"
    "  --type TEXT  update type (default FW; the updater programs only types\n"
    "               that contain FW)\n"
    "  --desc TEXT  description (default empty)\n"
    "  --ver TEXT   firmware version shown to the operator (default empty)\n"
    "  -o FILE      write the record to FILE instead of standard output\n"
    "\n"
    "FIRMWARE is raw binary, or Intel HEX when its name ends in .hex or its\n"
    "content is Intel HEX records. A HEX image starts at address 0, where the\n"
    "boot loader starts writing; gaps are filled with 0xFF. The image may hold\n"
    "at most 149999 bytes.\n"
    "Texts must not hold CR, LF or a field name.\n";

std::string hexAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(address));
    return text;
}

bool endsWithHex(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".hex";
}

bool checkField(const char* option, const std::string& text, size_t capacity, std::string& error)
{
    if (text.find_first_of("\r\n") != std::string::npos) {
        error = std::string(option) + " text must not hold a carriage return or line feed";
        return false;
    }
    for (const char* name : fieldNames) {
        if (text.find(name) != std::string::npos) {
            error = std::string(option) + " text must not hold the field name \"" + name + "\"";
            return false;
        }
    }
    // The updater keeps capacity-1 characters and would cut the rest.
    if (text.size() > capacity - 1) {
        error = std::string(option) + " text is longer than " + std::to_string(capacity - 1) +
                " characters";
        return false;
    }
    return true;
}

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

bool writeFile(const std::string& path, const std::string& data, std::string& error)
{
    // Written beside the target first, so that a failure keeps the old file.
    std::string temp = path + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (file)
            file.write(data.data(), std::streamsize(data.size()));
        if (!file || !file.flush()) {
            std::remove(temp.c_str());
            error = "cannot write " + path;
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // Windows does not replace an existing file on rename.
        std::remove(path.c_str());
        if (std::rename(temp.c_str(), path.c_str()) != 0) {
            std::remove(temp.c_str());
            error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

} // namespace

bool parseIntelHex(const std::string& text, std::vector<uint8_t>& image, std::string& error)
{
    std::vector<uint8_t> data;
    std::vector<bool> written;
    uint32_t base = 0;
    bool ended = false;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; !ended && std::getline(lines, line); number++) {
        std::string where = "line " + std::to_string(number) + ": ";
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] != ':') {
            error = where + "a record must start with ':'";
            return false;
        }
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i < line.size(); i += 2) {
            int high = hexDigitValue((unsigned char)line[i]);
            int low = i + 1 < line.size() ? hexDigitValue((unsigned char)line[i + 1]) : -1;
            if (high < 0 || low < 0) {
                error = where + "not a hexadecimal record";
                return false;
            }
            bytes.push_back(uint8_t(high * 16 + low));
        }
        if (bytes.size() < 5 || bytes.size() != size_t(bytes[0]) + 5) {
            error = where + "record length does not match its byte count";
            return false;
        }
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
                if (address < base || address >= MAX_FIRMWARE_BYTES) {
                    error = where + "data at address " + hexAddress(address) +
                            " makes the image larger than " +
                            std::to_string(MAX_FIRMWARE_BYTES) + " bytes";
                    return false;
                }
                if (address >= data.size()) {
                    data.resize(address + 1, 0xFF);
                    written.resize(address + 1, false);
                }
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
    if (!ended) {
        error = "no end-of-file record";
        return false;
    }
    image.swap(data);
    return true;
}

bool isIntelHex(const std::string& path, const std::string& content)
{
    if (endsWithHex(path))
        return true;
    size_t first = content.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || content[first] != ':')
        return false;
    for (char c : content)
        if (c != ':' && hexDigitValue((unsigned char)c) < 0 && !std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool loadFirmware(const std::string& path, std::vector<uint8_t>& image, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (isIntelHex(path, content)) {
        if (!parseIntelHex(content, image, error)) {
            error = path + ": broken Intel HEX: " + error;
            return false;
        }
    } else {
        image.assign(content.begin(), content.end());
    }
    if (!checkImageSize(image.size(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool buildRecord(const RecordFields& fields, const std::vector<uint8_t>& image,
                 std::string& record, std::string& error)
{
    if (!checkField("--type", fields.type, TYP_SIZE, error) ||
        !checkField("--desc", fields.desc, INFO_SIZE, error) ||
        !checkField("--ver", fields.ver, WERSJA_SIZE, error) || !checkImageSize(image.size(), error))
        return false;

    // The same upper-case coding the updater uses for the board's identity.
    std::string payload(image.size() * 2 + 1, '\0');
    if (!image.empty())
        bytesToHexString(&payload[0], image.data(), int(image.size()));
    payload.pop_back();
    record = "TYPE:" + fields.type + "\r\n" + "DESC:" + fields.desc + "\r\n" + "VER:" + fields.ver +
             "\r\n" + "SUM:" + md5(payload) + "\r\n" + "SIZE:" + std::to_string(payload.size()) +
             "\r\n" + "FILE:" + payload;
    return true;
}

int mkrecordMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    RecordFields fields;
    std::string output, firmware;
    bool haveFirmware = false, optionsEnded = false;
    auto fail = [&err](const std::string& message) {
        err << "vmc-mkrecord: " << message << "\n";
        return 1;
    };

    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            out << usage;
            return 0;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            std::string name = arg, value;
            bool inlineValue = false;
            size_t eq = arg.find('=');
            if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
            std::string* target = name == "--type" ? &fields.type
                                  : name == "--desc" ? &fields.desc
                                  : name == "--ver"  ? &fields.ver
                                  : name == "-o"     ? &output
                                                     : nullptr;
            if (!target) {
                fail("unknown option " + name);
                err << usage;
                return 2;
            }
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    return fail(name + " needs a value");
                value = args[++i];
            }
            *target = value;
            continue;
        }
        if (haveFirmware)
            return fail("only one FIRMWARE file may be given");
        firmware = arg;
        haveFirmware = true;
    }
    if (!haveFirmware) {
        fail("no FIRMWARE file given");
        err << usage;
        return 2;
    }

    std::vector<uint8_t> image;
    std::string record, error;
    if (!loadFirmware(firmware, image, error) || !buildRecord(fields, image, record, error))
        return fail(error);
    if (output.empty()) {
        out.write(record.data(), std::streamsize(record.size()));
        out.flush();
        if (!out)
            return fail("cannot write the record to standard output");
    } else if (!writeFile(output, record, error)) {
        return fail(error);
    }
    return 0;
}
