// Writing a decoded image into the board through its AVR109 boot loader.
#pragma once
#include <cstdint>

// What programVmc did, for the run's outcome.
enum class Programmed {
    Acknowledged,    // every exchange acknowledged, the exit command included
    NotAcknowledged, // the exit command was sent, but some exchange was not acknowledged
    Stopped,         // a stop request ended it between blocks: no exit command
    VerifyFailed,    // the image read back differs, or the read was refused: no exit command
};

// Erase, set address 0, block loads of 512 bytes, exit. With verify, the
// image is read back and compared after the last block; the exit command
// follows only when it matched, so that a board that stored something else
// stays in its boot loader and a new run can mend it.
Programmed programVmc(const unsigned char* imageBytes, uint32_t binSize, bool verify = false);
