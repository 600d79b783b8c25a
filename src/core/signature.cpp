// The publisher's signature on an update record.
#include "core/signature.h"

#include <cstring>
#include <vector>

#include "core/keycoding.h"
#include "core/record.h"
#include "os/ecdsa.h"

namespace {

// Goes in front without a count of its own; changing one byte of it makes every signature made so
// far fail.
const char MESSAGE_PREFIX[] = "vmc-record-signature-v1\n";

struct KeyStore {
    bool required = false;
    std::vector<P256Point> keys;
    std::string firstError;
};

// Built on the first call, so keys can be added even while other files' static objects are still
// being set up.
KeyStore& store()
{
    static KeyStore keys;
    return keys;
}

// The count is in bytes and comes first, so a colon or newline inside a field cannot pass for its
// end: "1.2" goes in as "3:1.2" and a newline.
void appendEntry(std::string& message, const char* bytes, size_t length)
{
    message += std::to_string(length);
    message += ':';
    message.append(bytes, length);
    message += '\n';
}

} // namespace

std::string signedMessage(const char* type, const char* version, const char* desc,
                          const unsigned char* imageText, uint32_t size)
{
    std::string message = MESSAGE_PREFIX;
    for (const char* field : {type, version, desc})
        appendEntry(message, field, std::strlen(field));
    std::string sizeText = std::to_string(size);
    appendEntry(message, sizeText.data(), sizeText.size());
    // Takes exactly size bytes without looking for a zero byte, so the caller must have that many
    // readable.
    appendEntry(message, reinterpret_cast<const char*>(imageText), size);
    return message;
}

bool addPublicKeys(const std::string& pem, std::string& error)
{
    store().required = true;
    if (parsePublicKeysPem(pem, store().keys, error))
        return true;
    // Later failures reach the caller through error but do not replace the first reason.
    if (store().firstError.empty())
        store().firstError = error;
    return false;
}

bool signaturesRequired() { return store().required; }

const std::string& publicKeyError() { return store().firstError; }

// Clears required as well, so records pass unchecked until addPublicKeys is called again.
void forgetPublicKeys() { store() = KeyStore{}; }

bool recordSignatureAccepted(const char* type, const char* version, const char* desc,
                             const unsigned char* imageText, uint32_t size)
{
    if (!store().required)
        return true;
    // Read with the same field rules as the other fields; a missing field
    // leaves the buffer empty, which no key accepts.
    unsigned char sig[SIG_SIZE] = {};
    ppar(http_stream, HTTP_STREAM_SIZE, reinterpret_cast<const unsigned char*>("SIG:"), sig,
         sizeof sig);
    std::vector<uint8_t> der;
    P256Signature raw;
    if (!hexToBytes(reinterpret_cast<const char*>(sig),
                    std::strlen(reinterpret_cast<const char*>(sig)), der) ||
        !derSignatureToRaw(der.data(), der.size(), raw))
        return false;
    const std::string message = signedMessage(type, version, desc, imageText, size);
    // One matching key is enough. When checking is on but no key was stored, the loop tries
    // nothing and the record is refused.
    for (const P256Point& key : store().keys)
        if (verifyP256(key, message, raw))
            return true;
    return false;
}
