// What every stage of one update works with: the line to the board, the
// run's stop flag, where the run stands, and the front end it tells (its
// status lines too: frontEnd.lineAdded, frontEnd.lineReplaced). An update
// (update.h) is a session with keys, a record and what the run learned; the
// detection and boot loader stages need the session alone.
#pragma once
#include "core/detection.h"
#include "core/frontend.h"
#include "os/byteline.h"
#include "os/comport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

struct Session {
    // On the session's own serial port, as every program runs.
    explicit Session(FrontEnd& frontEnd) : Session(frontEnd, comPort) {}
    // On another line: a test's line in memory.
    Session(FrontEnd& frontEnd, ByteLine& line) : frontEnd(frontEnd), line(line) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    FrontEnd& frontEnd;
    // Set through requestStop, from any thread (the terminal's Ctrl-C, the
    // --all-ports runner, a test), to end the run early; every wait of the
    // run looks at it or at the cancelled line. The dialog never sets it: its
    // close ends the process.
    std::atomic<bool> stopRequested{false};
    ComPort comPort;         // the session's serial port, the line unless it was given another
    ByteLine& line;          // every byte of the run goes over this
    LateAnswers lateAnswers; // what detection left the board owing, counted off as it comes
    std::atomic<Stage> currentStage{Stage::Idle}; // where the run stands (enterStage)
    std::atomic<int32_t> progress{0};             // programming progress in percent
    // When the run gives up detecting or downloading (--max-time); set as
    // the run starts. Programming is never cut short by it.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    // Keeps the new progress and tells it.
    void showProgress(int32_t percent);
    // Keeps where the run stands and tells it.
    void enterStage(Stage stage);
    // Asks every wait of the run to end now, from any thread or a signal handler.
    void requestStop();
    // What is left until the deadline, in ms: 0 once it has passed,
    // Waiting::NO_LIMIT when there is none.
    uint32_t msToDeadline() const;
};

// The first stage of a run: the port named, the operator asked to start the
// board, and the line opened. portLabel goes into "Wybrano %s"; portPath is
// what the line opens. An outcome when the run ends here.
std::optional<UpdateOutcome> openLine(Session& session, const char* portLabel, const char* portPath,
                                      uint32_t baudrate);
