// ECDSA P-256 verification through CNG. bcrypt.dll is loaded at the first
// call, so a program that never checks a signature imports nothing new and
// still starts where the library is missing.
#include "os/ecdsa.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>

namespace {

struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithm = nullptr;
    decltype(&BCryptCreateHash) createHash = nullptr;
    decltype(&BCryptHashData) hashData = nullptr;
    decltype(&BCryptFinishHash) finishHash = nullptr;
    decltype(&BCryptDestroyHash) destroyHash = nullptr;
    decltype(&BCryptImportKeyPair) importKey = nullptr;
    decltype(&BCryptDestroyKey) destroyKey = nullptr;
    decltype(&BCryptVerifySignature) verify = nullptr;
    bool loaded = false;
};

template <typename F> bool bind(HMODULE dll, const char* name, F& function)
{
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return function != nullptr;
}

const Cng& cng()
{
    static const Cng functions = [] {
        Cng c;
        // The system folder only: the program's own folder, searched first by
        // a plain load, may hold a bcrypt.dll that approves every signature.
        HMODULE dll = LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        c.loaded = dll && bind(dll, "BCryptOpenAlgorithmProvider", c.open) &&
                   bind(dll, "BCryptCloseAlgorithmProvider", c.closeAlgorithm) &&
                   bind(dll, "BCryptCreateHash", c.createHash) &&
                   bind(dll, "BCryptHashData", c.hashData) &&
                   bind(dll, "BCryptFinishHash", c.finishHash) &&
                   bind(dll, "BCryptDestroyHash", c.destroyHash) &&
                   bind(dll, "BCryptImportKeyPair", c.importKey) &&
                   bind(dll, "BCryptDestroyKey", c.destroyKey) &&
                   bind(dll, "BCryptVerifySignature", c.verify);
        return c;
    }();
    return functions;
}

bool sha256(const Cng& c, const std::string& message, UCHAR (&digest)[32])
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (c.open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = c.createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // BCryptHashData takes a ULONG count: feed the message in pieces.
    for (size_t at = 0; ok && at < message.size();) {
        ULONG n = ULONG(message.size() - at > 0x10000000 ? 0x10000000 : message.size() - at);
        ok = c.hashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data() + at)), n,
                        0) == 0;
        at += n;
    }
    ok = ok && c.finishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash)
        c.destroyHash(hash);
    c.closeAlgorithm(algorithm, 0);
    return ok;
}

} // namespace

bool verifyP256(const P256Point& key, const std::string& message, const P256Signature& signature)
{
    const Cng& c = cng();
    UCHAR digest[32];
    if (!c.loaded || !sha256(c, message, digest))
        return false;

    // The public blob: a header, then X and Y without the point's 04 byte.
    UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.data() + 1, 64);

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (c.open(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0)
        return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    UCHAR raw[64];
    std::memcpy(raw, signature.data(), sizeof raw);
    bool ok = c.importKey(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob,
                          0) == 0 &&
              c.verify(handle, nullptr, digest, sizeof digest, raw, sizeof raw, 0) == 0;
    if (handle)
        c.destroyKey(handle);
    c.closeAlgorithm(algorithm, 0);
    return ok;
}
