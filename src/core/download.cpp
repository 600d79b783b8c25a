#include "core/download.h"

#include "core/update.h"
#include "os/http.h"
#include "os/sleep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

const char DOWNLOADING[] = "Pobieranie aktualizacji z serwera...";
const char LOADING[] = "Wczytywanie oprogramowania z pliku...";
// Failed downloads are paced so that a broken record does not have every
// board hammering the server: 1 s after the first failure, doubling to 10 s.
const uint32_t FIRST_RETRY_PAUSE_MS = 1000;
const uint32_t LONGEST_RETRY_PAUSE_MS = 10000;

// The check of the record now in update.record, its image decoded into
// imageBytes (room for any record's).
RecordVerdict checkFetched(Update& update, const BoardIdentity& identity,
                           std::vector<unsigned char>& imageBytes)
{
    return checkRecord(*update.record, update.keys, identity.text, imageBytes.data(),
                       imageBytes.size());
}

// Takes a reply given whole (a --file record, or another run's download) as
// a download would arrive: stored over the previous reply, read and checked.
RecordVerdict takeReply(Update& update, const BoardIdentity& identity, const unsigned char* reply,
                        size_t length, std::vector<unsigned char>& imageBytes)
{
    storeReply(*update.record, reply, length);
    readRecord(*update.record);
    return checkFetched(update, identity, imageBytes);
}

// Tells the share of a download that came whole: the reply's own bytes,
// not the older tail the reader may have read on into.
void offerDownload(const Record& record, const BoardIdentity& identity, RecordShare& share)
{
    share.offer(identity.text, record.http_stream, storedReplyLength(record));
}

// A reply that came whole and still can never be programmed: its
// Content-Length is beyond the reply buffer, or its SIZE is out of range
// while its image text matches its sum. Asking again brings the same.
bool neverFits(const Record& record, RecordVerdict verdict, const HttpReply& reply)
{
    return reply.tooLarge || (verdict == RecordVerdict::SizeOutOfRange && reply.complete &&
                              outOfRangeRecordCameWhole(record));
}

using Clock = std::chrono::steady_clock;

uint32_t msBetween(Clock::time_point from, Clock::time_point to)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    return ms <= 0 ? 0 : uint32_t(std::min<int64_t>(ms, UINT32_MAX));
}

// The status code of the last reply's first line ("HTTP/1.1 404 Not Found"),
// 0 when it has none.
int replyStatus(const Record& record)
{
    const char* text = reinterpret_cast<const char*>(record.http_stream);
    const size_t length = storedReplyLength(record);
    if (length < 12 || std::strncmp(text, "HTTP/", 5) != 0)
        return 0;
    const char* space =
        static_cast<const char*>(std::memchr(text, ' ', std::min<size_t>(length, 16)));
    if (!space || size_t(space - text) + 4 > length)
        return 0;
    int status = 0;
    for (int i = 1; i <= 3; i++) {
        if (space[i] < '0' || space[i] > '9')
            return 0;
        status = status * 10 + (space[i] - '0');
    }
    return status;
}

// Why an attempt brought no record the run can use; status gets the
// reply's status code when that is why, 0 otherwise.
DownloadFailure whyFailed(const Record& record, const HttpReply& reply, int& status)
{
    status = 0;
    switch (reply.failure) {
    case HttpFailure::LookUp: return DownloadFailure::ServerNotFound;
    case HttpFailure::Connect: return DownloadFailure::NoConnection;
    case HttpFailure::Reply: return DownloadFailure::NoReply;
    case HttpFailure::None: break;
    }
    if (reply.length == 0)
        return DownloadFailure::NoReply;
    const int code = replyStatus(record); // this reply's: a reply that came is the one stored
    if (code == 0 || code == 200)
        return DownloadFailure::SumMismatch;
    status = code;
    return DownloadFailure::ErrorStatus;
}

// Waits until pauseMs have passed since the failed attempt began: the time
// the attempt itself took counts, so the HTTP client's own pause after a
// failed look-up (10 s) is not waited a second time. A stop or the deadline
// cuts it short; the wait is told each second.
void pauseBeforeRetry(Update& update, Waiting& waiting, Clock::time_point stageStart,
                      Clock::time_point attemptStart, uint32_t pauseMs)
{
    const Clock::time_point until = attemptStart + std::chrono::milliseconds(pauseMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        waiting.waitedMs = msBetween(stageStart, now);
        waiting.leftMs = update.msToDeadline();
        update.frontEnd.waiting(waiting);
        const uint32_t pause = std::min({msBetween(now, until), waiting.leftMs, uint32_t(1000)});
        if (pause == 0 || update.stopRequested)
            return;
        sleepUnlessStopped(pause, update.stopRequested);
    }
}

// One attempt's limits: the update's, cut to what is left before the deadline.
HttpLimits attemptLimits(const Update& update)
{
    HttpLimits limits = update.httpLimits;
    // At least 1 ms: a deadline that passed since the loop looked must still
    // bound the call, and a wholeMs of 0 would mean no bound at all.
    const uint32_t left = std::max<uint32_t>(update.msToDeadline(), 1);
    if (left == Waiting::NO_LIMIT)
        return limits;
    for (uint32_t* ms : {&limits.connectMs, &limits.idleMs, &limits.replyMs, &limits.lookupPauseMs})
        *ms = std::min(*ms, left);
    limits.wholeMs = limits.wholeMs ? std::min(limits.wholeMs, left) : left;
    return limits;
}

