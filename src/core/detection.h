// The detection handshake: the boot loader answers each 'd' with 02 and its
// 59-byte identity. A slow board may still owe answers to detection bytes
// sent before the one it answered; they are read here, by one rule, wherever
// they turn up.
#pragma once
#include "core/stage.h"
#include "os/byteline.h"
#include "record/outcome.h"

#include <cstdint>
#include <optional>

constexpr unsigned char DETECT = 'd';
constexpr unsigned char DETECT_ANSWER = 2;
constexpr uint32_t IDENTITY_SIZE = 59;
// The first tool's time-out T while detecting: a try waits 40 ms for its
// answer, and the identity comes within 1200 ms.
constexpr uint32_t DETECT_TIMEOUT_MS = 20;
constexpr ReadWait DETECT_TRY_WAIT = perByteWait(DETECT_TIMEOUT_MS, 1);
// Once an identity has begun, the gap allowed between two of its bytes. The
// first tool allowed T (20 ms), but a USB serial adapter holds what the board
// sends until its packet is full or its latency timer runs out (FTDI: 16 ms
// by default, up to 255 ms), so an identity may come in two parts that far
// apart. This is the longest such timer and room for the USB host's polling;
// the whole identity still comes within the first tool's 1200 ms.
constexpr uint32_t IDENTITY_GAP_MS = 300;
constexpr ReadWait IDENTITY_WAIT = {perByteWait(DETECT_TIMEOUT_MS, IDENTITY_SIZE).totalMs,
                                    IDENTITY_GAP_MS};

// What the board says it is: the IDENTITY_SIZE bytes after its 02, and the
// text the server is asked with (05 and the first 58 of those bytes as 118
// hexadecimal digits: the last byte is read, never sent). Empty until read.
struct BoardIdentity {
    unsigned char bytes[IDENTITY_SIZE] = {};
    char text[2 * IDENTITY_SIZE + 1] = {};
};

// The answers the board may still send: one for each detection byte sent
// before the answered one, each 02 and the bytes of this identity.
struct LateAnswers {
    BoardIdentity identity;
    uint32_t owed = 0;
};

// What the line held after the late answers the board owed.
enum class NextByte {
    Read,          // a byte that is no late answer
    None,          // nothing within the wait (or a stop cut it short)
    NotBootLoader, // a 02 that is no answer the board owes, or late answers past the limit
};

// Reads the line's next byte, passing over each late answer the board owes:
// a 02 with the same identity after it, counted off. The first read waits
// `first`, each read after a late answer `next`. A late answer that ends at
// or after giveUpMs on the line's clock is one too many: a line that keeps
// sending is no boot loader.
NextByte readPastLateAnswers(ByteLine& line, LateAnswers& late, ReadWait first, ReadWait next,
                             uint64_t giveUpMs, unsigned char& byte);

struct Session;

// The handshake as a run makes it: 'd' until the boot loader answers (at
// most detectionTries times), its identity read, and the line quiet after
// it. The identity, or the outcome when the run ends here.
StageResult<BoardIdentity> identifyBoard(Session& session, int detectionTries);

// Before the first command that is not 'd': the line must still be a boot
// loader's, quiet but for the late answers it owes (the first look waits
// `first`; ReadWait{0, 0} takes only what has come meanwhile). An outcome
// when the run ends here.
std::optional<UpdateOutcome> checkBootLoaderQuiet(Session& session, ReadWait first);
