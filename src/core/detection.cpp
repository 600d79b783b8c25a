/*
 * Checks a possible late answer against the known identity; when none is owed, nothing is read.
 */
#include "core/detection.h"

#include <cstring>

bool readLateAnswer(ByteLine& line, LateAnswers& late)
{
    unsigned char again[IDENTITY_SIZE];
    if (late.owed == 0 || line.read(again, IDENTITY_SIZE, IDENTITY_WAIT) != IDENTITY_SIZE ||
        std::memcmp(again, late.identity, IDENTITY_SIZE) != 0)
        return false;
    --late.owed;
    return true;
}
