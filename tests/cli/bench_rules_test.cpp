// The --all-ports rules of a run of several boards, as a table of boards'
// states and what the rules make of them: which ports to stop waiting on,
// which had no board, and the run's exit code. No threads: the rules are a
// function of the states.
#include "cli/bench_rules.h"
#include "cli/run_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using O = UpdateOutcome;

// A board still at work. The helper leaves ended and outcome as a fresh BoardState has them, so
// the rows built with it count on that default meaning "not ended".
BoardState running(bool answered, bool stoppedAsAbsent = false)
{
    BoardState b;
    b.answered = answered;
    b.stoppedAsAbsent = stoppedAsAbsent;
    return b;
}

// Starts from running() and adds the end. The two trailing flags default to false, so a row spells
// them out where they matter; ended(false, O::PortNotOpened, false, true) passes the first false
// just to reach portClaimed.
BoardState ended(bool answered, UpdateOutcome outcome, bool stoppedAsAbsent = false,
                 bool portClaimed = false)
{
    BoardState b = running(answered, stoppedAsAbsent);
    b.ended = true;
    b.outcome = outcome;
    b.portClaimed = portClaimed;
    return b;
}

// One row: the states given to benchVerdict() and the verdict expected. Lists go by position in
// boards: stop holds indexes, absent one flag per board.
struct Case {
    const char* what;
    bool allPorts;
    std::vector<BoardState> boards;
    // Compared as a whole vector, so the indexes must come in ascending order, as in {1, 2}.
    std::vector<size_t> stop;
    std::vector<bool> absent; // once all have ended
    int exitCode;             // once all have ended
};

// Neighbouring rows often differ in one fact, which is what the row tests. PortNotOpened beside a
// success gives EXIT_OK when portClaimed is set and EXIT_PORT when it is not. NoBoard beside a
// success is absent, yet two NoBoard ports with no success are not, and the run ends with
// EXIT_NO_BOARD. In the last row the refused block decides the code although the silent port
// stands before it.
const Case CASES[] = {
    {"named ports: a silent port is a board that did not answer",
     false,
     {ended(true, O::Success), ended(false, O::NoBoard)},
     {},
     {false, false},
     EXIT_NO_BOARD},
    {"named ports: a port still waiting is never stopped",
     false,
     {ended(true, O::Success), running(false)},
     {},
     {},
     0},
    {"all ports: a port still waiting is stopped once every board that answered has ended",
     true,
     {ended(true, O::Success), running(false), running(false), ended(false, O::NoBoard)},
     {1, 2},
     {},
     0},
    {"all ports: nothing is stopped while a board that answered runs",
     true,
     {ended(true, O::Success), running(true), running(false)},
     {},
     {},
     0},
    {"all ports: nothing is stopped while no board has answered",
     true,
     {running(false), ended(false, O::NoBoard)},
     {},
     {},
     0},
    {"all ports: a port is stopped once, not at every look",
     true,
     {ended(true, O::Success), running(false, true)},
     {},
     {},
     0},
    {"all ports: ports stopped as absent, or silent, are left out, and the run succeeds",
     true,
     {ended(true, O::Success), ended(false, O::Stopped, true), ended(false, O::NoBoard)},
     {},
     {false, true, true},
     EXIT_OK},
    {"all ports: with no board anywhere the run found none",
     true,
     {ended(false, O::NoBoard), ended(false, O::NoBoard)},
     {},
     {false, false},
     EXIT_NO_BOARD},
    {"all ports: a port whose detection ran out of --max-time is left out",
     true,
     {ended(true, O::Success), ended(false, O::DetectionTimedOut)},
     {},
     {false, true},
     EXIT_OK},
    {"all ports: a port another program holds is left out",
     true,
     {ended(true, O::Success), ended(false, O::PortNotOpened, false, true)},
     {},
     {false, true},
     EXIT_OK},
    {"all ports: a port that would not open for another reason is a failure",
     true,
     {ended(true, O::Success), ended(false, O::PortNotOpened)},
     {},
     {false, false},
     EXIT_PORT},
    {"all ports: a silent device that is no boot loader is a failure",
     true,
     {ended(true, O::Success), ended(false, O::NotBootLoader)},
     {},
     {false, false},
     EXIT_NO_BOARD},
    {"all ports: a stop the user asked for stops the whole run, absent ports or not",
     true,
     {ended(true, O::NotAcknowledged), ended(false, O::Stopped)},
     {},
     {false, true},
     EXIT_STOPPED},
    {"all ports: a board that answered on a port being stopped is no absent port",
     true,
     {ended(true, O::Success), ended(true, O::Stopped, true)},
     {},
     {false, false},
     EXIT_STOPPED},
    {"the most serious failure: a refused block over no board",
     false,
     {ended(false, O::NoBoard), ended(true, O::NotAcknowledged), ended(true, O::Success)},
     {},
     {false, false, false},
     EXIT_NOT_ACKNOWLEDGED},
};

} // namespace

TEST(BenchRules, WhichPortsToStopWhichAreAbsentAndTheExitCode)
{
    for (const Case& c : CASES) {
        // Puts the row's description into a failure's message; the EXPECT checks let the remaining
        // rows run after one fails.
        SCOPED_TRACE(c.what);
        const BenchVerdict verdict = benchVerdict(c.allPorts, c.boards);
        EXPECT_EQ(verdict.stop, c.stop);
        // Worked out from the row's states instead of being written in the table, so a row cannot
        // contradict itself.
        bool allEnded = true;
        for (const BoardState& b : c.boards)
            allEnded = allEnded && b.ended;
        EXPECT_EQ(verdict.allEnded, allEnded);
        // While a board runs, the row's empty absent list and exit code 0 are fillers and not
        // expectations, so they must not be compared.
        if (allEnded) {
            EXPECT_EQ(verdict.absent, c.absent);
            EXPECT_EQ(verdict.exitCode, c.exitCode);
        }
    }
}
