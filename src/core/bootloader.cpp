// The AVR109 commands an update needs: chip erase, set address, block load
// into flash, exit. The boot loader acknowledges each with a carriage return;
// a missing acknowledgement, or a byte that no command asked for, is reported
// and the sequence goes on regardless.
// On request the image is read back with block read before the exit.
#include "core/bootloader.h"

#include "core/detection.h"
#include "core/session.h"
#include "os/sleep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const unsigned char CMD_ERASE = 'e';
const unsigned char CMD_ADDRESS = 'A';
const unsigned char CMD_BLOCK = 'B';
const unsigned char CMD_READ = 'g';
const unsigned char MEM_FLASH = 'F';
const unsigned char CMD_EXIT = 'E';
const unsigned char ACK = 13;
const uint32_t BLOCK_SIZE = 512;
// The first tool's time-out T while programming: one answer byte is waited
// for 4000 ms.
const uint32_t ANSWER_TIMEOUT_MS = 2000;
const ReadWait ANSWER_WAIT = perByteWait(ANSWER_TIMEOUT_MS, 1);
// Once a read-back block has begun, its bytes come back to back. The rest of
// the block is read a few bytes a call, so that a board that stops sending
// ends the read within (READ_CHUNK + 1) * READ_GAP_MS, not 100 ms a byte.
const uint32_t READ_GAP_MS = 100;
const uint32_t READ_CHUNK = 8;
// After a stop the exit command's answer is still waited for this long: a
// stop is honoured within a second.
const uint32_t STOPPED_EXIT_WAIT_MS = 1000;

const char NO_ANSWER[] = "Brak odpowiedzi z urzadzenia.\n";
const char NO_ANSWER_BLOCK[] = "Brak odpowiedzi z urzadzenia.";

enum class Answer { Acknowledged, Other, Stopped };

// One programming run: the session it runs in, and what it has seen so far.
struct Exchanges {
    Session& s;
    bool allAcknowledged = true; // and nothing came that no command asked for
};

void send(Exchanges& run, const unsigned char* bytes, uint32_t n) { run.s.line.write(bytes, n); }

void send(Exchanges& run, unsigned char byte) { run.s.line.write(&byte, 1); }

// A byte already waiting came before the command, so it cannot be the
// command's answer: it is dropped rather than let it shift every answer after
// it, and the run can no longer claim that the board answered as it should.
void sendCommand(Exchanges& run, unsigned char command)
{
    const uint32_t unasked = run.s.line.drop();
    if (unasked > 0) {
        run.allAcknowledged = false;
        char line[100];
        snprintf(line, sizeof line, "Dropped %u unasked byte(s) from the board before '%c'.\n",
                 unsigned(unasked), command);
        run.s.frontEnd.diagnostic(line);
    }
    send(run, command);
}

// One answer byte. A read that a stop request cut short is no answer of the
// board's and is told apart.
Answer readAnswer(Exchanges& run)
{
    unsigned char answer = 0;
    if (run.s.line.read(&answer, 1, ANSWER_WAIT) == 1)
        return answer == ACK ? Answer::Acknowledged : Answer::Other;
    return run.s.stopRequested ? Answer::Stopped : Answer::Other;
}

// The erase's answer. A slow board may still be answering detection bytes
// sent before its first answer was read: such an answer, if the board owes
// it, is read whole and passed over, and the wait for the real answer goes on
// within the command's own time-out.
Answer readEraseAnswer(Exchanges& run)
{
    ByteLine& line = run.s.line;
    unsigned char answer = 0;
    if (readPastLateAnswers(line, run.s.lateAnswers, ANSWER_WAIT, ANSWER_WAIT,
                            line.clockMs() + ANSWER_WAIT.totalMs, answer) == NextByte::Read)
        return answer == ACK ? Answer::Acknowledged : Answer::Other;
    return run.s.stopRequested ? Answer::Stopped : Answer::Other;
}

