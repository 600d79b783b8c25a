// The detection handshake: the boot loader answers each 'd' with 02 and its
// 59-byte identity. A slow board may still owe answers to detection bytes
// sent before the one it answered; they are read here, by one rule, wherever
// they turn up.
#pragma once
#include "os/byteline.h"

#include <cstdint>

constexpr unsigned char DETECT = 'd';
constexpr unsigned char DETECT_ANSWER = 2;
constexpr uint32_t IDENTITY_SIZE = 59;
// The first tool's time-out T while detecting: a try waits 40 ms for its
// answer, and the identity comes within 1200 ms with no gap over 20 ms.
constexpr uint32_t DETECT_TIMEOUT_MS = 20;
constexpr ReadWait DETECT_TRY_WAIT = perByteWait(DETECT_TIMEOUT_MS, 1);
constexpr ReadWait IDENTITY_WAIT = perByteWait(DETECT_TIMEOUT_MS, IDENTITY_SIZE);

// The answers the board may still send: one for each detection byte sent
// before the answered one, each 02 and this identity.
struct LateAnswers {
    unsigned char identity[IDENTITY_SIZE] = {};
    uint32_t owed = 0;
};

// Called once a 02 has been read where something else was awaited: reads
// the identity after it as detection reads one, and takes the whole as a late
// answer when it is the same identity and one is still owed (counted off).
// False for anything else: then it is no boot loader's answer.
bool readLateAnswer(ByteLine& line, LateAnswers& late);
