// The publisher's signature on an update record.
#include "record/signature.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "record/hex.h"
#include "record/keycoding.h"

namespace {

// Version 2 names the boards (FOR:); a version 1 signature names none and
// is refused, since it would let a record for one board program any other.
const char MESSAGE_PREFIX[] = "vmc-record-signature-v2\n";
const char FOR_NAME[] = "FOR:";

// Writes the length before the bytes, so "FW" becomes "2:FW" and a line feed. Text cannot be moved
// from one field to the next without changing the message, even if a field holds colons or line
// feeds.
void appendEntry(std::string& message, const char* bytes, size_t length)
{
    message += std::to_string(length);
    message += ':';
    message.append(bytes, length);
    message += '\n';
}

// Upper case only: boardNamed compares byte by byte and does not fold case.
bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The reply text as the record reader sees it: up to the first zero byte.
size_t replyTextLength(const Record& record)
{
    const unsigned char* text = record.http_stream;
    const void* end = std::memchr(text, 0, HTTP_STREAM_SIZE);
    return end ? size_t(static_cast<const unsigned char*>(end) - text) : HTTP_STREAM_SIZE;
}

// Counts the name anywhere in the reply text, not just at the start of a line, so one inside a
// description counts too. The name must not be empty, or the search would never advance.
size_t occurrences(const Record& record, const char* name)
{
    const unsigned char* text = record.http_stream;
    const unsigned char* end = text + replyTextLength(record);
    const size_t length = std::strlen(name);
    size_t count = 0;
    for (const unsigned char* at = text; (at = std::search(at, end, name, name + length)) != end;
         at += length)
        count++;
    return count;
}

} // namespace

// Builds the exact bytes a signature covers, so any change to the order or form of the entries
// invalidates signatures already made. The four texts end at their zero byte, but imageText needs
// none: exactly size bytes are read, and the caller must make sure they exist. A size of 1000 adds
// "4:1000", then "1000:" and the image.
std::string signedMessage(const char* type, const char* version, const char* desc,
                          const char* forBoards, const unsigned char* imageText, uint32_t size)
{
    std::string message = MESSAGE_PREFIX;
    for (const char* field : {type, version, desc, forBoards})
        appendEntry(message, field, std::strlen(field));
    std::string sizeText = std::to_string(size);
    appendEntry(message, sizeText.data(), sizeText.size());
    appendEntry(message, reinterpret_cast<const char*>(imageText), size);
    return message;
}

