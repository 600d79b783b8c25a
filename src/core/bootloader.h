// Writing a decoded image into the board through its AVR109 boot loader.
#pragma once
#include "record/outcome.h"

#include <cstdint>

struct Session;

// What programVmc did, for the run's outcome.
enum class Programmed {
    Acknowledged,    // every exchange acknowledged, the exit command included
    NotAcknowledged, // the exit command was sent, but some exchange was not acknowledged
    Stopped,         // a stop request ended it before the exit command, which was not sent
    VerifyFailed,    // the image read back differs, or the read was refused: no exit command
};

// Erase, set address 0, block loads of 512 bytes, exit. A late detection
// answer that the board still owes (the session's lateAnswers) before the
// erase's answer is read whole and passed over. With verify, the image is read back and compared
// after the last block; the exit command follows only when it matched, so that a board that stored
// something else stays in its boot loader and a new run can mend it. NotAcknowledged also when the
// board sent bytes no command asked for. Runs on the session's open line; reports and watches its
// stop flag there.
Programmed programVmc(Session& s, const unsigned char* imageBytes, uint32_t binSize,
                      bool verify = false);

// The decoded image the board is given: binSize bytes from imageBytes.
struct ImageToWrite {
    const unsigned char* imageBytes;
    uint32_t binSize;
};

// The programming stage of a run: the line still a quiet boot loader's after
// the download (detection.h), then programVmc, then the run's last line.
UpdateOutcome programBoard(Session& session, const ImageToWrite& image, bool verify);
