// The AVR109 commands an update needs: chip erase, set address, block load
// into flash, exit. The boot loader acknowledges each with a carriage return;
// a missing acknowledgement is reported and the sequence goes on regardless.
// On request the image is read back with block read before the exit.
#include "core/bootloader.h"

#include "core/statuslog.h"
#include "core/update.h"
#include "os/comport.h"
#include "os/sleep.h"
#include "os/stop.h"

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
const uint32_t ANSWER_TIMEOUT_MS = 2000;
// Once a read-back block has begun, its bytes come back to back.
const uint32_t READ_GAP_MS = 100;

const char NO_ANSWER[] = "Brak odpowiedzi z urzadzenia.\n";
const char NO_ANSWER_BLOCK[] = "Brak odpowiedzi z urzadzenia.";

void send(const unsigned char* bytes, uint32_t n) { comPort->write(bytes, n); }

void send(unsigned char byte) { comPort->write(&byte, 1); }

// A byte already waiting came before the command, so it cannot be the
// command's answer: drop it rather than let it shift every answer after it.
void sendCommand(unsigned char command)
{
    comPort->dropInput();
    send(command);
}

bool acknowledged()
{
    unsigned char answer = 0;
    return comPort->read(&answer, 1) && answer == ACK;
}

// After a command: its line when the board acknowledged it (show appends or
// replaces), the no-answer line when it did not.
bool reportAnswer(void (*show)(const char*), const char* okLine, const char* noAnswerLine)
{
    if (acknowledged()) {
        if (okLine)
            show(okLine);
        return true;
    }
    cLog(noAnswerLine);
    return false;
}

void sendAddressZero()
{
    sendCommand(CMD_ADDRESS);
    send(0x00);
    send(0x00);
}

// A block command ('B' or 'g'): the length high byte first, then 'F'.
void sendBlockHeader(unsigned char command, uint32_t length)
{
    const unsigned char lengthBytes[2] = {(unsigned char)(length >> 8),
                                          (unsigned char)(length & 0xFF)};
    sendCommand(command);
    send(lengthBytes, 2);
    send(MEM_FLASH);
}

// One block load: 'B', the length high byte first, 'F', the data; only a
// missing acknowledgement writes a line.
bool loadBlock(const unsigned char* data, uint32_t length)
{
    sendBlockHeader(CMD_BLOCK, length);
    send(data, length);
    return reportAnswer(nullptr, nullptr, NO_ANSWER_BLOCK);
}

// One block read of `length` bytes into `data`. The first byte may take the
// board as long as any answer; after it a silence ends the read early.
bool readBlock(unsigned char* data, uint32_t length)
{
    sendBlockHeader(CMD_READ, length);
    bool ok = comPort->read(data, 1);
    if (ok && length > 1) {
        comPort->setTimeOut(READ_GAP_MS);
        ok = comPort->read(data + 1, length - 1);
        comPort->setTimeOut(ANSWER_TIMEOUT_MS);
    }
    return ok;
}

// Reads the image back from address 0 and compares it; a stop request ends
// it between blocks.
Programmed verifyImage(const unsigned char* imageBytes, uint32_t binSize)
{
    unsigned char readBuf[BLOCK_SIZE];
    cLog("Weryfikacja VMC...");
    sendAddressZero();
    bool same = acknowledged();
    for (uint32_t at = 0; same && at < binSize; at += BLOCK_SIZE) {
        if (stopRequested)
            return Programmed::Stopped;
        const uint32_t length = binSize - at < BLOCK_SIZE ? binSize - at : BLOCK_SIZE;
        same = readBlock(readBuf, length) && memcmp(readBuf, imageBytes + at, length) == 0;
    }
    cUpdate(same ? "Weryfikacja VMC... OK" : "Weryfikacja VMC... BLAD!");
    return same ? Programmed::Acknowledged : Programmed::VerifyFailed;
}

} // namespace

Programmed programVmc(const unsigned char* imageBytes, uint32_t binSize, bool verify)
{
    unsigned char blockBuf[BLOCK_SIZE] = {};
    char lineBuf[100];
    const uint32_t blockCount = binSize / BLOCK_SIZE;
    const uint32_t tailSize = binSize % BLOCK_SIZE;
    bool allAcknowledged = true;

    comPort->setTimeOut(ANSWER_TIMEOUT_MS);
    cLog("Kasowanie VMC...");
    sendCommand(CMD_ERASE);
    allAcknowledged &= reportAnswer(cUpdate, "Kasowanie VMC... OK", NO_ANSWER);
    sleepMs(500);

    sendAddressZero();
    allAcknowledged &= reportAnswer(cLog, "Programowanie VMC...", NO_ANSWER);

    for (uint32_t i = 0; i < blockCount; ++i) {
        if (stopRequested)
            return Programmed::Stopped;
        progress = int32_t(i * 100 / blockCount + 1);
        snprintf(lineBuf, sizeof lineBuf, "Programowanie VMC... %d%%", int(progress));
        cUpdate(lineBuf);
        memcpy(blockBuf, imageBytes + i * BLOCK_SIZE, BLOCK_SIZE);
        allAcknowledged &= loadBlock(blockBuf, BLOCK_SIZE);
        sleepMs(0);
    }

    if (tailSize != 0) {
        if (stopRequested)
            return Programmed::Stopped;
        memcpy(blockBuf, imageBytes + blockCount * BLOCK_SIZE, tailSize);
        allAcknowledged &= loadBlock(blockBuf, tailSize);
        progress = 100;
        sleepMs(0);
    }

    if (verify) {
        const Programmed checked = verifyImage(imageBytes, binSize);
        if (checked != Programmed::Acknowledged)
            return checked;
    }

    sleepMs(100);
    sendCommand(CMD_EXIT);
    allAcknowledged &= reportAnswer(cUpdate, "Programowanie VMC... OK", NO_ANSWER);
    return allAcknowledged ? Programmed::Acknowledged : Programmed::NotAcknowledged;
}
