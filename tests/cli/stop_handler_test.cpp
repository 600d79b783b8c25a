// The stop handlers never reach a session that is gone: a thread keeps
// raising SIGINT while sessions are made, listed for the handlers, taken off
// the list and destroyed. Under AddressSanitizer (the test build) a handler
// that touched a destroyed session would end the test.
#include "cli/console.h"
#include "core/session.h"
#include "support/recording_frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

TEST(StopHandler, NoHandlerReachesASessionThatIsGone)
{
    RecordingFrontend shown; // never called: nothing runs
    // The handlers are installed before the first SIGINT, and stay.
    {
        const StopHandler none(nullptr, 0);
    }
    std::atomic<bool> raising{true};
    std::thread signals([&raising] {
        while (raising)
            kill(getpid(), SIGINT);
    });
    bool stopped = false;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::unique_ptr<Session>> sessions;
        std::vector<Session*> list;
        for (int i = 0; i < 4; ++i) {
            sessions.push_back(std::make_unique<Session>(shown));
            list.push_back(sessions.back().get());
        }
        {
            const StopHandler stops(list.data(), list.size());
            std::this_thread::yield();
        }
        stopped = stopped || sessions.front()->stopRequested;
    }
    raising = false;
    signals.join();
    EXPECT_TRUE(stopAsked());
    EXPECT_TRUE(stopped) << "no SIGINT reached a listed session";
}

} // namespace
