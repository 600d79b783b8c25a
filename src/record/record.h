// The update record: named fields picked out of the raw server reply.
#pragma once
#include <cstddef>
#include <cstdint>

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

extern unsigned char http_stream[HTTP_STREAM_SIZE];
extern unsigned char obraz[OBRAZ_SIZE];
extern char typ[TYP_SIZE];
extern char wersja[WERSJA_SIZE];
extern char info[INFO_SIZE];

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

// Copies the fields of the reply now in http_stream into the destinations and
// returns SIZE (the query's steps after the fetch).
int32_t readRecord(char (&sum)[SUM_SIZE], unsigned char (&image)[OBRAZ_SIZE],
                   char (&type)[TYP_SIZE], char (&version)[WERSJA_SIZE], char (&desc)[INFO_SIZE]);

// Stores a reply into http_stream the way the HTTP client does: from the
// first byte, at most HTTP_STREAM_SIZE-1 bytes, no terminator, the rest of
// the buffer untouched. For tests and tools that feed replies by hand.
void storeReply(const unsigned char* reply, size_t length);
