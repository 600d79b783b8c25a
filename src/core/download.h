// The record for a board: one download attempt from the update server, and
// the run's stages around it: fetched (or taken from a file or another
// run) until its image matches its sum, then accepted or refused.
#pragma once
#include "core/bootloader.h"
#include "core/detection.h"
#include "core/stage.h"
#include "record/check.h"
#include "record/outcome.h"
#include "record/record.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct HttpWatch;
struct HttpReply;
struct RunOptions;
struct Session;
struct Update;

// Fetches the record for id into record.http_stream, over the previous
// reply, and reads its fields. Returns the record's SIZE, which may lie
// outside 0..MAX_IMAGE_TEXT: checkRecord (record/check.h) then fails it.
// The watch carries the run's stop flag and where the client's diagnostic
// lines go; reply, if given, gets what the client says of the reply. A
// reply that stored bytes sets record.replyLength.
int32_t HTTP_QUERY_MD5(Record& record, const char* id, const HttpWatch& watch,
                       HttpReply* reply = nullptr);

// A record that came whole (its SIZE fits and its image text matches its
// sum), as the fetch hands it on. The record is the update's (each reply
// stored over the one before, see Record).
struct FetchedRecord {
    const Record& record;
    RecordVerdict verdict;                 // what the check found after the sum
    std::vector<unsigned char> imageBytes; // decoded when the verdict is Good
};

// The record of the board's identity into update.record, checked: asked
// of the server until its image text matches its sum (no limit on the
// attempts, paced), or taken whole from options (a --file record, or
// another run's download). A reply of the server's that came whole sets
// update.serverRecordRead. The record, or the outcome when the run ends
// here.
StageResult<FetchedRecord> fetchRecord(Update& update, const BoardIdentity& identity,
                                       const RunOptions& options);

// After the fetch: a record whose type, signature or image refuses it ends
// the run; one that passes is told (its version and its size). Its image,
// a view of fetched.imageBytes, or the outcome when the run ends here.
StageResult<ImageToWrite> acceptRecord(Session& session, const FetchedRecord& fetched,
                                       const RunOptions& options);
