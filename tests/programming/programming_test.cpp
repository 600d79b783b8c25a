// Boot loader programming against the simulated board: what lands in its
// flash, the status lines, and progress.
#include "core/bootloader.h"
#include "core/session.h"
#include "recording_frontend.h"
#include "support/boardsim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

// What the last run showed, and the session it ran in.
RecordingFrontend frontend;
std::unique_ptr<Session> session;

// A fresh front end and session on the board's line: the port open at the
// detection time-out, as the update run leaves it.
void freshSession(BoardsimProcess& board)
{
    frontend = RecordingFrontend();
    session = std::make_unique<Session>(frontend);
    ASSERT_TRUE(session->comPort.open(board.linkPath().c_str(), 115200, 20));
}

std::vector<uint8_t> randomImage(uint32_t size)
{
    std::mt19937 random(size);
    std::vector<uint8_t> image(size);
    for (auto& b : image)
        b = uint8_t(random());
    return image;
}

// Runs programVmc over the simulator's line and returns its result.
Programmed programWith(BoardsimProcess& board, const std::vector<uint8_t>& image, bool verify)
{
    freshSession(board);
    Programmed result = programVmc(*session, image.data(), uint32_t(image.size()), verify);
    session->comPort.close();
    return result;
}

bool programOn(BoardsimProcess& board, const std::vector<uint8_t>& image)
{
    return programWith(board, image, false) == Programmed::Acknowledged;
}

bool logged(const std::string& text)
{
    return std::any_of(frontend.operations.begin(), frontend.operations.end(),
                       [&](const std::string& op) {
                           return op.size() >= text.size() &&
                                  op.compare(op.size() - text.size(), text.size(), text) == 0;
                       });
}

std::vector<std::string> percentLines()
{
    std::vector<std::string> lines;
    for (const std::string& op : frontend.operations) {
        if (op.back() == '%')
            lines.push_back(op.substr(op.find("Programowanie")));
    }
    return lines;
}

class Programming : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!BoardsimProcess::available())
            GTEST_SKIP() << "no simulated board on this platform";
    }
};

