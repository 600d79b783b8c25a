#include "core/detection.h"

#include "core/session.h"
#include "record/hex.h"

#include <algorithm>
#include <cstring>

namespace {

const unsigned char ID_PREFIX = 5;
// How long a line may go on sending after the identity before the device on
// it is taken for something other than a boot loader, in the line's ms.
const uint64_t LONGEST_LATE_ANSWERS_MS = 1000;

// Called once a 02 has been read where something else was awaited: reads the
// identity after it as detection reads one, and takes the whole as a late
// answer when it is the same identity and one is still owed (counted off).
bool readLateAnswer(ByteLine& line, LateAnswers& late)
{
    unsigned char again[IDENTITY_SIZE];
    if (late.owed == 0 || line.read(again, IDENTITY_SIZE, IDENTITY_WAIT) != IDENTITY_SIZE ||
        std::memcmp(again, late.identity.bytes, IDENTITY_SIZE) != 0)
        return false;
    --late.owed;
    return true;
}

// The lines of a run that found no boot loader's answer, with detection's
// failure line too unless the board's only fault was a short identity (its
// answer to the detection byte was shown OK).
UpdateOutcome noAnswer(Session& session, UpdateOutcome outcome, bool detectionFailed)
{
    session.frontEnd.lineAdded("Brak odpowiedzi z urzadzenia", LineKind::Status);
    if (detectionFailed)
        session.frontEnd.lineAdded("Wykrywanie VMC... BLAD!", LineKind::Status);
    return outcome;
}

// About once a second of the line's time while detection waits: how long
// it has waited, and how long it may still wait (the tries left, and the
// identity's read after them, or the deadline if that comes first).
void tellWaiting(Session& session, uint64_t startMs, uint64_t& toldMs, int triesLeft)
{
    const uint64_t now = session.line.clockMs();
    if (now < toldMs + 1000)
        return;
    toldMs = now;
    Waiting waiting;
    waiting.what = Waiting::For::Board;
    waiting.waitedMs = uint32_t(now - startMs);
    const uint64_t triesMs = uint64_t(triesLeft) * DETECT_TRY_WAIT.totalMs + IDENTITY_WAIT.totalMs;
    waiting.leftMs = uint32_t(std::min<uint64_t>(triesMs, session.msToDeadline()));
    session.frontEnd.waiting(waiting);
}

} // namespace

NextByte readPastLateAnswers(ByteLine& line, LateAnswers& late, ReadWait first, ReadWait next,
                             uint64_t giveUpMs, unsigned char& byte)
{
    for (ReadWait wait = first;; wait = next) {
        if (line.read(&byte, 1, wait) != 1)
            return NextByte::None;
        if (byte != DETECT_ANSWER)
            return NextByte::Read;
        if (!readLateAnswer(line, late) || line.clockMs() >= giveUpMs)
            return NextByte::NotBootLoader;
    }
}

std::optional<UpdateOutcome> checkBootLoaderQuiet(Session& session, ReadWait first)
{
    // After its identity a boot loader says nothing of its own. Any other
    // byte, one answer too many, or a line still busy after a second is a
    // device that is not a boot loader (a modem, a card reader, a controller
    // in its application): it must get nothing but 'd'. Quiet means one
    // detection try without a byte.
    unsigned char byte = 0;
    const NextByte next =
        readPastLateAnswers(session.line, session.lateAnswers, first, DETECT_TRY_WAIT,
                            session.line.clockMs() + LONGEST_LATE_ANSWERS_MS, byte);
    if (session.stopRequested)
        return UpdateOutcome::Stopped;
    if (next == NextByte::None)
        return std::nullopt;
    return noAnswer(session, UpdateOutcome::NotBootLoader, true);
}

StageResult<BoardIdentity> identifyBoard(Session& session, int detectionTries)
{
    // Byte 0: detection byte, then the text's prefix; 1..59: identity. 262144
    // bytes for 60 used is the first tool's size, kept with the stack sized
    // for it (-Wl,--stack in CMakeLists.txt): shrink neither alone.
    unsigned char identBuf[262144] = {};
    session.enterStage(Stage::Detecting);
    bool answered = false;
    uint32_t detectionBytesSent = 0;
    const uint64_t startMs = session.line.clockMs();
    uint64_t toldMs = startMs;
    for (int tries = detectionTries; tries > 0; --tries) {
        if (session.stopRequested)
            return UpdateOutcome::Stopped;
        // --max-time: no board within it ends the run as a silent one does.
        if (session.msToDeadline() == 0)
            return noAnswer(session, UpdateOutcome::DetectionTimedOut, true);
        tellWaiting(session, startMs, toldMs, tries);
        identBuf[0] = DETECT;
        session.line.write(identBuf, 1);
        ++detectionBytesSent;
        unsigned char detectReply = 0;
        if (session.line.read(&detectReply, 1, DETECT_TRY_WAIT) == 1 &&
            detectReply == DETECT_ANSWER) {
            session.frontEnd.boardAnswered();
            session.frontEnd.lineReplaced("Wykrywanie VMC... OK", LineKind::Status);
            answered = true;
            break;
        }
    }
    // Read whether or not the board answered: a late identity is taken in too.
    const bool identified =
        session.line.read(identBuf + 1, IDENTITY_SIZE, IDENTITY_WAIT) == IDENTITY_SIZE && answered;
    if (session.stopRequested)
        return UpdateOutcome::Stopped;
    if (!identified)
        return noAnswer(session, UpdateOutcome::NoBoard, !answered);
    BoardIdentity identity;
    std::memcpy(identity.bytes, identBuf + 1, IDENTITY_SIZE);
    // 05 and the first 58 identity bytes: the 59th is not part of the text.
    identBuf[0] = ID_PREFIX;
    bytesToHexString(identity.text, identBuf, IDENTITY_SIZE);
    // The detection bytes before the answered one may each still be answered.
    session.lateAnswers.identity = identity;
    session.lateAnswers.owed = detectionBytesSent - 1;
    if (const auto ended = checkBootLoaderQuiet(session, DETECT_TRY_WAIT))
        return *ended;
    session.frontEnd.identityRead(identity.text);
    return identity;
}
