// The one check of a record that has been read.
#include "record/check.h"

#include <algorithm>
#include <cstring>

#include "record/hex.h"
#include "record/md5.h"
#include "record/signature.h"

namespace {

bool digestIsSum(const Record& record, const char* text, size_t length)
{
    MD5 digest;
    digest.update(text, MD5::size_type(length));
    return digest.finalize().hexdigest() == std::string(record.sum, strnlen(record.sum, SUM_SIZE));
}

// The image text ends right after its SIZE characters, and its digest must
// equal SUM character for character.
bool imageMatchesSum(Record& record)
{
    record.obraz[record.xmega_image_size] = 0;
    const char* text = reinterpret_cast<const char*>(record.obraz);
    return digestIsSum(record, text, strnlen(text, sizeof record.obraz));
}

} // namespace

bool outOfRangeRecordCameWhole(const Record& record)
{
    if (record.xmega_image_size <= uint32_t(MAX_IMAGE_TEXT) || record.sum[0] == 0)
        return false;
    const size_t length = storedReplyLength(record);
    const char* reply = reinterpret_cast<const char*>(record.http_stream);
    static const char FILE_NAME[] = "FILE:";
    const char* end = reply + length;
    const char* file = std::search(reply, end, FILE_NAME, FILE_NAME + sizeof FILE_NAME - 1);
    if (file == end)
        return false;
    const char* text = file + sizeof FILE_NAME - 1;
    const char* textEnd = text;
    while (textEnd < end && *textEnd != '\r' && *textEnd != '\n' && *textEnd != 0)
        ++textEnd;
    return digestIsSum(record, text, size_t(textEnd - text));
}

bool recordArrivedWhole(RecordVerdict verdict)
{
    return verdict != RecordVerdict::SizeOutOfRange && verdict != RecordVerdict::SumMismatch;
}

RecordVerdict checkRecord(Record& record, const TrustedKeys& keys, const char* identity,
                          unsigned char* imageBytes, size_t imageCapacity)
{
    // A SIZE read as negative wraps above the limit.
    if (record.xmega_image_size > uint32_t(MAX_IMAGE_TEXT))
        return RecordVerdict::SizeOutOfRange;
    if (!imageMatchesSum(record))
        return RecordVerdict::SumMismatch;
    if (std::strstr(record.typ, "FW") == nullptr)
        return RecordVerdict::NotFirmware;
    if (!recordSignatureAccepted(record, identity, keys))
        return RecordVerdict::BadSignature;
    // An empty or odd-length text is as damaged as one that is not
    // hexadecimal: an empty image would leave the board erased.
    const uint32_t size = record.xmega_image_size;
    const uint32_t binSize = size / 2;
    if (size == 0 || size % 2 != 0 || binSize > imageCapacity ||
        !decodeImage(record.obraz, binSize, imageBytes))
        return RecordVerdict::DamagedImage;
    return RecordVerdict::Good;
}
