/*
 * Keeps the last appended line's index, which a replacement leaves unchanged.
 */
#include "core/statuslog.h"

int iConsoleCount = -1;

void cLog(const char* text)
{
    ++iConsoleCount;
    listAdd(text);
}

void cUpdate(const char* text)
{
    listDelete(iConsoleCount);
    listInsert(iConsoleCount, text);
}
