// One whole update run, the same for every front end: detection handshake and
// identity, download until the sum matches, decode, programming.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "record/record.h"

enum class UpdateOutcome {
    PortNotOpened,   // the chosen port could not be opened
    NoBoard,         // no answer to the detection byte, or a short identity
    NotBootLoader,   // the device went on sending after its "identity": it got only 'd'
    NotFirmware,     // the record's type does not hold "FW"
    BadImage,        // the image text is not hexadecimal: nothing was sent
    SumMismatch,     // a local record whose image does not match its SUM: nothing was sent
    BadSignature,    // a keyed program found no valid SIG: nothing was sent
    NotAcknowledged, // programmed, but some exchange was not acknowledged
    VerifyFailed,    // the image read back differs: no exit command was sent
    Success,
    Identified, // identity read, as asked: id holds it
    Stopped,    // stopRequested was set
};

// What a run does besides the dialog's whole update; the dialog asks for none.
struct RunOptions {
    bool identifyOnly = false; // end once the identity is read: no server, no programming
    bool verify = false;       // read the image back before the exit command
    // A record to program instead of asking the server, as it would come from
    // it (header lines may come first); its sum is checked as a download's.
    const unsigned char* localRecord = nullptr;
    size_t localRecordSize = 0;
};

enum class Stage { Idle, OpeningPort, Detecting, Downloading, Programming, Done };
extern std::atomic<Stage> currentStage; // where the run stands, for messages
// Programming progress in percent: written by programVmc, shown by the front end.
extern std::atomic<int32_t> progress;

extern uint32_t baudrate; // 115200, for every open of the port
extern char id[200];
extern int detectionTries; // 10000; lowered only by tests
// The record every run reads into, for the life of the program: each reply
// is stored over the previous one (see Record). Tests start from a fresh one.
extern std::unique_ptr<Record> runRecord;

// portLabel goes into "Wybrano %s"; portPath is what ComPort::open gets.
UpdateOutcome runUpdate(const char* portLabel, const char* portPath,
                        const RunOptions& options = RunOptions());
