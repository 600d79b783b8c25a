// One whole update run, the same for every front end: detection handshake and
// identity, download until the sum matches, decode, programming.
#pragma once
#include <atomic>
#include <cstdint>

enum class UpdateOutcome {
    PortNotOpened,   // the chosen port could not be opened
    NoBoard,         // no answer to the detection byte, or a short identity
    NotFirmware,     // the record's type does not hold "FW"
    BadImage,        // the image text is not hexadecimal: nothing was sent
    BadSignature,    // a keyed program found no valid SIG: nothing was sent
    NotAcknowledged, // programmed, but some exchange was not acknowledged
    Success,
    Stopped,         // stopRequested was set
};

enum class Stage { Idle, OpeningPort, Detecting, Downloading, Programming, Done };
extern std::atomic<Stage> currentStage; // where the run stands, for messages

extern uint32_t baudrate;         // 115200, for every open of the port
extern uint32_t xmega_image_size; // the record's SIZE: hex characters of the image
extern char id[200];
extern int detectionTries; // 10000; lowered only by tests

// portLabel goes into "Wybrano %s"; portPath is what ComPort::open gets.
UpdateOutcome runUpdate(const char* portLabel, const char* portPath);
