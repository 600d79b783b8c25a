// What one board's run came to, as the closing table, the --json result and
// the audit log tell it; and the front end that notes it as the run goes.
#pragma once
#include "record/json_writer.h"
#include "core/frontend.h"
#include "core/update.h"
#include "os/ecdsa.h" // P256Point

#include <atomic>
#include <chrono>
#include <string>

struct BoardResult {
    std::string port;   // as the operator named it or the port list shows it
    std::string path;   // what the port was opened as
    std::string source; // "server HOST:PORT" or "file PATH"
    std::string identity;
    std::string version;       // the record's VER, once the run showed it
    bool versionShown = false; // the record passed its checks (sum, type, signature)
    long size = -1;            // image bytes, once shown
    std::string record;        // the record as the run read it, header lines first
    std::string signedBy;      // the fingerprint of the key that verified it
    UpdateOutcome outcome = UpdateOutcome::Stopped;
    Stage stage = Stage::Idle; // Done, or the stage a stopped or timed-out run ended in
    bool absent = false;       // --all-ports: nothing answered; not a board of the run
    bool portClaimed = false;  // the port would not open: another program holds it
    std::string adapterSerial; // the USB adapter's serial number, read as the run opened the port
    int latencyMs = -1;        // the adapter's latency timer once the port was open; -1: not shown
    double seconds = 0;
    std::string endTime;                        // UTC, ISO 8601
    ReportSent reported = ReportSent::NotAsked; // what came of the report to the server
};

// The exit code a board adds to the run's: 0 for a port with no board under --all-ports.
int boardExitCode(const BoardResult& result);

// The fields of the result object: identity, version, size, record_md5,
// signed_by, outcome, exit_code, stage, seconds, source, latency_ms.
void addResultFields(JsonObject& object, const BoardResult& result);

// The fingerprint of a P-256 public key: the MD5 of its DER form
// (SubjectPublicKeyInfo), as `openssl pkey -pubin -outform DER | md5sum` gives it.
std::string keyFingerprint(const P256Point& key);

// The time now, UTC, as 2026-12-14T07:50:12Z.
std::string utcNow();

// The line a terminal shows once when a cable still holds the board's
// answers longer than 2 ms after the port asked for low latency: what it
// costs, and how to lower it. Empty when it does not.
std::string cableLatencyHint(int latencyMs);

// Passes every event to the front end that shows the run, and notes the
// version and size in the board's result, and whether a board answered; and
// once the port is open, the cable's latency (deviceRoot as for
// listSerialPorts), with the hint where it is high, once a program.
class ResultTap : public FrontEnd {
public:
    ResultTap(FrontEnd& shown, BoardResult& result, const std::string& deviceRoot)
        : shown(shown), result(result), deviceRoot(deviceRoot)
    {
    }

    void stageEntered(Stage stage) override;
    void boardAnswered() override;
    void identityRead(const char* identity) override { shown.identityRead(identity); }
    void recordAccepted(const char* version, long size) override;
    void lineAdded(const char* text, LineKind kind) override { shown.lineAdded(text, kind); }
    void lineReplaced(const char* text, LineKind kind) override { shown.lineReplaced(text, kind); }
    void progressChanged(int percent) override { shown.progressChanged(percent); }
    void readBackChanged(int percent) override { shown.readBackChanged(percent); }
    void waiting(const Waiting& waiting) override { shown.waiting(waiting); }
    void diagnostic(const char* text) override { shown.diagnostic(text); }
    void runEnded(UpdateOutcome outcome) override { shown.runEnded(outcome); }

    // A board answered the detection byte (read from any thread).
    std::atomic<bool> answered{false};

private:
    FrontEnd& shown;
    BoardResult& result;
    const std::string deviceRoot;
};

// After the run: the identity, the outcome, the stage, the time, what the
// record tells (its MD5, the key that signed it), and the report's fate.
void completeResult(BoardResult& result, const Update& update, UpdateOutcome outcome);
