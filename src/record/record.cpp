// The update record: named fields picked out of the raw server reply.
#include "record/record.h"

#include "record/md5.h"

#include <algorithm>
#include <cstring>

namespace {

const unsigned char* bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}
unsigned char* bytes(char* text) { return reinterpret_cast<unsigned char*>(text); }

// Length of the text in a buffer: up to its first zero byte, or the whole
// buffer when it holds none.
size_t textLength(const unsigned char* text, size_t capacity)
{
    const void* end = std::memchr(text, 0, capacity);
    return end ? size_t(static_cast<const unsigned char*>(end) - text) : capacity;
}

// First occurrence of word in the first length bytes of text; 0 when absent.
// An occurrence at offset 0 also gives 0, as every caller expects.
size_t findWord(const unsigned char* text, size_t length, const unsigned char* word)
{
    size_t wordLength = std::strlen(reinterpret_cast<const char*>(word));
    if (wordLength == 0 || wordLength > length)
        return 0;
    size_t lastStart = length - wordLength;
    for (size_t start = 0; start <= lastStart;) {
        const void* hit = std::memchr(text + start, word[0], lastStart - start + 1);
        if (!hit)
            return 0;
        start = size_t(static_cast<const unsigned char*>(hit) - text);
        if (std::memcmp(text + start, word, wordLength) == 0)
            return start;
        start++;
    }
    return 0;
}

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as strtol reads it: leading white space, an optional sign,
// then digits up to the first other byte; no digits read as 0. Values beyond
// 32 bits stick at the nearest limit.
int32_t readNumber(const unsigned char* text, size_t capacity)
{
    size_t i = 0;
    while (i < capacity && isBlank(text[i]))
        i++;
    bool negative = false;
    if (i < capacity && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
    int64_t value = 0;
    for (; i < capacity && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit;
    }
    return int32_t(negative ? -value : value);
}

const unsigned char SIZE_NAME[] = "SIZE:";
const unsigned char FILE_NAME[] = "FILE:";

} // namespace

int32_t znajdzWyraz(const unsigned char* text, const unsigned char* word)
{
    return int32_t(findWord(text, std::strlen(reinterpret_cast<const char*>(text)), word));
}

void ppar(const unsigned char* replyText, size_t replyCapacity, const unsigned char* name,
          unsigned char* value, size_t valueCapacity)
{
    size_t length = textLength(replyText, replyCapacity);
    size_t pos = findWord(replyText, length, name);
    if (pos == 0 || valueCapacity == 0)
        return;
    size_t from = pos + std::strlen(reinterpret_cast<const char*>(name));
    size_t n = 0;
    while (from + n < length && replyText[from + n] != '\r' && n < valueCapacity - 1)
        n++;
    std::memcpy(value, replyText + from, n);
    value[n] = 0;
}

void pbin(const unsigned char* replyText, size_t replyCapacity, unsigned char* image,
          size_t imageCapacity)
{
    // image holds the SIZE text first, as scratch; it must not grow past what
    // the query's own SIZE buffer would keep.
    size_t scratch = imageCapacity < SIZE_FIELD_SIZE ? imageCapacity : SIZE_FIELD_SIZE;
    ppar(replyText, replyCapacity, SIZE_NAME, image, scratch);
    int32_t copyCount = readNumber(image, imageCapacity);
    // The image text needs one byte behind it for its zero byte.
    if (copyCount < 0 || size_t(copyCount) >= imageCapacity)
        return;

    size_t pos = findWord(replyText, textLength(replyText, replyCapacity), FILE_NAME);
    size_t from = pos + sizeof FILE_NAME - 1;
    // Raw bytes: a SIZE longer than the payload reads on into whatever
    // follows it in the buffer, but not past the buffer.
    size_t n = size_t(copyCount);
    if (from >= replyCapacity)
        n = 0;
    else if (n > replyCapacity - from)
        n = replyCapacity - from;
    std::memcpy(image, replyText + from, n);
}

int32_t readRecord(Record& record)
{
    const unsigned char* reply = record.http_stream;
    unsigned char sizeField[SIZE_FIELD_SIZE] = {};
    ppar(reply, HTTP_STREAM_SIZE, bytes("TYPE:"), bytes(record.typ), TYP_SIZE);
    ppar(reply, HTTP_STREAM_SIZE, bytes("DESC:"), bytes(record.info), INFO_SIZE);
    ppar(reply, HTTP_STREAM_SIZE, bytes("VER:"), bytes(record.wersja), WERSJA_SIZE);
    ppar(reply, HTTP_STREAM_SIZE, bytes("SUM:"), bytes(record.sum), SUM_SIZE);
    ppar(reply, HTTP_STREAM_SIZE, SIZE_NAME, sizeField, SIZE_FIELD_SIZE);
    pbin(reply, HTTP_STREAM_SIZE, record.obraz, OBRAZ_SIZE);
    const int32_t size = readNumber(sizeField, SIZE_FIELD_SIZE);
    record.xmega_image_size = uint32_t(size);
    return size;
}

void storeReply(Record& record, const unsigned char* reply, size_t length)
{
    if (length == 0)
        return;
    if (length > HTTP_STREAM_SIZE - 1)
        length = HTTP_STREAM_SIZE - 1;
    std::memcpy(record.http_stream, reply, length);
    record.replyLength = length;
}

size_t storedReplyLength(const Record& record)
{
    return std::min(record.replyLength, sizeof record.http_stream);
}

std::string recordMd5(std::string_view reply)
{
    if (reply.empty())
        return "";
    size_t body = 0;
    if (reply.compare(0, 5, "HTTP/") == 0) {
        const size_t headersEnd = reply.find("\r\n\r\n");
        if (headersEnd != std::string_view::npos)
            body = headersEnd + 4;
    }
    return md5(std::string(reply.substr(body)));
}

RecordFile readRecordFile(const std::string& path)
{
    RecordFile file;
    file.read = readBoundedFile(path, MAX_RECORD_FILE, file.body, file.reason);
    if (file.read != BoundedRead::Ok)
        return file;
    const std::string reply = SERVER_REPLY_HEADER + file.body;
    file.record = std::make_unique<Record>();
    storeReply(*file.record, bytes(reply.c_str()), reply.size());
    file.size = readRecord(*file.record);
    return file;
}
