// The record for a board: one download attempt from the update server, and
// the run's stages around it: fetched (or taken from a file or another
// run) until its image matches its sum, then accepted or refused.
#pragma once
#include "record/check.h"
#include "record/outcome.h"
#include "record/record.h"

#include <cstddef>
#include <cstdint>
#include <optional>

struct HttpWatch;
struct HttpReply;
struct RunOptions;
struct Update;

// Fetches the record for id into record.http_stream, over the previous
// reply, and reads its fields. Returns the record's SIZE, which may lie
// outside 0..MAX_IMAGE_TEXT: checkRecord (record/check.h) then fails it.
// The watch carries the run's stop flag and where the client's diagnostic
// lines go; reply, if given, gets what the client says of the reply. A
// reply that stored bytes sets record.replyLength.
int32_t HTTP_QUERY_MD5(Record& record, const char* id, const HttpWatch& watch,
                       HttpReply* reply = nullptr);

// The record of update.id into update.record, checked into imageBytes:
// asked of the server until its image text matches its sum (no limit on
// the attempts, paced), or taken whole from options (a --file record, or
// another run's download). `verdict` gets what the check found. An outcome
// when the run ends here.
std::optional<UpdateOutcome> fetchRecord(Update& update, const RunOptions& options,
                                         unsigned char* imageBytes, size_t imageCapacity,
                                         RecordVerdict& verdict);

// After the fetch: a record whose type, signature or image refuses it ends
// the run; one that passes is told (its version, and its size in bytes in
// binSize). An outcome when the run ends here.
std::optional<UpdateOutcome> acceptRecord(Update& update, const RunOptions& options,
                                          RecordVerdict verdict, uint32_t& binSize);