TEST_F(Programming, FlashHoldsTheImageAndTheLogShowsEachStage)
{
    struct Case {
        uint32_t size;
        std::vector<int> progress; // successive values
        Lines firstPercentLines;   // as many as given
    } cases[] = {
        {0, {}, {}},
        {300, {100}, {}},
        {512, {1}, {"Programowanie VMC... 1%"}},
        {513, {1, 100}, {"Programowanie VMC... 1%"}},
        {1024, {1, 51}, {"Programowanie VMC... 1%", "Programowanie VMC... 51%"}},
        {1500, {1, 51, 100}, {"Programowanie VMC... 1%", "Programowanie VMC... 51%"}},
        {100000,
         {},
         {"Programowanie VMC... 1%", "Programowanie VMC... 1%", "Programowanie VMC... 2%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("image of " + std::to_string(c.size) + " bytes");
        BoardsimProcess board;
        ASSERT_TRUE(board.running()) << board.error();
        const auto image = randomImage(c.size);
        EXPECT_TRUE(programOn(board, image));

        auto flash = board.readFlash();
        ASSERT_EQ(flash.size(), 131072u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_TRUE(
            std::all_of(flash.begin() + c.size, flash.end(), [](uint8_t b) { return b == 0xFF; }));

        EXPECT_EQ(frontend.log.all(), Lines({"Kasowanie VMC... OK", "Programowanie VMC... OK"}));
        EXPECT_EQ(frontend.operations.front(), "add Kasowanie VMC...");
        const auto percents = percentLines();
        ASSERT_GE(percents.size(), c.firstPercentLines.size());
        EXPECT_TRUE(
            std::equal(c.firstPercentLines.begin(), c.firstPercentLines.end(), percents.begin()));
        if (c.size == 100000) {
            // 195 full blocks end on 99, 99, 100; the partial block keeps 100.
            EXPECT_EQ(percents.size(), 195u);
            EXPECT_EQ(Lines(percents.end() - 3, percents.end()),
                      Lines({"Programowanie VMC... 99%", "Programowanie VMC... 99%",
                             "Programowanie VMC... 100%"}));
            EXPECT_EQ(session->progress, 100);
        } else {
            EXPECT_EQ(frontend.progressSeen, c.progress);
        }
    }
}

TEST_F(Programming, RefusedBlockIsReportedAndTheRunGoesOn)
{
    BoardsimProcess board({"--fault", "nak=3"}); // e, A, then the first block
    ASSERT_TRUE(board.running()) << board.error();
    const auto image = randomImage(1500);
    EXPECT_FALSE(programOn(board, image));

    // The no-answer line is replaced by the next block's percent line.
    EXPECT_NE(std::find(frontend.operations.begin(), frontend.operations.end(),
                        "add Brak odpowiedzi z urzadzenia."),
              frontend.operations.end());
    EXPECT_EQ(frontend.log.all(),
              Lines({"Kasowanie VMC... OK", "Programowanie VMC... 1%", "Programowanie VMC... OK"}));
    EXPECT_EQ(frontend.progressSeen, std::vector<int>({1, 51, 100}));
}

// Bytes already waiting when the erase goes out: a late answer to a detection
// byte (02 and the identity) is read whole and passed over; anything else
// cannot be an answer, and a run that met it cannot claim success.
TEST_F(Programming, BytesWaitingBeforeTheEraseAreNeverTakenForSuccess)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Programmed result;
    } cases[] = {
        {"a late detection answer", {}, Programmed::Acknowledged},
        {"a late detection answer and two stray CRs",
         {"--fault", "after-id=0D0D"},
         Programmed::NotAcknowledged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardsimProcess board(c.options);
        ASSERT_TRUE(board.running()) << board.error();
        const auto image = randomImage(1500);
        freshSession(board);
        const unsigned char detect = 'd';
        ASSERT_TRUE(session->comPort.write(&detect, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the answer is in
        EXPECT_EQ(programVmc(*session, image.data(), uint32_t(image.size())), c.result);
        session->comPort.close();

        EXPECT_EQ(frontend.log.all(), Lines({"Kasowanie VMC... OK", "Programowanie VMC... OK"}));
        const auto flash = board.readFlash();
        EXPECT_TRUE(flash.size() >= image.size() &&
                    std::equal(image.begin(), image.end(), flash.begin()));
    }
}

TEST_F(Programming, SilentBoardGetsEveryCommandAndEveryNoAnswerLine)
{
    BoardsimProcess board({"--fault", "silent"});
    ASSERT_TRUE(board.running()) << board.error();
    EXPECT_FALSE(programOn(board, randomImage(300)));
    EXPECT_EQ(frontend.log.all(),
              Lines({"Kasowanie VMC...", "Brak odpowiedzi z urzadzenia.\n",
                     "Brak odpowiedzi z urzadzenia.\n", "Brak odpowiedzi z urzadzenia.",
                     "Brak odpowiedzi z urzadzenia.\n"}));
    EXPECT_EQ(session->progress, 100);
}

TEST_F(Programming, VerifyReadsTheImageBackBeforeTheExitCommand)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Programmed result;
        const char* verifyLine;
        bool lastBlockRead; // the read of the partial block went out
        bool exitSent;
    } cases[] = {
        {"good board", {}, Programmed::Acknowledged, "Weryfikacja VMC... OK", true, true},
        // e, A, two full blocks, then the partial block stores a wrong byte.
        {"wrong byte",
         {"--fault", "wrong-byte=5"},
         Programmed::VerifyFailed,
         "Weryfikacja VMC... BLAD!",
         true,
         false},
        // '?' is the first byte of the answer: the rest never comes, and the
        // read ends at the first silence instead of waiting for 511 bytes.
        {"read refused",
         {"--fault", "refuse-read"},
         Programmed::VerifyFailed,
         "Weryfikacja VMC... BLAD!",
         false,
         false},
        {"read never answered",
         {"--fault", "silent-read"},
         Programmed::VerifyFailed,
         "Weryfikacja VMC... BLAD!",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        options.push_back("-v");
        BoardsimProcess board(options);
        ASSERT_TRUE(board.running()) << board.error();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(programWith(board, randomImage(1500), true), c.result);
        // One answer's wait (4 s) at the most, with a wide margin for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(logged(c.verifyLine));
        const std::string commands = board.log();
        EXPECT_EQ(commands.find("g (block read, 476 bytes, memory F, at byte 0x000400)") !=
                      std::string::npos,
                  c.lastBlockRead);
        EXPECT_EQ(commands.find("exit boot loader") != std::string::npos, c.exitSent);
    }
}

} // namespace
