// Turns a firmware image into an update record body that the updater reads.
#include "mkrecord.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>

#include "core/hexcode.h"
#include "core/md5.h"
#include "core/record.h"
#include "core/signature.h"
#include "help/vmc_mkrecord_help.h"

namespace {

const char* const FIELD_NAMES[] = {
    "TYPE:", "DESC:", "VER:", "SUM:", "SIZE:", "FOR:", "SIG:", "FILE:"};

const char* const USAGE = VMC_MKRECORD_HELP;

// A header as the server sends it: the updater never finds a field at the
// very start of a reply, so a record file is read behind one.
const char REPLY_HEADER[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

bool readSmallFile(const std::string& path, size_t limit, std::string& content, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    content.assign(limit + 1, '\0');
    file.read(&content[0], std::streamsize(content.size()));
    content.resize(size_t(file.gcount()));
    if (!file.is_open() || file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (content.size() > limit) {
        error = path + " is longer than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// What the updater would read differently from what the record means:
// it finds field names in upper case only and ends each value at a CR, so
// a lower-case name or a line ended by LF alone makes a record that is
// fetched again for ever. Empty when the layout is sound.
std::string layoutProblem(const std::string& body)
{
    const size_t fileAt = body.find("FILE:");
    const size_t fieldsEnd = fileAt == std::string::npos ? body.size() : fileAt;
    for (size_t line = 0; line < fieldsEnd;) {
        for (const char* name : FIELD_NAMES) {
            const size_t length = std::strlen(name);
            if (upperCase(body.substr(line, length)) == name &&
                body.compare(line, length, name) != 0)
                return "the field name \"" + body.substr(line, length) +
                       "\" is not upper case: the updater reads only " + name;
        }
        const size_t lf = body.find('\n', line);
        if (lf == std::string::npos || lf >= fieldsEnd)
            break;
        if (lf == 0 || body[lf - 1] != '\r')
            return "a line ends with LF alone: the updater ends a value only at CR, so the lines "
                   "must end with CR LF";
        line = lf + 1;
    }
    return "";
}

// --check: the record as the updater reads it, field by field.
int checkRecord(const std::string& path, const std::vector<std::string>& keyFiles,
                const std::string& boardId, std::ostream& out, std::ostream& err)
{
    std::string body, error;
    const size_t room = HTTP_STREAM_SIZE - 1 - (sizeof REPLY_HEADER - 1);
    if (!readSmallFile(path, room, body, error)) {
        err << "vmc-mkrecord: " << error << "\n";
        return 1;
    }
    forgetPublicKeys();
    for (const std::string& keyFile : keyFiles) {
        std::string pem;
        if (!readSmallFile(keyFile, 64 * 1024, pem, error) || !addPublicKeys(pem, error)) {
            err << "vmc-mkrecord: " << keyFile << ": " << error << "\n";
            return 1;
        }
    }

    const std::string reply = REPLY_HEADER + body;
    std::memset(http_stream, 0, sizeof http_stream);
    std::memset(obraz, 0, sizeof obraz);
    char sum[SUM_SIZE] = {}, type[TYP_SIZE] = {}, version[WERSJA_SIZE] = {}, desc[INFO_SIZE] = {};
    storeReply(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    const int32_t size = readRecord(sum, obraz, type, version, desc);
    const std::string boards = recordBoards();

    std::string problem = layoutProblem(body);
    for (const char* name : FIELD_NAMES) {
        if (problem.empty() && std::strcmp(name, "SIG:") != 0 && std::strcmp(name, "FOR:") != 0 &&
            body.find(name) == std::string::npos)
            problem = std::string("no ") + name + " field";
    }
    const size_t fileAt = body.find("FILE:");
    if (problem.empty() && (size < 0 || size > MAX_IMAGE_TEXT))
        problem =
            "SIZE " + std::to_string(size) + " is outside 0.." + std::to_string(MAX_IMAGE_TEXT);
    else if (problem.empty() && body.size() - fileAt - 5 < size_t(size))
        problem = "the image text is shorter than SIZE";
    std::vector<unsigned char> bytes(problem.empty() ? size_t(size) / 2 + 1 : 0);
    if (problem.empty() && (size % 2 != 0 || !decodeImage(obraz, uint32_t(size) / 2, bytes.data())))
        problem = "the image text is not pairs of hexadecimal digits";
    out << "TYPE: " << type << "\nVER: " << version << "\nSIZE: " << size << "\n";
    if (body.find("FOR:") == std::string::npos)
        out << "FOR: none (a keyed updater takes the record on no board)\n";
    else if (!forBoardsWellFormed(boards))
        out << "FOR: not one well-formed field (a keyed updater takes the record on no board)\n";
    else
        out << "FOR: " << boards << (boards == ANY_BOARD ? " (every board)" : "") << "\n";
    out << "well formed: " << (problem.empty() ? "yes" : "no, " + problem) << "\n";

    const char* text = reinterpret_cast<const char*>(obraz);
    const bool sumMatches =
        problem.empty() && md5(std::string(text, strnlen(text, size_t(size) + 1))) == sum;
    out << "sum: " << (sumMatches ? "matches" : "does not match") << "\n";

    bool signatureGood = true;
    if (keyFiles.empty()) {
        out << "signature: not checked (no --pubkey)\n";
    } else if (std::strstr(type, "FW") == nullptr) {
        // As the updater: a record that is not firmware never reaches the board.
        out << "signature: not needed (TYPE holds no FW: never programmed)\n";
    } else {
        signatureGood =
            problem.empty() && forBoardsWellFormed(boards) &&
            recordSignatureValid(type, version, desc, boards.c_str(), obraz, uint32_t(size));
        out << "signature: " << (signatureGood ? "valid" : "missing or not valid for these keys")
            << "\n";
    }
    bool boardTakes = true;
    if (!boardId.empty()) {
        boardTakes = boardNamed(boards, boardId.c_str());
        out << "board " << boardId << ": "
            << (boardTakes ? "named by FOR" : "not named by FOR: a keyed updater refuses it")
            << "\n";
    }
    return problem.empty() && sumMatches && signatureGood && boardTakes ? 0 : 1;
}

bool checkField(const char* option, const std::string& text, size_t capacity, std::string& error)
{
    if (text.find_first_of("\r\n") != std::string::npos) {
        error = std::string(option) + " text must not hold a carriage return or line feed";
        return false;
    }
    for (const char* name : FIELD_NAMES) {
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

} // namespace

bool buildRecord(const RecordFields& fields, const std::vector<uint8_t>& image, std::string& record,
                 std::string& error, const std::string& signKeyPem)
{
    if (!checkField("--type", fields.type, TYP_SIZE, error) ||
        !checkField("--desc", fields.desc, INFO_SIZE, error) ||
        !checkField("--ver", fields.ver, WERSJA_SIZE, error) ||
        !checkImageSize(image.size(), error))
        return false;

    // The same upper-case coding the updater uses for the board's identity.
    std::string payload(image.size() * 2 + 1, '\0');
    if (!image.empty())
        bytesToHexString(&payload[0], image.data(), int(image.size()));
    payload.pop_back();
    // Before FILE: so that no field search of an older updater meets them.
    std::string sig;
    if (!signKeyPem.empty()) {
        if (fields.forBoards.empty()) {
            error = "--sign needs the boards the record is for: --for PREFIX (the start of their "
                    "identity, repeatable) or --for-any-board";
            return false;
        }
        if (!forBoardsWellFormed(fields.forBoards) || fields.forBoards.size() >= FOR_SIZE) {
            error = "--for takes 2 to 118 hexadecimal digits, at most " +
                    std::to_string((FOR_SIZE - 1) / (MAX_BOARD_PREFIX + 1)) +
                    " whole identities in all";
            return false;
        }
        const std::string message = signedMessage(
            fields.type.c_str(), fields.ver.c_str(), fields.desc.c_str(), fields.forBoards.c_str(),
            reinterpret_cast<const unsigned char*>(payload.data()), uint32_t(payload.size()));
        std::string signature;
        if (!signMessage(signKeyPem, message, signature, error))
            return false;
        sig = "FOR:" + fields.forBoards + "\r\nSIG:" + signature + "\r\n";
    } else if (!fields.forBoards.empty()) {
        error = "--for and --for-any-board go with --sign: only a signature binds a record to "
                "its boards";
        return false;
    }
    record = "TYPE:" + fields.type + "\r\n" + "DESC:" + fields.desc + "\r\n" + "VER:" + fields.ver +
             "\r\n" + "SUM:" + md5(payload) + "\r\n" + "SIZE:" + std::to_string(payload.size()) +
             "\r\n" + sig + "FILE:" + payload;
    return true;
}

int mkrecordMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    RecordFields fields;
    std::string output, firmware, signKey, format, check, boardId;
    std::vector<std::string> keyFiles, prefixes;
    bool haveFirmware = false, optionsEnded = false, anyBoard = false;
    auto fail = [&err](const std::string& message) {
        err << "vmc-mkrecord: " << message << "\n";
        return 1;
    };

    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            out << USAGE;
            return 0;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg == "--for-any-board") {
            anyBoard = true;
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
            std::string pubkey, prefix;
            std::string* target = name == "--type"     ? &fields.type
                                  : name == "--desc"   ? &fields.desc
                                  : name == "--ver"    ? &fields.ver
                                  : name == "-o"       ? &output
                                  : name == "--sign"   ? &signKey
                                  : name == "--format" ? &format
                                  : name == "--check"  ? &check
                                  : name == "--pubkey" ? &pubkey
                                  : name == "--for"    ? &prefix
                                  : name == "--id"     ? &boardId
                                                       : nullptr;
            if (!target) {
                fail("unknown option " + name);
                err << USAGE;
                return 2;
            }
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    return fail(name + " needs a value");
                value = args[++i];
            }
            *target = value;
            if (target == &pubkey)
                keyFiles.push_back(pubkey);
            if (target == &prefix)
                prefixes.push_back(upperCase(prefix));
            continue;
        }
        if (haveFirmware)
            return fail("only one FIRMWARE file may be given");
        firmware = arg;
        haveFirmware = true;
    }
    if (!check.empty()) {
        if (haveFirmware)
            return fail("--check takes a RECORD, not a FIRMWARE file");
        boardId = upperCase(boardId);
        if (!boardId.empty() &&
            (boardId.size() != MAX_BOARD_PREFIX || !forBoardsWellFormed(boardId)))
            return fail("--id takes the board's identity: 118 hexadecimal digits, as vmc-update "
                        "--identify prints it");
        return checkRecord(check, keyFiles, boardId, out, err);
    }
    if (!keyFiles.empty() || !boardId.empty())
        return fail("--pubkey and --id go with --check");
    if (anyBoard && !prefixes.empty())
        return fail("--for-any-board names every board: give it without --for");
    fields.forBoards = anyBoard ? ANY_BOARD : "";
    for (const std::string& prefix : prefixes)
        fields.forBoards += (fields.forBoards.empty() ? "" : ",") + prefix;
    if (!haveFirmware) {
        fail("no FIRMWARE file given");
        err << USAGE;
        return 2;
    }
    FirmwareFormat firmwareFormat = FirmwareFormat::Auto;
    if (format == "hex")
        firmwareFormat = FirmwareFormat::Hex;
    else if (format == "bin")
        firmwareFormat = FirmwareFormat::Binary;
    else if (!format.empty())
        return fail("--format must be hex or bin");

    std::vector<uint8_t> image;
    std::string record, error;
    if (!loadFirmware(firmware, image, error, firmwareFormat) ||
        !buildRecord(fields, image, record, error, signKey))
        return fail(error);
    if (output.empty()) {
        out.write(record.data(), std::streamsize(record.size()));
        out.flush();
        if (!out)
            return fail("cannot write the record to standard output");
    } else if (!replaceFile(output, record, error)) {
        return fail(error);
    }
    return 0;
}
