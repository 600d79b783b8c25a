#include "core/session.h"

#include "os/sleep.h"

#include <cstdio>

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

std::optional<UpdateOutcome> openLine(Session& session, const char* portLabel, const char* portPath,
                                      uint32_t baudrate)
{
    char line[100];
    snprintf(line, sizeof line, "Wybrano %s", portLabel);
    session.frontEnd.lineAdded(line, LineKind::Status);
    session.frontEnd.lineAdded("Czekam na uruchomienie VMC...", LineKind::Status);
    session.enterStage(Stage::OpeningPort);
    if (!session.line.open(portPath, baudrate)) {
        session.frontEnd.lineAdded("Wykrywanie VMC... BLAD!", LineKind::Status);
        return UpdateOutcome::PortNotOpened;
    }
    sleepMs(0);
    return std::nullopt;
}
