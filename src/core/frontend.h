// What a run tells, and to whom: the core sends each front end (the dialog,
// the terminal, the bench of several boards, the tests) typed events of what
// happened; every run is given the one it reports to. No front end needs to
// read a status text or a list index to know where a run stands.
#pragma once
#include "record/outcome.h"

#include <cstdint>

// What a status line is. Most tell what happened. A line under way announces
// a stage at work, and the stage's next replacement carries it on
// ("Kasowanie VMC..." -> "Kasowanie VMC... OK", 5% -> 6%): a front end that
// keeps every line may draw that replacement over it, and must not draw a
// replacement over any other line. The percent line is under way and counts
// the blocks written: a progress bar may stand for it while it is the last.
enum class LineKind { Status, UnderWay, Percent };

// Why the last download attempt brought no record the run can use.
enum class DownloadFailure {
    None,           // no attempt has failed yet
    ServerNotFound, // the server's name was not found
    NoConnection,   // no connection was made (refused, unreachable, timed out)
    NoReply,        // connected, but no whole reply came
    ErrorStatus,    // the server answered with an error status (httpStatus)
    SumMismatch,    // a reply came, and its image does not match its SUM
};

// One of the run's long waits, told about once a second while it lasts:
// the board's answer to the detection byte, or the server between download
// attempts. The status lines say nothing of it; a front end may show it
// beside them.
struct Waiting {
    enum class For { Board, Server };
    static constexpr uint32_t NO_LIMIT = UINT32_MAX;
    For what = For::Board;
    uint32_t waitedMs = 0;      // since the stage began
    uint32_t leftMs = NO_LIMIT; // at most, until the run gives up; NO_LIMIT: it never does
    int attempts = 0;           // the server: attempts made, each failed
    DownloadFailure lastFailure = DownloadFailure::None;
    int httpStatus = 0; // with ErrorStatus
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // The run has entered a stage (never Idle, which it starts in).
    virtual void stageEntered(Stage) {}
    // The board answered the detection byte: a board is on the line, whether
    // or not its identity follows.
    virtual void boardAnswered() {}
    // The board's identity as the run sends it to the server (hex text).
    virtual void identityRead(const char*) {}
    // The record passed its checks (sum, type, signature): its version (VER)
    // and the size of its image in bytes. Its image may still fail to decode.
    virtual void recordAccepted(const char* version, long size) = 0;

    // The status log, the operator's only view of a run: a line appended, or
    // the last appended one replaced (text for display only; kind says what
    // the new line is). A replacement before any line is appended is shown
    // as a new line.
    virtual void lineAdded(const char* text, LineKind kind) = 0;
    virtual void lineReplaced(const char* text, LineKind kind) = 0;

    // Programming progress in percent, as each block goes out; the percent
    // line that shows it follows. The run also keeps it (Session::progress)
    // for a front end that looks on a timer.
    virtual void progressChanged(int percent) = 0;
    // How much of the image --verify has read back, in percent, as each
    // block comes; the run keeps no count of it.
    virtual void readBackChanged(int) {}
    // A long wait goes on (see Waiting).
    virtual void waiting(const Waiting&) {}

    // One diagnostic line (the HTTP client's, an unasked byte's), ending in a
    // line feed. Never a status line: the operator's view does not depend on it.
    virtual void diagnostic(const char* text) = 0;

    // The run is over: the port is closed and nothing more will be told.
    virtual void runEnded(UpdateOutcome outcome) = 0;
};
