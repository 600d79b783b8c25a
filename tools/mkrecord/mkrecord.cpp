// vmc-mkrecord: the command line, and --check's report.
#include "mkrecord.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>

#include "record/bounded_read.h"
#include "record/build.h"
#include "record/check.h"
#include "record/firmware.h"
#include "record/hex.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"

#include "help/vmc_mkrecord_help.h"

namespace {

const char* const USAGE = VMC_MKRECORD_HELP;

// A header as the server sends it: the updater never finds a field at the
// very start of a reply, so a record file is read behind one.
const char REPLY_HEADER[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

bool readSmallFile(const std::string& path, size_t limit, std::string& content, std::string& error)
{
    std::string reason;
    switch (readBoundedFile(path, limit, content, reason)) {
    case BoundedRead::Ok: return true;
    case BoundedRead::TooLarge:
        error = path + " is longer than " + std::to_string(limit) + " bytes";
        return false;
    case BoundedRead::NotOpened:
    case BoundedRead::Directory:
    case BoundedRead::ReadFailed: break;
    }
    error = "cannot read " + path;
    return false;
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
        for (const char* name : RECORD_FIELD_NAMES) {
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

// --check: the record as the updater reads it, field by field; whether it
// would be programmed is the updater's own check (checkRecord).
int checkRecordFile(const std::string& path, const std::vector<std::string>& keyFiles,
                    const std::string& identity, std::ostream& out, std::ostream& err)
{
    std::string body, error;
    const size_t room = HTTP_STREAM_SIZE - 1 - (sizeof REPLY_HEADER - 1);
    if (!readSmallFile(path, room, body, error)) {
        err << "vmc-mkrecord: " << error << "\n";
        return 1;
    }
    TrustedKeys keys;
    for (const std::string& keyFile : keyFiles) {
        std::string pem;
        if (!readSmallFile(keyFile, 64 * 1024, pem, error) || !keys.add(pem, error)) {
            err << "vmc-mkrecord: " << keyFile << ": " << error << "\n";
            return 1;
        }
    }

    const std::string reply = REPLY_HEADER + body;
    auto record = std::make_unique<Record>();
    storeReply(*record, reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    const int32_t size = readRecord(*record);
    const std::string boards = recordBoards(*record);
    std::vector<unsigned char> imageBytes(MAX_IMAGE_BYTES);
    const RecordVerdict verdict =
        checkRecord(*record, keys, identity.empty() ? nullptr : identity.c_str(), imageBytes.data(),
                    imageBytes.size());

    // What a publisher should mend, whether or not the updater would notice.
    std::string problem = layoutProblem(body);
    for (const char* name : RECORD_FIELD_NAMES) {
        if (problem.empty() && std::strcmp(name, "SIG:") != 0 && std::strcmp(name, "FOR:") != 0 &&
            body.find(name) == std::string::npos)
            problem = std::string("no ") + name + " field";
    }
    const size_t fileAt = body.find("FILE:");
    if (problem.empty() && verdict == RecordVerdict::SizeOutOfRange)
        problem =
            "SIZE " + std::to_string(size) + " is outside 0.." + std::to_string(MAX_IMAGE_TEXT);
    else if (problem.empty() && body.size() - fileAt - 5 < size_t(size))
        problem = "the image text is shorter than SIZE";
    else if (problem.empty() &&
             (size % 2 != 0 || !decodeImage(record->obraz, uint32_t(size) / 2, imageBytes.data())))
        problem = "the image text is not pairs of hexadecimal digits";
    else if (problem.empty() && verdict == RecordVerdict::DamagedImage)
        problem = "the image text is empty";
    out << "TYPE: " << record->typ << "\nVER: " << record->wersja << "\nSIZE: " << size << "\n";
    if (body.find("FOR:") == std::string::npos)
        out << "FOR: none (a keyed updater takes the record on no board)\n";
    else if (!forBoardsWellFormed(boards))
        out << "FOR: not one well-formed field (a keyed updater takes the record on no board)\n";
    else
        out << "FOR: " << boards << (forBoardsNameEveryBoard(boards) ? " (every board)" : "")
            << "\n";
    out << "well formed: " << (problem.empty() ? "yes" : "no, " + problem) << "\n";
    out << "sum: " << (recordArrivedWhole(verdict) ? "matches" : "does not match") << "\n";

    if (keyFiles.empty()) {
        out << "signature: not checked (no --pubkey)\n";
    } else if (verdict == RecordVerdict::NotFirmware) {
        // As the updater: a record that is not firmware never reaches the board.
        out << "signature: not needed (TYPE holds no FW: never programmed)\n";
    } else {
        const bool valid = recordArrivedWhole(verdict) && forBoardsWellFormed(boards) &&
                           recordSignatureValid(*record, boards.c_str(), keys);
        out << "signature: " << (valid ? "valid" : "missing or not valid for these keys") << "\n";
    }
    bool boardTakes = true;
    if (!identity.empty()) {
        boardTakes = boardNamed(boards, identity.c_str());
        out << "board " << identity << ": "
            << (boardTakes ? "named by FOR" : "not named by FOR: a keyed updater refuses it")
            << "\n";
    }
    // A record that is not firmware is sound when it came whole: the
    // updater never programs it, so it needs no signature and no decode.
    const bool accepted = verdict == RecordVerdict::Good || verdict == RecordVerdict::NotFirmware;
    return problem.empty() && accepted && boardTakes ? 0 : 1;
}

} // namespace

int mkrecordMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    RecordFields fields;
    std::string output, firmware, signKey, format, check, identity;
    std::vector<std::string> keyFiles, prefixes;
    bool haveFirmware = false, anyBoard = false;
    auto fail = [&err](const std::string& message) {
        err << "vmc-mkrecord: " << message << "\n";
        return 1;
    };

    const std::vector<OptionName> names = {
        {"-h", false},     {"--help", false},  {"--for-any-board", false},
        {"--type", true},  {"--desc", true},   {"--ver", true},
        {"-o", true},      {"--sign", true},   {"--format", true},
        {"--check", true}, {"--pubkey", true}, {"--for", true},
        {"--id", true},
    };
    for (const CommandWord& word : readCommandWords(args, names)) {
        const std::string& name = word.name;
        if (word.kind == CommandWord::Unknown) {
            fail("unknown option " + name);
            err << USAGE;
            return 2;
        }
        if (word.kind == CommandWord::NoValue)
            return fail(name + " needs a value");
        if (word.kind == CommandWord::Operand) {
            if (haveFirmware)
                return fail("only one FIRMWARE file may be given");
            firmware = word.value;
            haveFirmware = true;
            continue;
        }
        if (name == "-h" || name == "--help") {
            out << USAGE;
            return 0;
        }
        if (name == "--for-any-board") {
            anyBoard = true;
            continue;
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
                                                   : &identity;
        *target = word.value;
        if (target == &pubkey)
            keyFiles.push_back(pubkey);
        if (target == &prefix)
            prefixes.push_back(upperCase(prefix));
    }
    if (!check.empty()) {
        if (haveFirmware)
            return fail("--check takes a RECORD, not a FIRMWARE file");
        identity = upperCase(identity);
        if (!identity.empty() &&
            (identity.size() != MAX_BOARD_PREFIX || !forBoardsWellFormed(identity)))
            return fail("--id takes the board's identity: 118 hexadecimal digits, as vmc-update "
                        "--identify prints it");
        return checkRecordFile(check, keyFiles, identity, out, err);
    }
    if (!keyFiles.empty() || !identity.empty())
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
    ImageFormat firmwareFormat = ImageFormat::Auto;
    if (format == "hex")
        firmwareFormat = ImageFormat::Hex;
    else if (format == "bin")
        firmwareFormat = ImageFormat::Binary;
    else if (!format.empty())
        return fail("--format must be hex or bin");

    // The private key is read here only: the record library is given the
    // signing, never the key.
    RecordSigner sign;
    if (!signKey.empty())
        sign = [&signKey](const std::string& message, std::string& signatureHex,
                          std::string& error) {
            return signMessage(signKey, message, signatureHex, error);
        };
    std::vector<uint8_t> image;
    std::string record, error;
    if (!loadFirmware(firmware, image, error, firmwareFormat) ||
        !buildRecord(fields, image, record, error, sign))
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
