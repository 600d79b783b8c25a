// Signing a record with OpenSSL's libcrypto.
#include "mkrecord.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "record/hex.h"

namespace {

// No passphrase prompt: a tool run by scripts must not stop to ask.
int noPassphrase(char*, int, int, void*) { return 0; }

} // namespace

bool signMessage(const std::string& keyPath, const std::string& message, std::string& signatureHex,
                 std::string& error)
{
    FILE* file = std::fopen(keyPath.c_str(), "rb");
    if (!file) {
        error = "cannot open the key " + keyPath;
        return false;
    }
    // An encrypted key gets an empty passphrase length from noPassphrase, so it fails to load and
    // leaves key null, reported below with the other unusable keys.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PrivateKey(file, nullptr, noPassphrase, nullptr), EVP_PKEY_free);
    std::fclose(file);
    char group[32] = {};
    // The null test must come first, since the later calls use the key. The group name is compared
    // because "EC" alone would admit other curves.
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") ||
        !EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                        nullptr) ||
        std::strcmp(group, "prime256v1") != 0) {
        error = keyPath +
                " is not an EC P-256 private key in PEM without a passphrase "
                "(make one with: openssl ecparam -name prime256v1 -genkey -noout -out KEY.pem)";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A P-256 signature in DER takes at most 72 bytes: a 2-byte header and two integers of up to
    // 35 each. length goes in as the room available and comes back as the bytes used.
    std::vector<uint8_t> der(80);
    size_t length = der.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), der.data(), &length, bytes, message.size()) != 1) {
        error = "signing with " + keyPath + " failed";
        return false;
    }
    // Drops the unused tail before encoding: a 70-byte signature becomes 140 hex digits.
    der.resize(length);
    signatureHex = bytesToHex(der.data(), der.size(), HexCase::Lower);
    return true;
}
