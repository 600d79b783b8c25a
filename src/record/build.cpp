// Building an update record body from an image.
#include "record/build.h"

#include "record/firmware.h"
#include "record/hex.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"

namespace {

// Rejects a text that would not come back unchanged from the finished record. capacity counts one
// byte beyond the text, so a capacity of 16 allows 15 characters. On failure error starts with the
// option's name.
bool checkField(const char* option, const std::string& text, size_t capacity, std::string& error)
{
    // Fields are lines ended by CR LF, so a break inside a text would end its field early.
    if (text.find_first_of("\r\n") != std::string::npos) {
        error = std::string(option) + " text must not hold a carriage return or line feed";
        return false;
    }
    // The name is refused anywhere in the text, not just at its start: "see VER:2" fails, while
    // "see ver:2" passes because the search is case-sensitive.
    for (const char* name : RECORD_FIELD_NAMES) {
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
                 std::string& error, const RecordSigner& sign)
{
    // The chain stops at the first failure, so error describes that one alone.
    if (!checkField("--type", fields.type, TYP_SIZE, error) ||
        !checkField("--desc", fields.desc, INFO_SIZE, error) ||
        !checkField("--ver", fields.ver, WERSJA_SIZE, error) ||
        !checkImageSize(image.size(), error))
        return false;

    // The same upper-case coding the updater uses for the board's identity.
    const std::string payload = bytesToHex(image.data(), image.size(), HexCase::Upper);
    // Before FILE: so that no field search of an older updater meets them.
    std::string sig;
    if (sign) {
        if (fields.forBoards.empty()) {
            error = "--sign needs the boards the record is for: --for PREFIX (the start of their "
                    "identity, repeatable) or --for-any-board";
            return false;
        }
        // Said before the digits are checked, so that "--for 0" too points to
        // --for-any-board.
        for (const std::string& prefix : forBoardsPrefixes(fields.forBoards)) {
            // An empty prefix is passed over here and left to the form check below.
            if (!prefix.empty() && prefixNamesEveryBoard(prefix)) {
                error = "--for " + prefix + " names every board (every identity starts with " +
                        EVERY_IDENTITY_START +
                        "): give the longer prefix of a board model, or --for-any-board to sign "
                        "for every board";
                return false;
            }
        }
        // The list must stay below FOR_SIZE, which leaves one byte of that size unused.
        if (!forBoardsWellFormed(fields.forBoards) || fields.forBoards.size() >= FOR_SIZE) {
            error = "--for takes 2 to 118 hexadecimal digits, at most " +
                    std::to_string((FOR_SIZE - 1) / (MAX_BOARD_PREFIX + 1)) +
                    " whole identities in all";
            return false;
        }
        // The signature covers the hexadecimal text of the image, not its raw bytes, together with
        // the type, version, description and board list. A change to any of them after this point
        // would make the signature wrong.
        const std::string message = signedMessage(
            fields.type.c_str(), fields.ver.c_str(), fields.desc.c_str(), fields.forBoards.c_str(),
            reinterpret_cast<const unsigned char*>(payload.data()), uint32_t(payload.size()));
        std::string signature;
        if (!sign(message, signature, error))
            return false;
        sig = "FOR:" + fields.forBoards + "\r\nSIG:" + signature + "\r\n";
    } else if (!fields.forBoards.empty()) {
        error = "--for and --for-any-board go with --sign: only a signature binds a record to "
                "its boards";
        return false;
    }
    // Written only once every check and the signing have passed, so a failed call leaves record as
    // it was. SUM and SIZE describe the hexadecimal text: an image of 1000 bytes gives SIZE:2000.
    // FILE comes last because the payload has no line end after it.
    record = "TYPE:" + fields.type + "\r\n" + "DESC:" + fields.desc + "\r\n" + "VER:" + fields.ver +
             "\r\n" + "SUM:" + md5(payload) + "\r\n" + "SIZE:" + std::to_string(payload.size()) +
             "\r\n" + sig + "FILE:" + payload;
    return true;
}
