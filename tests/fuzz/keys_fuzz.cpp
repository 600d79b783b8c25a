// Fuzzes the readers of key and signature text: PEM blocks, base64, DER
// signatures, hexadecimal, and the curve check behind them. The input is
// offered to each as it stands.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "record/hex.h"
#include "record/keycoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<P256Point> keys;
    std::string error;
    if (parsePublicKeysPem(text, keys, error)) {
        for (const P256Point& key : keys)
            if (!p256PointOnCurve(key))
                std::abort(); // a key taken must lie on the curve
    } else if (error.empty() || !keys.empty()) {
        std::abort(); // a refusal says why and adds nothing
    }
    std::vector<uint8_t> bytes;
    base64Decode(text, bytes);
    if (bytes.size() > size)
        std::abort();
    P256Signature raw;
    derSignatureToRaw(data, size, raw);
    if (hexToBytes(text.data(), size, bytes) &&
        (bytes.size() * 2 != size ||
         bytesToHex(bytes.data(), bytes.size(), HexCase::Lower).size() != size))
        std::abort();
    if (size >= 65) {
        P256Point point;
        std::copy(data, data + 65, point.begin());
        p256PointOnCurve(point);
    }
    return 0;
}
