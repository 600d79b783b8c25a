// What the terminal's runs of several boards make of the core's events: a
// board answered because it was told so, whatever the status lines say; a
// status line replaces the last one because it was told so, never by its
// wording or a list index. And, for one board as for several, a replacement
// that changes nothing is shown once.
#include "cli/board_result.h"
#include "cli/bench_screen.h"
#include "cli/display.h"
#include "support/recording_frontend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The lines written to a stream, each with its line feed.
std::vector<std::string> linesOf(FILE* stream)
{
    std::vector<std::string> lines;
    rewind(stream);
    char line[1024];
    while (fgets(line, sizeof line, stream))
        lines.push_back(line);
    return lines;
}

// The JSON lines of one event kind the screen wrote.
std::vector<std::string> eventLines(FILE* stream, const std::string& kind)
{
    std::vector<std::string> found;
    for (const std::string& line : linesOf(stream))
        if (line.find("\"event\":\"" + kind + "\"") != std::string::npos)
            found.push_back(line);
    return found;
}

// The percent lines of a run whose blocks are more than a hundred: some
// blocks tell the last one's percent again.
const char* const PERCENT_LINES[] = {"Programowanie VMC... 1%", "Programowanie VMC... 1%",
                                     "Programowanie VMC... 2%"};

} // namespace

TEST(FrontEndEvents, ABoardAnsweredWhenToldSoWhateverTheLinesSay)
{
    RecordingFrontend shown;
    BoardResult result;
    ResultTap tap(shown, result, "");
    tap.lineAdded("Wykrywanie VMC... OK", LineKind::Status);
    tap.lineReplaced("Wykrywanie VMC... OK", LineKind::Status);
    EXPECT_FALSE(tap.answered);
    tap.boardAnswered();
    EXPECT_TRUE(tap.answered);

    tap.recordAccepted("3.1", 1500);
    EXPECT_TRUE(result.versionShown);
    EXPECT_EQ(result.version, "3.1");
    EXPECT_EQ(result.size, 1500);
}

TEST(FrontEndEvents, TheBenchStreamTellsReplacementsAndStagesFromTheEvents)
{
    FILE* events = tmpfile();
    ASSERT_NE(events, nullptr);
    {
        BenchScreen screen({"P"}, nullptr, events);
        FrontEnd& board = screen.frontEnd(0);
        screen.start();
        board.lineReplaced("one", LineKind::Status); // before any line: a new line
        board.lineAdded("two", LineKind::Status);
        board.stageEntered(Stage::Detecting);
        board.lineReplaced("two, again", LineKind::Status);
        board.recordAccepted("v\"1", 70000);
        board.stageEntered(Stage::Done);
        board.runEnded(UpdateOutcome::Success);
        screen.finish(RunSummary());
        ASSERT_TRUE(screen.written([] { return false; }, std::chrono::milliseconds(0)));
    }
    const auto lines = eventLines(events, "line");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"line\":\"one\",\"replace\":false"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"line\":\"two\",\"replace\":false"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"line\":\"two, again\",\"replace\":true"), std::string::npos)
        << lines[2];
    const auto stages = eventLines(events, "stage");
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_NE(stages[0].find("\"stage\":\"detecting\""), std::string::npos) << stages[0];
    EXPECT_NE(stages[1].find("\"stage\":\"done\""), std::string::npos) << stages[1];
    const auto firmware = eventLines(events, "firmware");
    ASSERT_EQ(firmware.size(), 1u);
    EXPECT_NE(firmware[0].find("\"version\":\"v\\\"1\",\"size\":70000"), std::string::npos)
        << firmware[0];
    fclose(events);
}

TEST(FrontEndEvents, AReplacementByTheSameTextIsShownOnce)
{
    // One board, its output a file: each replacement a plain line.
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TerminalFrontEnd display(out, false);
        display.lineAdded("Programowanie VMC...", LineKind::UnderWay);
        for (const char* text : PERCENT_LINES)
            display.lineReplaced(text, LineKind::Percent);
        display.runEnded(UpdateOutcome::Success);
    }
    EXPECT_EQ(linesOf(out),
              (std::vector<std::string>{"Programowanie VMC...\n", "Programowanie VMC... 1%\n",
                                        "Programowanie VMC... 2%\n"}));
    fclose(out);

    // Several boards: the event stream's line events.
    FILE* events = tmpfile();
    ASSERT_NE(events, nullptr);
    {
        BenchScreen screen({"P"}, nullptr, events);
        FrontEnd& board = screen.frontEnd(0);
        screen.start();
        board.lineAdded("Programowanie VMC...", LineKind::UnderWay);
        for (const char* text : PERCENT_LINES)
            board.lineReplaced(text, LineKind::Percent);
        board.runEnded(UpdateOutcome::Success);
        screen.finish(RunSummary());
        ASSERT_TRUE(screen.written([] { return false; }, std::chrono::milliseconds(0)));
    }
    const auto lines = eventLines(events, "line");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"line\":\"Programowanie VMC... 1%\",\"replace\":true"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("\"line\":\"Programowanie VMC... 2%\",\"replace\":true"),
              std::string::npos)
        << lines[2];
    fclose(events);
}

// The cable hint: only above 2 ms, and what a whole 128 KiB (256 blocks)
// may wait at most, in seconds with one decimal.
TEST(FrontEndEvents, TheCableHintComesAboveTwoMillisecondsWithItsCost)
{
    EXPECT_EQ(cableLatencyHint(-1), "");
    EXPECT_EQ(cableLatencyHint(1), "");
    EXPECT_EQ(cableLatencyHint(2), "");
    const struct {
        int ms;
        const char* cost;
    } cases[] = {{3, "do 3 ms dluzej: do 0,8 s na 128 KiB"},
                 {16, "do 16 ms dluzej: do 4,1 s na 128 KiB"},
                 {255, "do 255 ms dluzej: do 65,3 s na 128 KiB"}};
    for (const auto& c : cases) {
        const std::string hint = cableLatencyHint(c.ms);
        EXPECT_NE(hint.find(c.cost), std::string::npos) << hint;
        EXPECT_EQ(hint.find('\n'), hint.size() - 1) << hint; // one line
    }
}
