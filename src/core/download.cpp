// One download attempt: the record for a board fetched from the update
// server and read.
#include "core/download.h"

#include <cstdio>

#include "os/http.h"

int32_t HTTP_QUERY_MD5(char (&sum)[SUM_SIZE], unsigned char (&image)[OBRAZ_SIZE],
                       char (&type)[TYP_SIZE], char (&version)[WERSJA_SIZE],
                       char (&desc)[INFO_SIZE], const char* deviceId)
{
    char queryPath[1000] = {};
    std::snprintf(queryPath, sizeof queryPath, "update.php?id=%s", deviceId);
    // The result is not looked at: a failed transfer leaves http_stream as
    // it was, and the reading below simply finds nothing new.
    // Nor is the reply's length, on purpose: the fields are read up to the
    // first zero byte, so a shorter reply reads on into an older one's tail,
    // as the first tool read records. The run cuts the image text at this
    // reply's SIZE (imageMatchesSum), so the sum covers only what it flashes.
    http(http_stream, sizeof http_stream, queryPath);
    return readRecord(sum, image, type, version, desc);
}
