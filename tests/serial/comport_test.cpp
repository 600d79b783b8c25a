// ComPort against two ports wired back to back (VMC_PORT_A, VMC_PORT_B): the
// same cases for the POSIX backend on ptys and the Win32 backend under Wine.
#include "os/comport.h"
#include "support/wine_differences.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string portName(const char* var)
{
    const char* v = std::getenv(var);
    return v ? v : "";
}

// A read of the boards' first tool: all n bytes within the wait of time-out T.
bool readAll(ComPort& port, unsigned char* buffer, uint32_t n, uint32_t t)
{
    return port.read(buffer, n, perByteWait(t, n)) == n;
}

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = portName("VMC_PORT_A");
        b = portName("VMC_PORT_B");
        if (a.empty() || b.empty())
            GTEST_SKIP() << "VMC_PORT_A and VMC_PORT_B name a connected pair of ports";
        ASSERT_TRUE(peer.open(b.c_str(), 115200));
    }

    // Nothing that the peer or an earlier case left behind reaches a read.
    void drain(ComPort& port)
    {
        unsigned char byte;
        while (readAll(port, &byte, 1, 20)) {
        }
    }

    std::string a, b;
    // The port a run would cancel; the peer is never cancelled.
    ComPort port, peer;
};

TEST_F(ComPortTest, OpenTwiceFailsAndLeavesThePortUsable)
{
    ASSERT_TRUE(port.open(a.c_str(), 115200));
    EXPECT_FALSE(port.open(a.c_str(), 115200));
    EXPECT_FALSE(port.open(b.c_str(), 115200));

    // Exclusive use: Windows refuses a second holder. Wine may let it open;
    // then its close must leave the first holder's port working.
    ComPort other;
    const bool secondHolderOpened = other.open(a.c_str(), 115200);
    if (wine::comPortsAreExclusive()) {
        EXPECT_FALSE(secondHolderOpened);
    }
    if (secondHolderOpened) {
        EXPECT_TRUE(other.close());
    }

    const unsigned char ping = 'd';
    unsigned char got = 0;
    ASSERT_TRUE(port.write(&ping, 1));
    ASSERT_TRUE(readAll(peer, &got, 1, 20));
    EXPECT_EQ(got, 'd');
}

TEST_F(ComPortTest, FailedOpenLeavesTheObjectClosedForTheNextOpen)
{
#ifdef _WIN32
    // The test's prefix hides COM1..COM8 but the pair (COM3, COM4); Wine
    // gives the machine's own serial devices the numbers from COM9 on.
    const char* missing = "COM8";
#else
    const char* missing = "/nonexistent/tty";
#endif
    EXPECT_FALSE(port.open(missing, 115200));
#ifndef _WIN32
    EXPECT_EQ(port.lastError(), ENOENT); // kept for the user's message
#endif
    EXPECT_TRUE(port.open(a.c_str(), 115200));
    EXPECT_TRUE(port.close());
    EXPECT_TRUE(port.open(a.c_str(), 115200)); // reopen after close
}

TEST_F(ComPortTest, ClosedPortRefusesEverythingButClose)
{
    unsigned char byte = 0;
    EXPECT_EQ(port.read(&byte, 1, perByteWait(20, 1)), 0u);
    EXPECT_FALSE(port.write(&byte, 1));
    EXPECT_EQ(port.drop(), 0u);
    EXPECT_TRUE(port.close());
    EXPECT_TRUE(port.close());
}

TEST_F(ComPortTest, OneByteReadWaitsTwiceTheTimeOut)
{
    ASSERT_TRUE(port.open(a.c_str(), 115200));
    drain(port);
    struct Case {
        uint32_t t;
        long long least, most;
    } cases[] = {
        {20, 38, 250},
        {2000, 3990, 4600},
    };
    for (const Case& c : cases) {
        unsigned char byte;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(readAll(port, &byte, 1, c.t));
        long long took = msSince(start);
        EXPECT_GE(took, c.least) << "T = " << c.t;
        EXPECT_LE(took, c.most) << "T = " << c.t;
    }
}

