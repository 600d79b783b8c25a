// How an update run ended and where it stood, with the names the logs and
// reports spell them in: the audit log, the event stream, the report a run
// sends its server, and the fleet tool that reads them all. Defined once,
// here, where both vmc-update and vmc-fleet take them.
#pragma once
#include <string_view>

enum class UpdateOutcome {
    PortNotOpened,   // the chosen port could not be opened
    NoBoard,         // no answer to the detection byte, or a short identity
    NotBootLoader,   // the device went on sending after its "identity": it got only 'd'
    NotFirmware,     // the record's type does not hold "FW"
    BadImage,        // a damaged image, a SIZE out of range, a reply too large: nothing sent
    SumMismatch,     // a local record whose image does not match its SUM: nothing was sent
    BadSignature,    // a keyed program found no valid SIG: nothing was sent
    NotAcknowledged, // programmed, but some exchange was not acknowledged
    VerifyFailed,    // the image read back differs: no exit command was sent
    Success,
    Identified, // identity read, as asked: the update's identity holds it
    Stopped,    // the run's stop flag was set
};
constexpr int OUTCOME_COUNT = int(UpdateOutcome::Stopped) + 1;

// Where a run stands. Stages only go forward; a stopped run keeps the one it
// was stopped in.
enum class Stage { Idle, OpeningPort, Detecting, Downloading, Programming, Done };

// The stable names: "success", "not_acknowledged", ...; "starting",
// "programming", ...
const char* outcomeName(UpdateOutcome outcome);
const char* stageName(Stage stage);
// The outcome a name stands for; false for any other text.
bool outcomeNamed(std::string_view name, UpdateOutcome& outcome);

// What the logs say of a port on which an --all-ports run found no board:
// no outcome of a run, since no board was there.
constexpr char ABSENT_NAME[] = "absent";
