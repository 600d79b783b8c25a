#include "cli/bench_rules.h"

#include "cli/run_outcome.h"

BenchVerdict benchVerdict(bool allPorts, const std::vector<BoardState>& boards)
{
    BenchVerdict verdict;
    bool someAnswered = false, answeredRunning = false;
    verdict.allEnded = true;
    for (const BoardState& b : boards) {
        someAnswered = someAnswered || b.answered;
        answeredRunning = answeredRunning || (b.answered && !b.ended);
        verdict.allEnded = verdict.allEnded && b.ended;
    }
    // Once every board that answered has ended, the ports still waiting for
    // one have none.
    if (allPorts && someAnswered && !answeredRunning)
        for (size_t i = 0; i < boards.size(); i++)
            if (!boards[i].ended && !boards[i].answered && !boards[i].stoppedAsAbsent)
                verdict.stop.push_back(i);

    verdict.absent.assign(boards.size(), false);
    int code = EXIT_OK;
    for (size_t i = 0; i < boards.size(); i++) {
        const BoardState& b = boards[i];
        // No board answered there: left out, when a board answered
        // elsewhere, if nothing answered or its run was stopped, or if
        // another program holds the port.
        verdict.absent[i] = allPorts && !b.answered && someAnswered &&
                            (b.outcome == UpdateOutcome::NoBoard ||
                             b.outcome == UpdateOutcome::Stopped || b.portClaimed);
        // A run the user stopped makes the whole run a stopped one.
        if (b.outcome == UpdateOutcome::Stopped && !b.stoppedAsAbsent)
            code = moreSerious(code, EXIT_STOPPED);
        code = moreSerious(code, verdict.absent[i] ? EXIT_OK : exitCode(b.outcome));
    }
    verdict.exitCode = code;
    return verdict;
}