// The exit command's answer. Once the exit command has gone out the outcome
// is what the board answered: after a stop its answer is still waited for, a
// short read at a time, up to STOPPED_EXIT_WAIT_MS, since a board that has
// just taken its last block may be a little slow to say so.
Answer readExitAnswer(Exchanges& run)
{
    const uint64_t giveUp = run.s.line.clockMs() + STOPPED_EXIT_WAIT_MS;
    for (;;) {
        const Answer answer = readAnswer(run);
        if (answer != Answer::Stopped || run.s.line.clockMs() >= giveUp)
            return answer;
    }
}

enum class Show { Append, Replace };

// After a command: its status line when the board acknowledged it (appended,
// under way, or replacing the last with what happened), the no-answer line
// when it did not. A stop shows nothing.
Answer showAnswer(Exchanges& run, Answer answer, Show show, const char* okLine,
                  const char* noAnswerLine)
{
    if (answer == Answer::Acknowledged) {
        if (okLine && show == Show::Append)
            run.s.frontEnd.lineAdded(okLine, LineKind::UnderWay);
        else if (okLine)
            run.s.frontEnd.lineReplaced(okLine, LineKind::Status);
    } else if (answer == Answer::Other) {
        run.s.frontEnd.lineAdded(noAnswerLine, LineKind::Status);
        run.allAcknowledged = false;
    }
    return answer;
}

void sendAddressZero(Exchanges& run)
{
    sendCommand(run, CMD_ADDRESS);
    send(run, 0x00);
    send(run, 0x00);
}

// A block command ('B' or 'g'): the length high byte first, then 'F'.
void sendBlockHeader(Exchanges& run, unsigned char command, uint32_t length)
{
    const unsigned char lengthBytes[2] = {(unsigned char)(length >> 8),
                                          (unsigned char)(length & 0xFF)};
    sendCommand(run, command);
    send(run, lengthBytes, 2);
    send(run, MEM_FLASH);
}

// One block load: 'B', the length high byte first, 'F', the data; only a
// missing acknowledgement writes a line.
Answer loadBlock(Exchanges& run, const unsigned char* data, uint32_t length)
{
    sendBlockHeader(run, CMD_BLOCK, length);
    send(run, data, length);
    return showAnswer(run, readAnswer(run), Show::Append, nullptr, NO_ANSWER_BLOCK);
}

// One block read of `length` bytes into `data`. The first byte may take the
// board as long as any answer; after it a silence ends the read early.
bool readBlock(Exchanges& run, unsigned char* data, uint32_t length)
{
    sendBlockHeader(run, CMD_READ, length);
    ByteLine& line = run.s.line;
    bool ok = line.read(data, 1, ANSWER_WAIT) == 1;
    for (uint32_t at = 1; ok && at < length; at += READ_CHUNK) {
        const uint32_t chunk = std::min(READ_CHUNK, length - at);
        ok = line.read(data + at, chunk, perByteWait(READ_GAP_MS, chunk)) == chunk;
    }
    return ok;
}

// Reads the image back from address 0 and compares it; a stop request ends
// it between blocks, or cuts a wait short.
Programmed verifyImage(Exchanges& run, const unsigned char* imageBytes, uint32_t binSize)
{
    unsigned char readBuf[BLOCK_SIZE];
    run.s.frontEnd.lineAdded("Weryfikacja VMC...", LineKind::UnderWay);
    sendAddressZero(run);
    bool same = readAnswer(run) == Answer::Acknowledged;
    for (uint32_t at = 0; same && at < binSize; at += BLOCK_SIZE) {
        if (run.s.stopRequested)
            return Programmed::Stopped;
        const uint32_t length = std::min(binSize - at, BLOCK_SIZE);
        same = readBlock(run, readBuf, length) && memcmp(readBuf, imageBytes + at, length) == 0;
        run.s.frontEnd.readBackChanged(int(uint64_t(at + length) * 100 / binSize));
    }
    if (run.s.stopRequested)
        return Programmed::Stopped;
    run.s.frontEnd.lineReplaced(same ? "Weryfikacja VMC... OK" : "Weryfikacja VMC... BLAD!",
                                LineKind::Status);
    return same ? Programmed::Acknowledged : Programmed::VerifyFailed;
}

} // namespace

