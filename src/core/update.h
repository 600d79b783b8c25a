// One whole update run, the same for every front end: detection handshake and
// identity, download until the sum matches, decode, programming.
#pragma once
#include "core/session.h"
#include "os/http.h"
#include "record/record.h"
#include "record/signature.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Lets the runs of one program share what they download, so that boards of
// one identity cost the server one request. The run asks before its first
// download and tells of each download whose image matched its sum.
class RecordShare {
public:
    virtual ~RecordShare() = default;
    // True, with `reply` holding a record as the server sent it (its header
    // lines first), when another run has downloaded one for this identity:
    // it stands for this run's download. May wait while another run is
    // downloading it, until this run's stop or deadline. False: this run
    // downloads, or has been stopped or run out of time.
    virtual bool take(const char* identity, std::string& reply) = 0;
    // The reply text of a download whose image matched its sum.
    virtual void offer(const char* identity, const unsigned char* reply, size_t length) = 0;
};

// What a run does besides the dialog's whole update; the dialog asks for none.
struct RunOptions {
    bool identifyOnly = false; // end once the identity is read: no server, no programming
    bool verify = false;       // read the image back before the exit command
    // A record to program instead of asking the server, as it would come from
    // it (header lines may come first); its sum is checked as a download's.
    const unsigned char* localRecord = nullptr;
    size_t localRecordSize = 0;
    RecordShare* share = nullptr; // downloads shared with other runs; none by default
    bool report = true;           // tell a server that asks how the run ended (core/report.h)
    // Give up (DetectionTimedOut, DownloadTimedOut) when programming has not begun this many
    // seconds after the run's start (0: never). Only detection and the download wait.
    uint32_t maxSeconds = 0;
};

// What came of the report to the server (core/report.h).
enum class ReportSent {
    NotAsked, // no record from a server that asks, --no-report, or a stop
    Taken,    // the server answered 2xx
    Failed,   // sent, or tried, and not taken
};

// One update: its session (line, stop flag, stage, progress, front end), the
// keys its records are checked against, its record, and what a run learns
// that outlives the stage that learns it: the caller's result and the
// report read it once the run has ended. What one stage hands the next
// goes as a value (update.cpp). A program may hold any number, each run on
// its own thread; the dialog holds one for its life.
struct Update : Session {
    // On the session's own serial port, as every program runs.
    Update(FrontEnd& frontEnd, const TrustedKeys& keys) : Session(frontEnd), keys(keys) {}
    // On another line: a test's line in memory.
    Update(FrontEnd& frontEnd, const TrustedKeys& keys, ByteLine& line)
        : Session(frontEnd, line), keys(keys)
    {
    }

    const TrustedKeys& keys; // outlive the update: a program's, built in and given

    uint32_t baudrate = 115200; // for every open of the port
    int detectionTries = 10000; // lowered only by tests
    HttpLimits httpLimits;      // of each download; lowered only by tests
    // The record the run reads into: each reply is stored over the previous
    // one (see Record), for the life of this update. Zeroed when made.
    std::unique_ptr<Record> record = std::make_unique<Record>();

    // What the last run learned, each reset as a run starts.
    BoardIdentity identity; // the board's, once read (identifyBoard)
    // A reply of the server's settled the download: it came whole, or its
    // header (read whole) said it can never fit. The report may go.
    bool serverRecordRead = false;
    double runSeconds = 0; // from the run's start to its end, the report not counted
    ReportSent reported = ReportSent::NotAsked; // what reportOutcome said
};

// One whole run on `update`, which must not be running already. portLabel
// goes into "Wybrano %s"; portPath is what the update's line opens. The front end
// hears runEnded(outcome) last, when the port is closed; the report to the
// server, when it asks for one, follows.
UpdateOutcome runUpdate(Update& update, const char* portLabel, const char* portPath,
                        const RunOptions& options = RunOptions());
