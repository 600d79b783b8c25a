// vmc-mkrecord: the command line, and --check's report.
#include "mkrecord.h"

#include <cctype>
#include <ostream>

#include "os/options.h"
#include "record/bounded_read.h"
#include "record/build.h"
#include "record/firmware.h"
#include "record/record.h"
#include "record/signature.h"
#include "record_check.h"

#include "build_info.h"
#include "help/vmc_mkrecord_help.h"

namespace {

// Turns the command line into one of two runs. mkrecordMain first reads the words into local
// variables, and combinations that conflict are refused after that loop. With --check,
// checkRecordPath loads the record and the public keys, then hands them to checkRecordFile and
// printRecordCheck. Otherwise the firmware is loaded, buildRecord makes the whole record in
// memory, and it goes to standard output or through replaceFile. Status 0 is success, 1 a refusal
// or failure, and 2 a usage error that also prints the help.
const char* const USAGE = VMC_MKRECORD_HELP;

std::string upperCase(std::string text)
{
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 is where
    // char is signed.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// --check: the record as the updater reads it, field by field; whether it
// would be programmed is the updater's own check (checkRecord).
int checkRecordPath(const std::string& path, const std::vector<std::string>& keyFiles,
                    const std::string& identity, std::ostream& out, std::ostream& err)
{
    RecordFile file = readRecordFile(path);
    if (file.read != BoundedRead::Ok) {
        err << "vmc-mkrecord: " << readError(path, file.read, MAX_RECORD_FILE) << "\n";
        return 1;
    }
    // Keys from several --pubkey files gather in one set, and the first file that cannot be read
    // or added ends the run before the record is checked.
    TrustedKeys keys;
    for (const std::string& keyFile : keyFiles) {
        // Declared inside the loop so that error starts empty for each key file; the test below
        // takes a non-empty error as a failed read and then skips keys.add.
        std::string pem, error, reason;
        const BoundedRead read = readBoundedFile(keyFile, 64 * 1024, pem, reason);
        if (read != BoundedRead::Ok)
            error = readError(keyFile, read, 64 * 1024);
        if (!error.empty() || !keys.add(pem, error)) {
            err << "vmc-mkrecord: " << keyFile << ": " << error << "\n";
            return 1;
        }
    }
    // A null pointer, not an empty set, is what makes checkRecordFile report the signature as not
    // checked.
    const RecordCheck check = checkRecordFile(file, keyFiles.empty() ? nullptr : &keys, identity);
    printRecordCheck(check, out);
    return check.passes ? 0 : 1;
}

// These codes link a row of OPTIONS to its case in mkrecordMain's switch, so a new option needs
// all three. They share that switch with HELP_OPTION and VERSION_OPTION and must differ from both.
enum OptionCode { FOR_ANY_BOARD, TYPE, DESC, VER, OUTPUT, SIGN, FORMAT, CHECK, PUBKEY, FOR, ID };

// Each row gives the code, the long name, the short letter and whether a value follows. OUTPUT has
// no long name, so it is reached as -o alone.
const std::vector<OptionSpec> OPTIONS = {
    HELP_SPEC,
    VERSION_SPEC,
    {FOR_ANY_BOARD, "for-any-board", 0, false},
    {TYPE, "type", 0, true},
    {DESC, "desc", 0, true},
    {VER, "ver", 0, true},
    {OUTPUT, nullptr, 'o', true},
    {SIGN, "sign", 0, true},
    {FORMAT, "format", 0, true},
    {CHECK, "check", 0, true},
    {PUBKEY, "pubkey", 0, true},
    {FOR, "for", 0, true},
    {ID, "id", 0, true},
};

} // namespace

const std::vector<OptionSpec>& mkrecordOptions() { return OPTIONS; }

int mkrecordMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    RecordFields fields;
    std::string output, firmware, signKey, format, check, identity;
    std::vector<std::string> keyFiles, prefixes;
    bool haveFirmware = false, anyBoard = false;
    // Returns 1 so that a caller can print and leave in one statement; the usage errors ignore
    // that result and return 2.
    auto fail = [&err](const std::string& message) {
        err << "vmc-mkrecord: " << message << "\n";
        return 1;
    };

