// Fuzzes the record reader with two replies in a row, the way the updater
// receives them: the second lands over what the first left in http_stream.
// The input is the first reply, then the line "@@NEXT@@", then the second
// reply; without that line the second transfer failed and stored nothing.
// A reply that starts with "@@FILL@@" is the rest repeated past the size of
// http_stream, so that short inputs reach the buffer's limits too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_key.h"
#include "os/http.h"
#include "record/fresh_buffers.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"

// The reader never fetches here.
int http(unsigned char*, size_t, const char*) { return 2; }

namespace {

const char SEPARATOR[] = "@@NEXT@@";
const char FILL[] = "@@FILL@@";

// Stores one reply; a filled one is built in a buffer kept between runs, as
// allocating a large one each time would slow the search down.
void store(const uint8_t* part, size_t length)
{
    const size_t markLength = sizeof FILL - 1;
    if (length <= markLength || std::memcmp(part, FILL, markLength) != 0) {
        storeReply(part, length);
        return;
    }
    static unsigned char filled[HTTP_STREAM_SIZE + 16];
    size_t have = std::min(length - markLength, sizeof filled);
    std::memcpy(filled, part + markLength, have);
    while (have < sizeof filled) {
        size_t n = std::min(have, sizeof filled - have);
        std::memcpy(filled + have, filled, n);
        have += n;
    }
    storeReply(filled, sizeof filled);
}

void mustEndWithinCapacity(const void* text, size_t capacity)
{
    if (!std::memchr(text, 0, capacity))
        std::abort();
}

} // namespace

// A program with a key also reads SIG: and its DER, from the same reply.
const bool KEYED = addFuzzKey();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!KEYED)
        std::abort();
    clearRecordBuffers();
    char sum[SUM_SIZE] = {};

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find(SEPARATOR);
    size_t firstLength = split == std::string::npos ? size : split;
    size_t secondStart = split == std::string::npos ? size : split + sizeof SEPARATOR - 1;

    const uint8_t* replies[2] = {data, data + secondStart};
    const size_t lengths[2] = {firstLength, size - secondStart};
    for (int i = 0; i < 2; i++) {
        store(replies[i], lengths[i]);
        int32_t imageSize = readRecord(sum, obraz, typ, wersja, info);
        if (http_stream[HTTP_STREAM_SIZE - 1] != 0 || obraz[OBRAZ_SIZE - 1] != 0)
            std::abort();
        mustEndWithinCapacity(sum, sizeof sum);
        mustEndWithinCapacity(typ, sizeof typ);
        mustEndWithinCapacity(wersja, sizeof wersja);
        mustEndWithinCapacity(info, sizeof info);
        // What the updater does next: digest the image text (short ones
        // only: long ones would slow the search and md5 has its own tests).
        const char* image = reinterpret_cast<const char*>(obraz);
        size_t imageLength = std::strlen(image);
        if (imageLength < 4096 && md5(std::string(image, imageLength)).size() != 32)
            std::abort();
        if (imageSize >= 0 && imageSize <= MAX_IMAGE_TEXT)
            recordSignatureAccepted(typ, wersja, info, obraz, uint32_t(imageSize), "05A1");
    }
    return 0;
}
