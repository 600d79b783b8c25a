// One whole update run: the port, the detection handshake and identity, the
// download repeated until the image text matches its sum, and programming.
#include "core/update.h"

#include "core/bootloader.h"
#include "core/detection.h"
#include "core/download.h"
#include "os/http.h"
#include "os/sleep.h"
#include "record/check.h"
#include "record/hex.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const unsigned char ID_PREFIX = 5;
// How long a line may go on sending after the identity before the device on
// it is taken for something other than a boot loader, in the line's ms.
const uint64_t LONGEST_LATE_ANSWERS_MS = 1000;
const char DOWNLOADING[] = "Pobieranie aktualizacji z serwera...";
const char LOADING[] = "Wczytywanie oprogramowania z pliku...";
// Failed downloads are paced so that a broken record does not have every
// board hammering the server: 1 s after the first failure, doubling to 10 s.
const uint32_t FIRST_RETRY_PAUSE_MS = 1000;
const uint32_t LONGEST_RETRY_PAUSE_MS = 10000;

// What detection has found.
enum : uint8_t { NOT_FOUND = 0, IDENTIFIED = 1, ANSWERED = 2 };

// The run's buffers, zeroed when it starts. Over half a megabyte: the caller's
// thread needs a large stack (2 MiB on Windows).
struct RunBuffers {
    unsigned char imageBytes[OBRAZ_SIZE];
    // Byte 0: detection byte, then 'id' prefix; 1..59: identity. 262144 bytes
    // for 60 used is the first tool's size, kept with the stack sized for it
    // (-Wl,--stack in CMakeLists.txt): shrink neither alone.
    unsigned char identBuf[262144];
    char lineBuf[100];
};

// Takes a reply given whole (a --file record, or another run's download) as
// a download would arrive: stored over the previous reply, read and checked.
RecordVerdict takeReply(Update& u, const unsigned char* reply, size_t length,
                        unsigned char* imageBytes, size_t imageCapacity)
{
    storeReply(*u.record, reply, length);
    readRecord(*u.record);
    return checkRecord(*u.record, u.keys, u.id, imageBytes, imageCapacity);
}

// Tells the share of a download that came whole: the reply's own bytes,
// not the older tail the reader may have read on into.
void offerDownload(Update& u, RecordShare& share)
{
    const Record& record = *u.record;
    share.offer(u.id, record.http_stream, std::min(record.replyLength, sizeof record.http_stream));
}

// A reply that came whole and still can never be programmed: its
// Content-Length is beyond the reply buffer, or its SIZE is out of range
// while its image text matches its sum. Asking again brings the same.
bool neverFits(const Record& record, RecordVerdict verdict, const HttpReply& reply)
{
    return reply.tooLarge || (verdict == RecordVerdict::SizeOutOfRange && reply.complete &&
                              outOfRangeRecordCameWhole(record));
}

// Waits until pauseMs have passed since the failed attempt began: the time
// the attempt itself took counts, so the HTTP client's own pause after a
// failed look-up (10 s) is not waited a second time.
void pauseBeforeRetry(Update& u, std::chrono::steady_clock::time_point attemptStart,
                      uint32_t pauseMs)
{
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - attemptStart);
    if (spent.count() < pauseMs)
        sleepUnlessStopped(pauseMs - uint32_t(spent.count()), u.stopRequested);
}

enum class Silence { Kept, Broken, Stopped };

// After its identity a boot loader says nothing of its own: the line holds at
// most the answers it still owes to detection bytes sent before the one it
// answered (readLateAnswer). Any other byte, one answer too many, or a line
// still busy after a second is a device that is not a boot loader (a modem,
// a card reader, a controller in its application): it must get nothing but
// 'd'. Quiet means one detection try without a byte; the first look waits
// `first` (no time: only what has come while the line was not watched).
Silence awaitBootLoaderSilence(Update& u, ReadWait first)
{
    const uint64_t giveUp = u.line.clockMs() + LONGEST_LATE_ANSWERS_MS;
    unsigned char byte = 0;
    for (ReadWait wait = first; u.line.read(&byte, 1, wait) == 1; wait = DETECT_TRY_WAIT) {
        if (byte != DETECT_ANSWER || !readLateAnswer(u.line, u.lateAnswers) ||
            u.line.clockMs() >= giveUp)
            return u.stopRequested ? Silence::Stopped : Silence::Broken;
    }
    return u.stopRequested ? Silence::Stopped : Silence::Kept;
}

