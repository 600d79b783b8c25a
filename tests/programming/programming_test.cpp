// Boot loader programming against the simulated board's logic on a line in
// memory: what lands in its flash, the status lines, and progress. The
// outcome depends on the bytes alone; tests/update and tests/cli run the
// same board on a real line.
#include "core/bootloader.h"
#include "core/session.h"
#include "support/recording_frontend.h"
#include "support/memory_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

using Lines = std::vector<std::string>;

// What the last run showed, and the session it ran in.
RecordingFrontend frontend;
std::unique_ptr<Session> session;

// A fresh front end and session on the board's line, open as the update run
// leaves it.
void freshSession(MemoryLine& board)
{
    frontend = RecordingFrontend();
    session = std::make_unique<Session>(frontend, board);
    ASSERT_TRUE(board.open("memory", 115200));
}

std::vector<uint8_t> randomImage(uint32_t size)
{
    std::mt19937 random(size);
    std::vector<uint8_t> image(size);
    for (auto& b : image)
        b = uint8_t(random());
    return image;
}

// Runs programVmc over the board's line and returns its result.
Programmed programWith(MemoryLine& board, const std::vector<uint8_t>& image, bool verify)
{
    freshSession(board);
    Programmed result = programVmc(*session, image.data(), uint32_t(image.size()), verify);
    board.close();
    return result;
}

bool programOn(MemoryLine& board, const std::vector<uint8_t>& image)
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

TEST(Programming, FlashHoldsTheImageAndTheLogShowsEachStage)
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
        MemoryLine board;
        const auto image = randomImage(c.size);
        EXPECT_TRUE(programOn(board, image));

        auto flash = board.flashAtExit();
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

