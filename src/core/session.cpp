#include "core/session.h"

#include "os/sleep.h"

#include <algorithm>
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

uint32_t Session::msToDeadline() const
{
    if (deadline == std::chrono::steady_clock::time_point::max())
        return Waiting::NO_LIMIT;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left <= 0 ? 0 : uint32_t(std::min<int64_t>(left, Waiting::NO_LIMIT - 1));
}

void Session::requestStop()
{
    // Set before the cancel, so that a run whose read is cut short already finds the flag set.
    stopRequested = true;
    line.cancel(); // a Windows read may otherwise wait up to 4 s
}

std::optional<UpdateOutcome> openLine(Session& session, const char* portLabel, const char* portPath,
                                      uint32_t baudrate)
{
    session.enterStage(Stage::OpeningPort);
    char line[100];
    snprintf(line, sizeof line, "Wybrano %s", portLabel);
    session.frontEnd.lineAdded(line, LineKind::Status);
    session.frontEnd.lineAdded("Czekam na uruchomienie VMC...", LineKind::Status);
    if (!session.line.open(portPath, baudrate)) {
        session.frontEnd.lineAdded("Wykrywanie VMC... BLAD!", LineKind::Status);
        return UpdateOutcome::PortNotOpened;
    }
    sleepMs(0);
    return std::nullopt;
}
