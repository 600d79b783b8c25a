// The key the fuzzers build in, so that they take the keyed path: SIG: and
// FOR: read, the DER decoded, the signature checked.
#pragma once
#include <string>

#include "record/signature.h"

// The keys, with checking on; firstError() is empty when the key was taken.
inline TrustedKeys fuzzKeys()
{
    TrustedKeys keys;
    std::string error;
    keys.add("-----BEGIN PUBLIC KEY-----\n"
             "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEKpTRyew6TwWHOw+GAcs7UsblB1yo\n"
             "ckIArWSNIp1yOCqK2J9GsJnVrwf1/z+KCUfAh+dWGVa9e4QeUIMtZ0/7Rw==\n"
             "-----END PUBLIC KEY-----\n",
             error);
    return keys;
}
