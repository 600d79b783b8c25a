// A board waiting for another board's download of its identity: it takes the
// record once offered, and gives up the wait at its own stop or deadline,
// even while the other board is still at it.
#include "cli/record_cache.h"
#include "core/session.h"
#include "support/recording_frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const char* const IDENTITY = "05AB";

TEST(RecordCache, AWaitingBoardTakesTheOfferedRecordOrEndsAtItsStopOrDeadline)
{
    enum class Ends { Offered, Stopped, Deadline };
    for (const Ends ends : {Ends::Offered, Ends::Stopped, Ends::Deadline}) {
        RecordingFrontend shown;
        Session downloader(shown), waiter(shown);
        RecordCache cache;
        std::string keptByDownloader, keptByWaiter, reply;
        RecordCache::Share first(cache, downloader, keptByDownloader);
        RecordCache::Share second(cache, waiter, keptByWaiter);
        ASSERT_FALSE(first.take(IDENTITY, reply)); // the first board downloads

        if (ends == Ends::Deadline)
            waiter.deadline = Clock::now() + std::chrono::milliseconds(300);
        std::atomic<bool> waitEnded{false};
        std::thread other([&] {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(ends == Ends::Offered ? 200 : 50));
            if (ends == Ends::Offered) {
                const unsigned char record[] = "SUM:abc";
                first.offer(IDENTITY, record, sizeof record - 1);
                return;
            }
            if (ends == Ends::Stopped)
                waiter.stopRequested = true;
            // Should the wait not end by itself, the downloader's end frees it
            // after 3 s, so that the fault fails the test rather than hangs it.
            for (int i = 0; i < 300 && !waitEnded; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            first.runEnded();
        });
        const auto start = Clock::now();
        const bool took = second.take(IDENTITY, reply);
        const auto waitedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        waitEnded = true;
        other.join();

        EXPECT_EQ(took, ends == Ends::Offered) << int(ends);
        if (took) {
            EXPECT_EQ(reply, "SUM:abc");
            EXPECT_EQ(keptByWaiter, "SUM:abc");
        }
        // The downloader never offered in the other two: only the waiter's
        // own stop or deadline ended its wait, each well within a second.
        EXPECT_LT(waitedMs, 2000) << int(ends);
        if (ends == Ends::Deadline) {
            EXPECT_GE(waitedMs, 250);
        }
    }
}

} // namespace
