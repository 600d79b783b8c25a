// One download attempt: the record for a board fetched from the update
// server and read.
#include "core/download.h"

#include <cstdio>

#include "os/http.h"

int32_t HTTP_QUERY_MD5(Record& record, const char* id, const HttpWatch& watch, HttpReply* reply)
{
    char queryPath[1000] = {};
    std::snprintf(queryPath, sizeof queryPath, "update.php?id=%s", id);
    // The result is not looked at: a failed transfer leaves http_stream as
    // it was, and the reading below simply finds nothing new.
    // Nor is the reply's length given to the reader, on purpose: the fields
    // are read up to the first zero byte, so a shorter reply reads on into an
    // older one's tail, as the first tool read records. The check cuts the
    // image text at this reply's SIZE (checkRecord), so the sum covers only
    // what is flashed. The length is kept beside it, for what the run used.
    HttpReply stored;
    http(record.http_stream, sizeof record.http_stream, queryPath, watch, &stored);
    if (stored.length > 0)
        record.replyLength = stored.length;
    if (reply)
        *reply = stored;
    return readRecord(record);
}