    // Words are handled in order, so --help before an unknown option prints the help and returns
    // 0, while after it the run has already ended with 2. A repeated single-value option keeps its
    // last value; --pubkey and --for accumulate.
    for (const CommandWord& word : readCommandWords(args, OPTIONS)) {
        if (word.kind == CommandWord::Unknown || word.kind == CommandWord::NoValue) {
            const std::string name = refusedOptionName(word);
            if (word.kind == CommandWord::NoValue)
                return fail(name + " needs a value");
            fail("unknown option " + name);
            err << USAGE;
            return 2;
        }
        if (word.kind == CommandWord::Operand) {
            // The flag, not an empty firmware string, tells whether an operand was given, so an
            // empty operand counts as one too.
            if (haveFirmware)
                return fail("only one FIRMWARE file may be given");
            firmware = word.value;
            haveFirmware = true;
            continue;
        }
        const std::string& value = word.value;
        switch (word.spec->id) {
        case HELP_OPTION: out << USAGE; return 0;
        case VERSION_OPTION: out << VMC_VERSION_LINE("vmc-mkrecord") << "\n"; return 0;
        case FOR_ANY_BOARD: anyBoard = true; break;
        case TYPE: fields.type = value; break;
        case DESC: fields.desc = value; break;
        case VER: fields.ver = value; break;
        case OUTPUT: output = value; break;
        case SIGN: signKey = value; break;
        case FORMAT: format = value; break;
        case CHECK: check = value; break;
        case PUBKEY: keyFiles.push_back(value); break;
        case FOR: prefixes.push_back(upperCase(value)); break;
        case ID: identity = value; break;
        }
    }
    if (!check.empty()) {
        if (haveFirmware)
            return fail("--check takes a RECORD, not a FIRMWARE file");
        identity = upperCase(identity);
        // The length test is needed beside forBoardsWellFormed, since a FOR field may hold shorter
        // prefixes while --id must be one board's full identity. The upper-casing above comes
        // first because checkRecordFile expects upper-case digits.
        if (!identity.empty() &&
            (identity.size() != MAX_BOARD_PREFIX || !forBoardsWellFormed(identity)))
            return fail("--id takes the board's identity: 118 hexadecimal digits, as vmc-update "
                        "--identify prints it");
        return checkRecordPath(check, keyFiles, identity, out, err);
    }
    // Reached only when no check is asked for; without this refusal both options would be silently
    // ignored while a record is built.
    if (!keyFiles.empty() || !identity.empty())
        return fail("--pubkey and --id go with --check");
    if (anyBoard && !prefixes.empty())
        return fail("--for-any-board names every board: give it without --for");
    fields.forBoards = anyBoard ? ANY_BOARD : "";
    // Joins with commas and none in front: 05A1 and 05B2 give "05A1,05B2". With --for-any-board
    // the list is empty here, so ANY_BOARD stays as set.
    for (const std::string& prefix : prefixes)
        fields.forBoards += (fields.forBoards.empty() ? "" : ",") + prefix;
    if (!haveFirmware) {
        fail("no FIRMWARE file given");
        err << USAGE;
        return 2;
    }
    // Without --format this stays Auto and the choice is left to loadFirmware.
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
    // Without --sign the signer stays empty and is passed to buildRecord like that. The lambda
    // holds signKey by reference, which is sound because it is used only while this function runs.
    if (!signKey.empty())
        sign = [&signKey](const std::string& message, std::string& signatureHex,
                          std::string& error) {
            return signMessage(signKey, message, signatureHex, error);
        };
    std::vector<uint8_t> image;
    std::string record, error;
    // buildRecord runs only after the image has loaded, so error holds the message of whichever
    // step failed.
    if (!loadFirmware(firmware, image, error, firmwareFormat) ||
        !buildRecord(fields, image, record, error, sign))
        return fail(error);
    // Output starts only once the record is complete, so a failed load or build leaves an existing
    // output file untouched.
    if (output.empty()) {
        out.write(record.data(), std::streamsize(record.size()));
        // Flushed before the stream is tested, so that a write failing late, as on a full disk,
        // still gives status 1.
        out.flush();
        if (!out)
            return fail("cannot write the record to standard output");
    } else if (!replaceFile(output, record, error)) {
        return fail(error);
    }
    return 0;
}
