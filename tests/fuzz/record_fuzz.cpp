// Fuzzes the record reader and the record's check with two replies in a
// row, the way the updater receives them: the second lands over what the
// first left in http_stream.
// The input is the first reply, then the line "@@NEXT@@", then the second
// reply; without that line the second transfer failed and stored nothing.
// A reply that starts with "@@FILL@@" is the rest repeated past the size of
// http_stream, so that short inputs reach the buffer's limits too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_key.h"
#include "record/check.h"
#include "record/record.h"

namespace {

const char SEPARATOR[] = "@@NEXT@@";
const char FILL[] = "@@FILL@@";

// Stores one reply; a filled one is built in a buffer kept between runs, as
// allocating a large one each time would slow the search down.
void store(Record& record, const uint8_t* part, size_t length)
{
    const size_t markLength = sizeof FILL - 1;
    if (length <= markLength || std::memcmp(part, FILL, markLength) != 0) {
        storeReply(record, part, length);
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
    storeReply(record, filled, sizeof filled);
}

void mustEndWithinCapacity(const void* text, size_t capacity)
{
    if (!std::memchr(text, 0, capacity))
        std::abort();
}

} // namespace

// A program with a key also reads SIG: and its DER, from the same reply.
const TrustedKeys KEYS = fuzzKeys();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!KEYS.firstError().empty())
        std::abort();
    // One record for the whole run, as large as the run's: made fresh for
    // each input, without a new allocation each time.
    static const std::unique_ptr<Record> kept = std::make_unique<Record>();
    static unsigned char imageBytes[MAX_IMAGE_BYTES];
    Record& record = *kept;
    std::memset(&record, 0, sizeof record);

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find(SEPARATOR);
    size_t firstLength = split == std::string::npos ? size : split;
    size_t secondStart = split == std::string::npos ? size : split + sizeof SEPARATOR - 1;

    const uint8_t* replies[2] = {data, data + secondStart};
    const size_t lengths[2] = {firstLength, size - secondStart};
    for (int i = 0; i < 2; i++) {
        store(record, replies[i], lengths[i]);
        const int32_t imageSize = readRecord(record);
        if (record.http_stream[HTTP_STREAM_SIZE - 1] != 0 || record.obraz[OBRAZ_SIZE - 1] != 0 ||
            record.xmega_image_size != uint32_t(imageSize))
            std::abort();
        mustEndWithinCapacity(record.sum, sizeof record.sum);
        mustEndWithinCapacity(record.typ, sizeof record.typ);
        mustEndWithinCapacity(record.wersja, sizeof record.wersja);
        mustEndWithinCapacity(record.info, sizeof record.info);
        // What the updater does next: the check, with its digest, signature
        // and decode.
        const RecordVerdict verdict =
            checkRecord(record, KEYS, "05A1", imageBytes, sizeof imageBytes);
        const bool inRange = imageSize >= 0 && imageSize <= MAX_IMAGE_TEXT;
        if ((verdict == RecordVerdict::SizeOutOfRange) == inRange)
            std::abort(); // the range, and nothing else, is the first step
        if (inRange && record.obraz[imageSize] != 0)
            std::abort(); // the image text ends at SIZE
    }
    return 0;
}
