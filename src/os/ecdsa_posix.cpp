// ECDSA P-256 verification through OpenSSL's libcrypto.
#include "os/ecdsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

Pkey importKey(const P256Point& point)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    char group[] = "prime256v1";
    unsigned char pub[65];
    std::copy(point.begin(), point.end(), pub);
    // The entries point into group and pub rather than copying them, so both arrays must live
    // until the fromdata call; length 0 has the name measured by strlen.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    return Pkey(key);
}

// libcrypto takes the DER form; r and s are re-encoded as it wants them.
bool toDer(const P256Signature& raw, unsigned char* der, int& length)
{
    Sig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    // Success hands r and s over to sig; on failure they are still owned here, and BN_free accepts
    // null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // Without a buffer the call only measures, so an encoding too long for der is refused before
    // anything is written.
    if (i2d_ECDSA_SIG(sig.get(), nullptr) > length)
        return false;
    // This advances der past the output, but only the local copy of the pointer.
    length = i2d_ECDSA_SIG(sig.get(), &der);
    return length > 0;
}

} // namespace

bool verifyP256(const P256Point& key, const std::string& message, const P256Signature& signature)
{
    // At most 72 bytes are needed: a set top bit adds a zero byte, so r and s take 2 + 33 each,
    // plus 2 for the sequence header.
    unsigned char der[80];
    int derLength = sizeof der;
    Pkey pkey = importKey(key);
    MdCtx md(EVP_MD_CTX_new());
    if (!pkey || !md || !toDer(signature, der, derLength))
        return false;
    // Compared with 1 because errors can be negative, which a plain truth test would accept.
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(md.get(), der, size_t(derLength),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}