// A --file record: checked once, as a download is.
StageResult<FetchedRecord> loadRecord(Update& update, const BoardIdentity& identity,
                                      const RunOptions& options)
{
    update.frontEnd.lineAdded(LOADING, LineKind::UnderWay);
    std::vector<unsigned char> imageBytes(MAX_IMAGE_BYTES);
    const RecordVerdict verdict =
        takeReply(update, identity, options.localRecord, options.localRecordSize, imageBytes);
    if (recordArrivedWhole(verdict))
        return FetchedRecord{*update.record, verdict, std::move(imageBytes)};
    char line[100];
    snprintf(line, sizeof line, "%s BLAD!", LOADING);
    update.frontEnd.lineReplaced(line, LineKind::Status);
    return UpdateOutcome::SumMismatch;
}

// The server's record, asked for until its image text matches its sum.
StageResult<FetchedRecord> downloadRecord(Update& update, const BoardIdentity& identity,
                                          const RunOptions& options)
{
    Record& record = *update.record;
    std::vector<unsigned char> imageBytes(MAX_IMAGE_BYTES);
    update.frontEnd.lineAdded(DOWNLOADING, LineKind::UnderWay);
    uint8_t attempt = 0; // the 256th attempt shows as 0
    bool askShare = options.share != nullptr;
    const Clock::time_point stageStart = Clock::now();
    Waiting waiting;
    waiting.what = Waiting::For::Server;
    for (uint32_t retryPauseMs = FIRST_RETRY_PAUSE_MS;;) {
        if (update.stopRequested)
            return UpdateOutcome::Stopped;
        if (update.msToDeadline() == 0)
            return UpdateOutcome::DownloadTimedOut;
        ++attempt;
        char line[100];
        snprintf(line, sizeof line, "%s (#%d)", DOWNLOADING, attempt);
        update.frontEnd.lineReplaced(line, LineKind::UnderWay);
        // A record that another board of this identity downloaded in this
        // program stands for the first attempt, checked as a download is.
        std::string shared;
        if (askShare && options.share->take(identity.text, shared)) {
            const RecordVerdict verdict =
                takeReply(update, identity, reinterpret_cast<const unsigned char*>(shared.data()),
                          shared.size(), imageBytes);
            if (recordArrivedWhole(verdict)) {
                update.serverRecordRead = true;
                return FetchedRecord{record, verdict, std::move(imageBytes)};
            }
        }
        askShare = false;
        if (update.stopRequested)
            return UpdateOutcome::Stopped;
        if (update.msToDeadline() == 0) // the deadline came while another board downloaded
            return UpdateOutcome::DownloadTimedOut;
        const auto attemptStart = Clock::now();
        const HttpWatch watch{update.stopRequested,
                              [&update](const char* text) { update.frontEnd.diagnostic(text); },
                              attemptLimits(update)};
        HttpReply reply;
        HTTP_QUERY_MD5(record, identity.text, watch, &reply);
        const RecordVerdict verdict = checkFetched(update, identity, imageBytes);
        if (recordArrivedWhole(verdict)) {
            update.serverRecordRead = true;
            if (options.share)
                offerDownload(record, identity, *options.share);
            return FetchedRecord{record, verdict, std::move(imageBytes)};
        }
        if (neverFits(record, verdict, reply)) {
            update.serverRecordRead = true;
            if (!reply.tooLarge)
                update.frontEnd.diagnostic("Record SIZE is out of range: the image can never "
                                           "be programmed.\n");
            update.frontEnd.lineAdded("Bledny obraz oprogramowania", LineKind::Status);
            return UpdateOutcome::BadImage;
        }
        if (update.stopRequested)
            return UpdateOutcome::Stopped;
        ++waiting.attempts;
        waiting.lastFailure = whyFailed(record, reply, waiting.httpStatus);
        pauseBeforeRetry(update, waiting, stageStart, attemptStart, retryPauseMs);
        retryPauseMs = std::min(2 * retryPauseMs, LONGEST_RETRY_PAUSE_MS);
    }
}

} // namespace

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

StageResult<FetchedRecord> fetchRecord(Update& update, const BoardIdentity& identity,
                                       const RunOptions& options)
{
    update.enterStage(Stage::Downloading);
    // The sum is the run's own: none until a reply brings one.
    std::memset(update.record->sum, 0, sizeof update.record->sum);
    return options.localRecord ? loadRecord(update, identity, options)
                               : downloadRecord(update, identity, options);
}

StageResult<ImageToWrite> acceptRecord(Session& session, const FetchedRecord& fetched,
                                       const RunOptions& options)
{
    if (fetched.verdict == RecordVerdict::NotFirmware)
        return UpdateOutcome::NotFirmware;
    if (fetched.verdict == RecordVerdict::BadSignature) {
        session.frontEnd.lineAdded("Bledny podpis oprogramowania", LineKind::Status);
        return UpdateOutcome::BadSignature;
    }
    char line[100];
    snprintf(line, sizeof line, "%s OK", options.localRecord ? LOADING : DOWNLOADING);
    session.frontEnd.lineReplaced(line, LineKind::Status);
    const uint32_t binSize = fetched.record.xmega_image_size / 2;
    session.frontEnd.recordAccepted(fetched.record.wersja, long(binSize));
    if (fetched.verdict == RecordVerdict::DamagedImage) {
        session.frontEnd.lineAdded("Bledny obraz oprogramowania", LineKind::Status);
        return UpdateOutcome::BadImage;
    }
    return ImageToWrite{fetched.imageBytes.data(), binSize};
}