Programmed programVmc(Session& s, const unsigned char* imageBytes, uint32_t binSize, bool verify)
{
    unsigned char blockBuf[BLOCK_SIZE] = {};
    char lineBuf[100];
    const uint32_t blockCount = binSize / BLOCK_SIZE;
    const uint32_t tailSize = binSize % BLOCK_SIZE;
    Exchanges run{s};

    s.frontEnd.lineAdded("Kasowanie VMC...", LineKind::UnderWay);
    // No drop before the erase: the run has just made sure the line is quiet,
    // and a drop could cut a late detection answer in two.
    send(run, CMD_ERASE);
    if (showAnswer(run, readEraseAnswer(run), Show::Replace, "Kasowanie VMC... OK", NO_ANSWER) ==
        Answer::Stopped)
        return Programmed::Stopped;
    s.line.pause(500);
    if (s.stopRequested)
        return Programmed::Stopped;

    sendAddressZero(run);
    if (showAnswer(run, readAnswer(run), Show::Append, "Programowanie VMC...", NO_ANSWER) ==
        Answer::Stopped)
        return Programmed::Stopped;

    for (uint32_t i = 0; i < blockCount; ++i) {
        if (s.stopRequested)
            return Programmed::Stopped;
        s.showProgress(int32_t(i * 100 / blockCount + 1));
        snprintf(lineBuf, sizeof lineBuf, "Programowanie VMC... %d%%", int(s.progress));
        s.frontEnd.lineReplaced(lineBuf, LineKind::Percent);
        memcpy(blockBuf, imageBytes + i * BLOCK_SIZE, BLOCK_SIZE);
        if (loadBlock(run, blockBuf, BLOCK_SIZE) == Answer::Stopped)
            return Programmed::Stopped;
        sleepMs(0);
    }

    if (tailSize != 0) {
        if (s.stopRequested)
            return Programmed::Stopped;
        memcpy(blockBuf, imageBytes + blockCount * BLOCK_SIZE, tailSize);
        if (loadBlock(run, blockBuf, tailSize) == Answer::Stopped)
            return Programmed::Stopped;
        s.showProgress(100);
        sleepMs(0);
    }

    if (verify) {
        const Programmed checked = verifyImage(run, imageBytes, binSize);
        if (checked != Programmed::Acknowledged)
            return checked;
    }

    // Every block has gone out: the exit command follows whatever a stop
    // request says now, so that the board runs what it was given.
    // An exit answer that a stop kept us from reading is no acknowledgement.
    s.line.pause(100);
    sendCommand(run, CMD_EXIT);
    if (showAnswer(run, readExitAnswer(run), Show::Replace, "Programowanie VMC... OK", NO_ANSWER) ==
        Answer::Stopped)
        run.allAcknowledged = false;
    return run.allAcknowledged ? Programmed::Acknowledged : Programmed::NotAcknowledged;
}

UpdateOutcome programBoard(Session& session, const ImageToWrite& image, bool verify)
{
    // The download took a while. Nothing waiting means the line stayed quiet
    // all that time; anything that came must still be the boot loader's owed
    // answers, and the line quiet again, before anything but 'd' is sent.
    if (const auto ended = checkBootLoaderQuiet(session, ReadWait{0, 0}))
        return *ended;
    session.enterStage(Stage::Programming);
    // Once the exit command has gone out the update is over, whatever a late
    // stop request says: the outcome tells what the board got.
    const Programmed result = programVmc(session, image.imageBytes, image.binSize, verify);
    if (result == Programmed::Stopped)
        return UpdateOutcome::Stopped;
    if (result == Programmed::Acknowledged) {
        session.frontEnd.lineAdded("Aktualizacja oprogramowania zakonczona sukcesem!",
                                   LineKind::Status);
        return UpdateOutcome::Success;
    }
    session.frontEnd.lineAdded("Aktualizacja oprogramowania zakonczona bledem!", LineKind::Status);
    return result == Programmed::VerifyFailed ? UpdateOutcome::VerifyFailed
                                              : UpdateOutcome::NotAcknowledged;
}