TEST_F(ComPortTest, ReadSucceedsOnlyWithEveryByteAndAsSoonAsTheyAreThere)
{
    ASSERT_TRUE(port.open(a.c_str(), 115200));
    drain(port);
    unsigned char block[59];
    for (int i = 0; i < 59; ++i)
        block[i] = (unsigned char)i;
    unsigned char got[59];

    ASSERT_TRUE(peer.write(block, 58));
    EXPECT_EQ(port.read(got, 59, perByteWait(20, 59)), 58u); // short, and says by how much
    EXPECT_EQ(0, memcmp(got, block, 58));

    ASSERT_TRUE(peer.write(block, 59));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(readAll(port, got, 59, 2000));
    EXPECT_LT(msSince(start), 1000); // no waiting out the time-out
    EXPECT_EQ(0, memcmp(got, block, 59));

    // No wait at all: only what has come, at once.
    ASSERT_TRUE(peer.write(block, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // they have come
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(got, 59, ReadWait{0, 0}), 3u);
    EXPECT_EQ(port.read(got, 59, ReadWait{0, 0}), 0u);
    EXPECT_LT(msSince(start), 1000);
}

// Bytes that arrived before drop are gone; what comes after it is read
// as usual.
TEST_F(ComPortTest, DropInputLosesOnlyWhatHadArrived)
{
    ASSERT_TRUE(port.open(a.c_str(), 115200));
    drain(port);
    const unsigned char stale[] = {0x0D, 0x0D, 0x02, 0x00};
    ASSERT_TRUE(peer.write(stale, sizeof stale));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let them arrive

    EXPECT_EQ(port.waitingInput(), sizeof stale);
    EXPECT_EQ(port.drop(), sizeof stale); // counted, so that the run can tell
    EXPECT_EQ(port.waitingInput(), 0u);
    unsigned char got = 0;
    EXPECT_FALSE(readAll(port, &got, 1, 20));

    const unsigned char fresh = 'E';
    ASSERT_TRUE(peer.write(&fresh, 1));
    ASSERT_TRUE(readAll(port, &got, 1, 500));
    EXPECT_EQ(got, 'E');
}

TEST_F(ComPortTest, ControlBytesPassUnchangedBothWays)
{
    ASSERT_TRUE(port.open(a.c_str(), 115200));
    drain(port);
    const unsigned char sent[] = {0x00, 0x0D, 0x11, 0x13, 0x1A, 0x0A, 0x7F, 0xFF};
    unsigned char got[sizeof sent];

    ASSERT_TRUE(port.write(sent, sizeof sent));
    ASSERT_TRUE(readAll(peer, got, sizeof sent, 500));
    EXPECT_EQ(0, memcmp(got, sent, sizeof sent));

    ASSERT_TRUE(peer.write(sent, sizeof sent));
    ASSERT_TRUE(readAll(port, got, sizeof sent, 500));
    EXPECT_EQ(0, memcmp(got, sent, sizeof sent));
}

// Cancels the port after delayMs, as a run's stop request does from the
// Ctrl-C handler, on a thread of its own.
class StopLater {
public:
    StopLater(ComPort& port, int delayMs)
        : thread([this, &port, delayMs] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
              stopped = std::chrono::steady_clock::now();
              port.cancel();
          })
    {
    }
    ~StopLater()
    {
        if (thread.joinable())
            thread.join();
    }
    // How long after the stop request this is, once the request was made.
    long long msSinceStop()
    {
        thread.join();
        return msSince(stopped);
    }

private:
    std::chrono::steady_clock::time_point stopped;
    std::thread thread;
};

// A stop request ends a read that is waiting for a board that says nothing,
// well before the read's own time-out (4 s at the programming time-out); an
// answer that had already come is still read, also once the line is cancelled.
TEST_F(ComPortTest, AStopEndsAWaitingReadButLosesNoAnswer)
{
    ASSERT_TRUE(port.open(a.c_str(), 115200));
    drain(port);
    unsigned char byte = 0;
    {
        StopLater stop(port, 300);
        EXPECT_FALSE(readAll(port, &byte, 1, 2000));
        EXPECT_LT(stop.msSinceStop(), wine::cancelsPendingSerialIo() ? 1000 : 5000);
    }

    const unsigned char ack = 0x0D;
    ASSERT_TRUE(peer.write(&ack, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // it has come
    EXPECT_TRUE(readAll(port, &byte, 1, 2000));
    EXPECT_EQ(byte, 0x0D);
}

// A peer that stops reading: the line fills up, and then a write fails
// within its bound (1 ms a byte and 400 ms) instead of blocking for as long
// as the peer stays stuck; a stop request ends such a wait within a second.
// Last in the file: the peer is left with a full line, drained at the end.
TEST_F(ComPortTest, AWriteToAPeerThatStopsReadingEndsWithinItsBound)
{
    ASSERT_TRUE(port.open(a.c_str(), 115200));
    const std::vector<unsigned char> block(512, 0x55);
    bool failed = false;
    long long took = 0;
    for (int i = 0; i < 32768 && !failed; ++i) { // 16 MiB at most: far more than any line holds
        const auto start = std::chrono::steady_clock::now();
        failed = !port.write(block.data(), uint32_t(block.size()));
        took = msSince(start);
    }
    ASSERT_TRUE(failed);
    EXPECT_GE(took, 900);  // the bound was waited out...
    EXPECT_LT(took, 5000); // ...and not much more, even on a busy machine

    {
        StopLater stop(port, 100);
        EXPECT_FALSE(port.write(block.data(), uint32_t(block.size())));
        EXPECT_LT(stop.msSinceStop(), 1000);
    }

    unsigned char away = 0;
    do {
        peer.drop();
    } while (readAll(peer, &away, 1, 20));
}

} // namespace