TEST(Programming, RefusedBlockIsReportedAndTheRunGoesOn)
{
    MemoryLine board({faults::nak(3)}); // e, A, then the first block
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
// byte that the board still owes (02 and its identity) is read whole and
// passed over; anything else cannot be an answer, and a run that met it
// cannot claim success.
TEST(Programming, BytesWaitingBeforeTheEraseAreNeverTakenForSuccess)
{
    const Lines passedOver = {"Kasowanie VMC... OK", "Programowanie VMC... OK"};
    const Lines refused = {"Kasowanie VMC...", "Brak odpowiedzi z urzadzenia.\n",
                           "Programowanie VMC... OK"};
    struct Case {
        const char* name;
        std::vector<boardsim::Fault> faults;
        int detectionBytes;  // answered by the board before the erase
        uint32_t owed;       // late answers the session expects
        uint8_t identityXor; // the identity it expects, changed
        Programmed result;
        Lines lines;
    } cases[] = {
        {"a late detection answer", {}, 1, 1, 0, Programmed::Acknowledged, passedOver},
        {"a late detection answer and two stray CRs",
         {faults::afterId({0x0D, 0x0D})},
         1,
         1,
         0,
         Programmed::NotAcknowledged,
         passedOver},
        {"a late answer not owed", {}, 1, 0, 0, Programmed::NotAcknowledged, refused},
        {"one late answer too many", {}, 2, 1, 0, Programmed::NotAcknowledged, refused},
        {"a late answer of another identity", {}, 1, 1, 0x01, Programmed::NotAcknowledged, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLine board(c.faults);
        const auto image = randomImage(1500);
        freshSession(board);
        // Detection bytes whose answers (02 and the board's identity) are in
        // before the erase goes out.
        const unsigned char detect = 'd';
        for (int i = 0; i < c.detectionBytes; i++)
            ASSERT_TRUE(board.write(&detect, 1));
        for (uint32_t i = 0; i < IDENTITY_SIZE; i++)
            session->lateAnswers.identity.bytes[i] = uint8_t(i ^ c.identityXor);
        session->lateAnswers.owed = c.owed;
        EXPECT_EQ(programVmc(*session, image.data(), uint32_t(image.size())), c.result);
        board.close();

        EXPECT_EQ(frontend.log.all(), c.lines);
        const auto flash = board.flashAtExit();
        EXPECT_TRUE(flash.size() >= image.size() &&
                    std::equal(image.begin(), image.end(), flash.begin()));
    }
}

// A stop request as the terminal's Ctrl-C makes it, from the front end when
// a block shows its percent: before the last block the run ends there and no
// exit command goes out; once every block has gone out the exit command
// follows, and its answer is what the run reports.
TEST(Programming, AStopEndsTheRunBeforeTheExitCommandButNotAfterTheLastBlock)
{
    struct StopAt : RecordingFrontend {
        int percent = 0;
        void showProgress(int shown) override
        {
            RecordingFrontend::showProgress(shown);
            if (shown == percent)
                session->requestStop();
        }
    };
    struct Case {
        int stopAt; // the percent shown when the stop comes
        Programmed result;
        bool exitSent;
    } cases[] = {{1, Programmed::Stopped, false}, {100, Programmed::Acknowledged, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stopped at " + std::to_string(c.stopAt) + "%");
        MemoryLine board;
        StopAt shown;
        shown.percent = c.stopAt;
        session = std::make_unique<Session>(shown, board);
        ASSERT_TRUE(board.open("memory", 115200));
        const auto image = randomImage(1500);
        EXPECT_EQ(programVmc(*session, image.data(), uint32_t(image.size())), c.result);
        EXPECT_EQ(board.got('E'), c.exitSent);
        if (c.exitSent) {
            EXPECT_EQ(shown.log.all().back(), "Programowanie VMC... OK");
            const auto flash = board.flashAtExit();
            EXPECT_TRUE(flash.size() >= image.size() &&
                        std::equal(image.begin(), image.end(), flash.begin()));
        }
    }
}

TEST(Programming, SilentBoardGetsEveryCommandAndEveryNoAnswerLine)
{
    MemoryLine board({faults::silent()});
    EXPECT_FALSE(programOn(board, randomImage(300)));
    EXPECT_EQ(frontend.log.all(),
              Lines({"Kasowanie VMC...", "Brak odpowiedzi z urzadzenia.\n",
                     "Brak odpowiedzi z urzadzenia.\n", "Brak odpowiedzi z urzadzenia.",
                     "Brak odpowiedzi z urzadzenia.\n"}));
    EXPECT_EQ(session->progress, 100);
}

TEST(Programming, VerifyReadsTheImageBackBeforeTheExitCommand)
{
    struct Case {
        const char* name;
        std::vector<boardsim::Fault> faults;
        Programmed result;
        const char* verifyLine;
        bool lastBlockRead; // the read of the partial block went out
        bool exitSent;
    } cases[] = {
        {"good board", {}, Programmed::Acknowledged, "Weryfikacja VMC... OK", true, true},
        // e, A, two full blocks, then the partial block stores a wrong byte.
        {"wrong byte",
         {faults::wrongByte(5)},
         Programmed::VerifyFailed,
         "Weryfikacja VMC... BLAD!",
         true,
         false},
        // '?' is the first byte of the answer: the rest never comes, and the
        // read ends at the first silence instead of waiting for 511 bytes.
        {"read refused",
         {faults::refuseRead()},
         Programmed::VerifyFailed,
         "Weryfikacja VMC... BLAD!",
         false,
         false},
        {"read never answered",
         {faults::silentRead()},
         Programmed::VerifyFailed,
         "Weryfikacja VMC... BLAD!",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLine board(c.faults);
        const uint64_t start = board.clockMs();
        EXPECT_EQ(programWith(board, randomImage(1500), true), c.result);
        // One answer's wait (4 s) at the most, on the line's clock.
        EXPECT_LT(board.clockMs() - start, 10000u);
        EXPECT_TRUE(logged(c.verifyLine));
        // The partial block is the only one of 476 bytes (01 DC), after two full ones.
        const auto& commands = board.commands();
        EXPECT_EQ(std::any_of(commands.begin(), commands.end(),
                              [](const MemoryLine::Command& command) {
                                  return command.command == 'g' &&
                                         command.args == std::vector<uint8_t>{0x01, 0xDC, 'F'};
                              }),
                  c.lastBlockRead);
        EXPECT_EQ(board.got('E'), c.exitSent);
    }
}

} // namespace
