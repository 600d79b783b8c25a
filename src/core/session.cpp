#include "core/session.h"

void Session::cLog(const char* text)
{
    ++iConsoleCount;
    frontEnd.listAdd(text);
}

void Session::cUpdate(const char* text)
{
    frontEnd.listDelete(iConsoleCount);
    frontEnd.listInsert(iConsoleCount, text);
}

void Session::showProgress(int32_t percent)
{
    progress = percent;
    frontEnd.showProgress(int(percent));
}

void Session::requestStop()
{
    stopRequested = true;
    line.cancel(); // a Windows read may otherwise wait up to 4 s
}
