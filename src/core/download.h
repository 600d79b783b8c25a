// One download attempt: the record for a board fetched from the update
// server and read.
#pragma once
#include <cstdint>

#include "record/record.h"

// Fetches the record for deviceId into http_stream and copies its fields.
// Returns the record's SIZE, which may lie outside 0..MAX_IMAGE_TEXT: the
// caller must then treat the attempt as failed.
int32_t HTTP_QUERY_MD5(char (&sum)[SUM_SIZE], unsigned char (&image)[OBRAZ_SIZE],
                       char (&type)[TYP_SIZE], char (&version)[WERSJA_SIZE],
                       char (&desc)[INFO_SIZE], const char* deviceId);