bool forBoardsWellFormed(const std::string& forBoards)
{
    if (forBoards == ANY_BOARD)
        return true;
    size_t start = 0;
    for (;;) {
        size_t end = forBoards.find(',', start);
        // Each entry runs to the next comma or the end; a trailing comma leaves a last entry of
        // length 0, which is held to the same length limits.
        size_t length = (end == std::string::npos ? forBoards.size() : end) - start;
        if (length < MIN_BOARD_PREFIX || length > MAX_BOARD_PREFIX ||
            !std::all_of(forBoards.begin() + long(start), forBoards.begin() + long(start + length),
                         isUpperHexDigit))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// True when the identity starts with one of the listed prefixes. With "12AB,34CD" and identity
// "34CD99", the entry at 0 differs and the one at 5 matches. An identity shorter than a prefix
// does not match it.
bool boardNamed(const std::string& forBoards, const char* identity)
{
    if (!forBoardsWellFormed(forBoards))
        return false;
    if (forBoards == ANY_BOARD)
        return true;
    const std::string text = identity;
    for (size_t start = 0; start <= forBoards.size();) {
        // find gives npos after the last comma; min turns that into the text's end, and start then
        // passes the size and ends the loop.
        size_t end = std::min(forBoards.find(',', start), forBoards.size());
        if (text.compare(0, end - start, forBoards, start, end - start) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// True when prefix is itself a beginning of EVERY_IDENTITY_START: if that were "AB", "A" and "AB"
// would qualify and "ABC" would not.
bool prefixNamesEveryBoard(const std::string& prefix)
{
    const std::string start = EVERY_IDENTITY_START;
    return prefix.size() <= start.size() && start.compare(0, prefix.size(), prefix) == 0;
}

// Splits without checking: an empty text gives one empty prefix, and a trailing comma adds one at
// the end.
std::vector<std::string> forBoardsPrefixes(const std::string& forBoards)
{
    std::vector<std::string> prefixes;
    for (size_t start = 0; start <= forBoards.size();) {
        const size_t end = std::min(forBoards.find(',', start), forBoards.size());
        prefixes.push_back(forBoards.substr(start, end - start));
        start = end + 1;
    }
    return prefixes;
}

bool forBoardsNameEveryBoard(const std::string& forBoards)
{
    if (!forBoardsWellFormed(forBoards))
        return false;
    for (const std::string& prefix : forBoardsPrefixes(forBoards))
        if (prefix == ANY_BOARD || prefixNamesEveryBoard(prefix))
            return true;
    return false;
}

// Keeps the first error; later ones do not replace it.
void TrustedKeys::noteError(const std::string& error)
{
    if (refusal.empty())
        refusal = error;
}

bool TrustedKeys::add(const std::string& pem, std::string& error)
{
    // Set before parsing, so a key text that fails still leaves signatures required instead of
    // switching the check off.
    signaturesRequired = true;
    std::vector<P256Point> keys;
    if (!parsePublicKeysPem(pem, keys, error)) {
        noteError(error);
        return false;
    }
    // With built-in keys present, every key in the text must be one of them, and this is settled
    // before trusted is touched. The first accepted text replaces the full set and later ones add
    // to it: from A and B, adding A leaves A, then adding B gives both.
    if (!builtIn.empty()) {
        for (const P256Point& key : keys) {
            if (std::find(builtIn.begin(), builtIn.end(), key) == builtIn.end()) {
                error = "the key is not one of the keys built into this program; --pubkey can "
                        "only narrow them";
                noteError(error);
                return false;
            }
        }
        if (!narrowed)
            trusted.clear();
        narrowed = true;
    }
    trusted.insert(trusted.end(), keys.begin(), keys.end());
    return true;
}

// Belongs before add, which compares only with the built-in keys already present. All points are
// checked before either list grows, so a bad one adds nothing.
bool TrustedKeys::addBuiltIn(const P256Point* points, size_t count, std::string& error)
{
    signaturesRequired = true;
    for (size_t i = 0; i < count; i++) {
        if (!p256PointOnCurve(points[i])) {
            error = "key " + std::to_string(i + 1) + ": the point is not on the curve P-256";
            noteError(error);
            return false;
        }
    }
    builtIn.insert(builtIn.end(), points, points + count);
    trusted.insert(trusted.end(), points, points + count);
    return true;
}

std::string recordBoards(const Record& record)
{
    // Two FOR: lines could be read one way here and another way elsewhere.
    if (occurrences(record, FOR_NAME) != 1)
        return "";
    // Zeroed because ppar writes nothing for a name at offset 0, which occurrences still counts;
    // the result is then empty.
    unsigned char value[FOR_SIZE] = {};
    ppar(record.http_stream, HTTP_STREAM_SIZE, reinterpret_cast<const unsigned char*>(FOR_NAME),
         value, sizeof value);
    return reinterpret_cast<const char*>(value);
}

namespace {

// The place in the trusted keys of the key whose signature (SIG:) on the
// record as it was read, with the FOR value given, is valid; -1 for none.
int validSigner(const Record& record, const char* forBoards, const TrustedKeys& trusted)
{
    // Only an image text the buffer holds can have been signed.
    if (record.xmega_image_size > uint32_t(MAX_IMAGE_TEXT))
        return -1;
    // Read with the same field rules as the other fields; a missing field
    // leaves the buffer empty, which no key accepts.
    unsigned char sig[SIG_SIZE] = {};
    ppar(record.http_stream, HTTP_STREAM_SIZE, reinterpret_cast<const unsigned char*>("SIG:"), sig,
         sizeof sig);
    std::vector<uint8_t> der;
    P256Signature raw;
    if (!hexToBytes(reinterpret_cast<const char*>(sig),
                    std::strlen(reinterpret_cast<const char*>(sig)), der) ||
        !derSignatureToRaw(der.data(), der.size(), raw))
        return -1;
    // Uses the fields as copied into the record, not the raw reply, so readRecord must have run
    // first. The size check above keeps the image read inside obraz.
    const std::string message = signedMessage(record.typ, record.wersja, record.info, forBoards,
                                              record.obraz, record.xmega_image_size);
    const std::vector<P256Point>& keys = trusted.keys();
    for (size_t i = 0; i < keys.size(); i++)
        if (verifyP256(keys[i], message, raw))
            return int(i);
    return -1;
}

} // namespace

bool recordSignatureValid(const Record& record, const char* forBoards, const TrustedKeys& keys)
{
    return validSigner(record, forBoards, keys) >= 0;
}

// With a null identity, no board is compared and the FOR value need only be well formed. The same
// value is then part of the signed message, so altering it breaks the signature.
bool recordSignatureAccepted(const Record& record, const char* identity, const TrustedKeys& keys)
{
    if (!keys.required())
        return true;
    const std::string boards = recordBoards(record);
    const bool named = identity ? boardNamed(boards, identity) : forBoardsWellFormed(boards);
    return named && recordSignatureValid(record, boards.c_str(), keys);
}

// The index refers to keys.keys() as it stands now, so narrowing can shift it. The FOR value is
// not checked for form or against a board here.
int recordSigner(const Record& record, const TrustedKeys& keys)
{
    if (!keys.required())
        return -1;
    return validSigner(record, recordBoards(record).c_str(), keys);
}
