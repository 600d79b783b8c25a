#include "core/session.h"

void Session::cLog(const char* text, LineKind kind) { frontEnd.lineAdded(text, kind); }

void Session::cUpdate(const char* text, LineKind kind) { frontEnd.lineReplaced(text, kind); }

void Session::showProgress(int32_t percent)
{
    progress = percent;
    frontEnd.progressChanged(int(percent));
}

void Session::enterStage(Stage stage)
{
    currentStage = stage;
    frontEnd.stageEntered(stage);
}

void Session::requestStop()
{
    stopRequested = true;
    line.cancel(); // a Windows read may otherwise wait up to 4 s
}
