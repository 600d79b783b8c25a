// One download attempt: the record for a board fetched from the update
// server and read.
#pragma once
#include <cstdint>

#include "record/record.h"

struct HttpWatch;
struct HttpReply;

// Fetches the record for id into record.http_stream, over the previous
// reply, and reads its fields. Returns the record's SIZE, which may lie
// outside 0..MAX_IMAGE_TEXT: checkRecord (record/check.h) then fails it.
// The watch carries the run's stop flag and where the client's diagnostic
// lines go; reply, if given, gets what the client says of the reply. A
// reply that stored bytes sets record.replyLength.
int32_t HTTP_QUERY_MD5(Record& record, const char* id, const HttpWatch& watch,
                       HttpReply* reply = nullptr);
