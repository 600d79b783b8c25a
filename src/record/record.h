// The update record: named fields picked out of the raw server reply.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "record/bounded_read.h"

// The raw reply: room for the largest record (an image text of 299999
// characters) with its fields and the server's headers.
constexpr size_t HTTP_STREAM_SIZE = 320000;
constexpr size_t OBRAZ_SIZE = 300000;
constexpr size_t SUM_SIZE = 40;
constexpr size_t TYP_SIZE = 20;
constexpr size_t WERSJA_SIZE = 30;
constexpr size_t INFO_SIZE = 200;
constexpr size_t SIZE_FIELD_SIZE = 100;
constexpr int32_t MAX_IMAGE_TEXT = int32_t(OBRAZ_SIZE) - 1; // leaves room for the NUL

// One update record: the reply it is read from and the fields read out of
// it. Over 600 KB: whoever owns one allocates it on the heap, and
// std::make_unique<Record>() gives it zeroed, as a fresh one must be.
struct Record {
    // The previous reply. A new reply is stored over it from its first byte
    // (storeReply, or the HTTP client) and nothing is cleared: the fields
    // are read up to the first zero byte, so a reply shorter than the one
    // before reads on into that one's tail, and a field missing from it
    // keeps the value it had, as the first tool read records.
    unsigned char http_stream[HTTP_STREAM_SIZE];
    unsigned char obraz[OBRAZ_SIZE]; // FILE: the image as hexadecimal text
    char typ[TYP_SIZE];              // TYPE:
    char wersja[WERSJA_SIZE];        // VER:
    char info[INFO_SIZE];            // DESC:
    char sum[SUM_SIZE];              // SUM: the MD5 of the image text
    // SIZE: the characters of image text, as last read; a negative SIZE
    // reads as a number above MAX_IMAGE_TEXT.
    uint32_t xmega_image_size;
    // The bytes of the last reply stored: its own, not the older tail the
    // reader may read on into. What the run used, as the server sent it.
    size_t replyLength;
};

// Offset of the first occurrence of word in text, 0 when absent (or at 0).
// Both are zero-terminated.
int32_t znajdzWyraz(const unsigned char* text, const unsigned char* word);

// The reply text is replyText up to its first zero byte, and never more than
// replyCapacity bytes.

// Copies the value of field name (up to the next carriage return, the end of
// the reply text, or valueCapacity-1 bytes) into value and ends it with a
// zero byte. A name that is absent, or first found at offset 0, writes nothing.
void ppar(const unsigned char* replyText, size_t replyCapacity, const unsigned char* name,
          unsigned char* value, size_t valueCapacity);

// Copies the SIZE bytes after "FILE:" into image, first using image as
// scratch for the SIZE text. Bytes are taken raw, past the end of the reply
// text if SIZE says so, but never past replyCapacity; a SIZE outside
// 0..imageCapacity-1 copies nothing. No terminator is written.
void pbin(const unsigned char* replyText, size_t replyCapacity, unsigned char* image,
          size_t imageCapacity);

// Copies the fields of the reply now in record.http_stream into the
// record's fields, keeps SIZE in xmega_image_size and returns it.
int32_t readRecord(Record& record);

// Stores a reply into record.http_stream the way the HTTP client does: from
// the first byte, at most HTTP_STREAM_SIZE-1 bytes, no terminator, the rest
// of the buffer untouched; replyLength says how many. For the run's --file
// records, shared downloads, tests and tools.
void storeReply(Record& record, const unsigned char* reply, size_t length);

// The bytes of the last reply in record.http_stream: its own (replyLength),
// never more than the buffer holds.
size_t storedReplyLength(const Record& record);

// The MD5 of a record as published: the reply's body, after its header lines
// ("HTTP/..." up to the first blank line), or a record given without them
// (a --file record) whole. Empty when there is no record. The audit log's
// record_md5, and what a run reports to its server.
std::string recordMd5(std::string_view reply);

// A header as the server sends it, which a record file is read behind: the
// updater never finds a field at the very start of a reply.
inline constexpr char SERVER_REPLY_HEADER[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
// The largest record file: behind that header it fills the reply buffer.
constexpr size_t MAX_RECORD_FILE = HTTP_STREAM_SIZE - 1 - (sizeof SERVER_REPLY_HEADER - 1);

// A record file read as the updater reads the server's reply.
struct RecordFile {
    BoundedRead read = BoundedRead::NotOpened; // Ok: body and record hold the file
    std::string reason;                        // the system's word when it could not be opened
    std::string body;                          // the file's bytes, as they are
    std::unique_ptr<Record> record;            // a fresh record, its fields read from the file
    int32_t size = 0;                          // its SIZE, as readRecord returned it
};

// Reads the record file at path, at most MAX_RECORD_FILE bytes, and its
// fields behind SERVER_REPLY_HEADER (storeReply, then readRecord): what the
// publishing tools check and show of a record is what the updater would
// read of it.
RecordFile readRecordFile(const std::string& path);
