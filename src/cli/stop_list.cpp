#include "cli/console.h"
#include "cli/stop_list.h"

#include "core/session.h"

#include <atomic>
#include <thread>

namespace {

// The list goes before its count and comes back after it, and every handler
// counts itself in before it looks: of a handler's count and a StopHandler's
// end, at least one sees the other.
std::atomic<Session* const*> running{nullptr};
std::atomic<size_t> runningCount{0};
std::atomic<int> handlersIn{0};
std::atomic<bool> asked{false};

// Takes the list away, and waits until no handler holds it.
void unlist()
{
    running = nullptr;
    runningCount = 0;
    while (handlersIn.load() != 0)
        std::this_thread::yield();
}

void list(Session* const* sessions, size_t count)
{
    unlist(); // a handler still reading an earlier list must not get this count
    runningCount = count;
    running = sessions;
    installStopSignals();
}

} // namespace

void stopListedSessions(bool duringProgramming, bool userAsked)
{
    if (userAsked)
        asked = true;
    handlersIn.fetch_add(1);
    Session* const* sessions = running.load();
    const size_t count = sessions ? runningCount.load() : 0;
    for (size_t i = 0; i < count; i++)
        if (duringProgramming || sessions[i]->currentStage.load() != Stage::Programming)
            sessions[i]->requestStop();
    handlersIn.fetch_sub(1);
}

StopHandler::StopHandler(Session* const* sessions, size_t count) { list(sessions, count); }

StopHandler::StopHandler(Session& session)
{
    one[0] = &session;
    list(one, 1);
}

StopHandler::~StopHandler() { unlist(); }

bool stopAsked() { return asked; }