UpdateOutcome finish(Update& u, UpdateOutcome outcome)
{
    u.line.close();
    if (outcome != UpdateOutcome::Stopped) // keep where it stopped, for the message
        u.enterStage(Stage::Done);
    u.frontEnd.runEnded(outcome);
    return outcome;
}

// True when the run may go on; otherwise the run has ended as `ended` says,
// with the same lines as a board that never answered.
bool bootLoaderSilent(Update& u, ReadWait first, UpdateOutcome& ended)
{
    switch (awaitBootLoaderSilence(u, first)) {
    case Silence::Kept: return true;
    case Silence::Stopped: ended = finish(u, UpdateOutcome::Stopped); return false;
    case Silence::Broken: break;
    }
    u.cLog("Brak odpowiedzi z urzadzenia");
    u.cLog("Wykrywanie VMC... BLAD!");
    ended = finish(u, UpdateOutcome::NotBootLoader);
    return false;
}

} // namespace

UpdateOutcome runUpdate(Update& u, const char* portLabel, const char* portPath,
                        const RunOptions& options)
{
    RunBuffers b{};
    uint8_t detectState = NOT_FOUND;
    uint8_t attempt = 0; // the 256th attempt shows as 0

    snprintf(b.lineBuf, sizeof b.lineBuf, "Wybrano %s", portLabel);
    u.cLog(b.lineBuf);
    u.cLog("Czekam na uruchomienie VMC...");

    u.enterStage(Stage::OpeningPort);
    if (!u.line.open(portPath, u.baudrate)) {
        u.cLog("Wykrywanie VMC... BLAD!");
        return finish(u, UpdateOutcome::PortNotOpened);
    }
    sleepMs(0);

    u.enterStage(Stage::Detecting);
    uint32_t detectionBytesSent = 0;
    for (int tries = u.detectionTries; tries > 0; --tries) {
        if (u.stopRequested)
            return finish(u, UpdateOutcome::Stopped);
        b.identBuf[0] = DETECT;
        u.line.write(b.identBuf, 1);
        ++detectionBytesSent;
        unsigned char detectReply = 0;
        if (u.line.read(&detectReply, 1, DETECT_TRY_WAIT) == 1 && detectReply == DETECT_ANSWER) {
            u.frontEnd.boardAnswered();
            u.cUpdate("Wykrywanie VMC... OK");
            detectState = ANSWERED;
            break;
        }
    }
    // Read whether or not the board answered: a late identity is taken in too.
    if (u.line.read(b.identBuf + 1, IDENTITY_SIZE, IDENTITY_WAIT) == IDENTITY_SIZE &&
        detectState == ANSWERED)
        detectState = IDENTIFIED;
    if (u.stopRequested)
        return finish(u, UpdateOutcome::Stopped);
    if (detectState != IDENTIFIED) {
        u.cLog("Brak odpowiedzi z urzadzenia");
        if (detectState == NOT_FOUND)
            u.cLog("Wykrywanie VMC... BLAD!");
        return finish(u, UpdateOutcome::NoBoard);
    }
    // The detection bytes before the answered one may each still be answered.
    memcpy(u.lateAnswers.identity, b.identBuf + 1, IDENTITY_SIZE);
    u.lateAnswers.owed = detectionBytesSent - 1;
    UpdateOutcome ended;
    if (!bootLoaderSilent(u, DETECT_TRY_WAIT, ended))
        return ended;

    // 05 and the first 58 identity bytes: the 59th is not part of the id.
    b.identBuf[0] = ID_PREFIX;
    bytesToHexString(u.id, b.identBuf, IDENTITY_SIZE);
    u.frontEnd.identityRead(u.id);
    if (options.identifyOnly)
        return finish(u, UpdateOutcome::Identified);

    u.enterStage(Stage::Downloading);
    Record& record = *u.record;
    // The sum is the run's own: none until a reply brings one.
    std::memset(record.sum, 0, sizeof record.sum);
    RecordVerdict verdict = RecordVerdict::SumMismatch;
    if (options.localRecord) {
        u.cLog(LOADING, LineKind::UnderWay);
        verdict = takeReply(u, options.localRecord, options.localRecordSize, b.imageBytes,
                            sizeof b.imageBytes);
        if (!recordArrivedWhole(verdict)) {
            snprintf(b.lineBuf, sizeof b.lineBuf, "%s BLAD!", LOADING);
            u.cUpdate(b.lineBuf);
            return finish(u, UpdateOutcome::SumMismatch);
        }
    } else {
        u.cLog(DOWNLOADING, LineKind::UnderWay);
        bool askShare = options.share != nullptr;
        for (uint32_t retryPauseMs = FIRST_RETRY_PAUSE_MS;;) {
            if (u.stopRequested)
                return finish(u, UpdateOutcome::Stopped);
            ++attempt;
            snprintf(b.lineBuf, sizeof b.lineBuf, "%s (#%d)", DOWNLOADING, attempt);
            u.cUpdate(b.lineBuf, LineKind::UnderWay);
            // A record that another board of this identity downloaded in this
            // program stands for the first attempt, checked as a download is.
            std::string shared;
            if (askShare && options.share->take(u.id, shared)) {
                verdict = takeReply(u, reinterpret_cast<const unsigned char*>(shared.data()),
                                    shared.size(), b.imageBytes, sizeof b.imageBytes);
                if (recordArrivedWhole(verdict))
                    break;
            }
            askShare = false;
            if (u.stopRequested)
                return finish(u, UpdateOutcome::Stopped);
            const auto attemptStart = std::chrono::steady_clock::now();
            const HttpWatch watch{u.stopRequested,
                                  [&u](const char* line) { u.frontEnd.diagnostic(line); },
                                  u.httpLimits};
            HttpReply reply;
            HTTP_QUERY_MD5(record, u.id, watch, &reply);
            verdict = checkRecord(record, u.keys, u.id, b.imageBytes, sizeof b.imageBytes);
            if (recordArrivedWhole(verdict)) {
                if (options.share)
                    offerDownload(u, *options.share);
                break;
            }
            if (neverFits(record, verdict, reply)) {
                if (!reply.tooLarge)
                    u.frontEnd.diagnostic("Record SIZE is out of range: the image can never "
                                          "be programmed.\n");
                u.cLog("Bledny obraz oprogramowania");
                return finish(u, UpdateOutcome::BadImage);
            }
            pauseBeforeRetry(u, attemptStart, retryPauseMs);
            retryPauseMs = std::min(2 * retryPauseMs, LONGEST_RETRY_PAUSE_MS);
        }
    }

    if (verdict == RecordVerdict::NotFirmware)
        return finish(u, UpdateOutcome::NotFirmware);
    if (verdict == RecordVerdict::BadSignature) {
        u.cLog("Bledny podpis oprogramowania");
        return finish(u, UpdateOutcome::BadSignature);
    }
    snprintf(b.lineBuf, sizeof b.lineBuf, "%s OK", options.localRecord ? LOADING : DOWNLOADING);
    u.cUpdate(b.lineBuf);
    const uint32_t binSize = record.xmega_image_size / 2;
    u.frontEnd.recordAccepted(record.wersja, long(binSize));
    if (verdict == RecordVerdict::DamagedImage) {
        u.cLog("Bledny obraz oprogramowania");
        return finish(u, UpdateOutcome::BadImage);
    }

    // The download took a while. Nothing waiting means the line stayed quiet
    // all that time; anything that came must still be the boot loader's owed
    // answers, and the line quiet again, before anything but 'd' is sent.
    if (!bootLoaderSilent(u, ReadWait{0, 0}, ended))
        return ended;
    u.enterStage(Stage::Programming);
    // Once the exit command has gone out the update is over, whatever a late
    // stop request says: the outcome tells what the board got.
    const Programmed result = programVmc(u, b.imageBytes, binSize, options.verify);
    if (result == Programmed::Stopped)
        return finish(u, UpdateOutcome::Stopped);
    if (result == Programmed::Acknowledged) {
        u.cLog("Aktualizacja oprogramowania zakonczona sukcesem!");
        return finish(u, UpdateOutcome::Success);
    }
    u.cLog("Aktualizacja oprogramowania zakonczona bledem!");
    return finish(u, result == Programmed::VerifyFailed ? UpdateOutcome::VerifyFailed
                                                        : UpdateOutcome::NotAcknowledged);
}
