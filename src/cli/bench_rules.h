// The --all-ports rules of a run of several boards, over what each board's
// run has come to: which ports to stop waiting on, which ports had no board,
// and the exit code of the whole run. Pure: the runner reads its boards into
// a list of BoardState, asks, and does what it is told.
#pragma once
#include "record/outcome.h"

#include <cstddef>
#include <vector>

// One board's run as the rules see it.
struct BoardState {
    bool answered = false;        // a board answered the detection byte on its port
    bool ended = false;           // its run has ended; the fields below are then known
    bool stoppedAsAbsent = false; // stopped because the rules said so (stop)
    UpdateOutcome outcome = UpdateOutcome::Stopped;
    bool portClaimed = false; // the port would not open: another program holds it
};

struct BenchVerdict {
    // Still running: nothing answered on their ports, and every board that
    // answered has ended (--all-ports). Their runs are to be stopped, and
    // marked stoppedAsAbsent.
    std::vector<size_t> stop;
    bool allEnded = false;
    // Once all have ended: the ports that had no board (--all-ports), left
    // out of the run, and the run's exit code.
    std::vector<bool> absent;
    int exitCode = 0;
};

// allPorts: the ports are every port there is (--all-ports), not the ones
// the operator named, and one on which nothing answers is no board of the
// run, unless no port has one.
BenchVerdict benchVerdict(bool allPorts, const std::vector<BoardState>& boards);
