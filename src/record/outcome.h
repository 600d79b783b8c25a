// How an update run ended and where it stood: one table for each, whose row
// holds everything said of it. The stable names are the ones the logs and
// reports spell them in: the audit log, the event stream, the report a run
// sends its server, and the fleet tool that reads them all; the exit codes
// and texts are vmc-update's. Defined once, here, where both vmc-update and
// vmc-fleet take them.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

enum class UpdateOutcome {
    PortNotOpened,   // the chosen port could not be opened
    NoBoard,         // no answer to the detection byte, or a short identity
    NotBootLoader,   // the device went on sending after its "identity": it got only 'd'
    NotFirmware,     // the record's type does not hold "FW"
    BadImage,        // the image cannot be written: text that is not hexadecimal, a
                     // reply too large for the buffer, or a SIZE out of range; nothing was sent
    SumMismatch,     // a local record whose image does not match its SUM: nothing was sent
    BadSignature,    // a keyed program found no valid SIG: nothing was sent
    NotAcknowledged, // programmed, but some exchange was not acknowledged
    VerifyFailed,    // the image read back differs: no exit command was sent
    Success,
    Identified, // identity read, as asked: the run's id holds it
    Stopped,    // the run's stop flag was set; stays last
};
constexpr int OUTCOME_COUNT = int(UpdateOutcome::Stopped) + 1;

// Where a run stands. Stages only go forward; a stopped run keeps the one it
// was stopped in.
enum class Stage { Idle, OpeningPort, Detecting, Downloading, Programming, Done };
constexpr int STAGE_COUNT = int(Stage::Done) + 1;

// vmc-update's exit codes: a script can tell every outcome apart.
enum Exit {
    EXIT_OK = 0,
    EXIT_USAGE = 2,
    EXIT_PORT = 3,
    EXIT_NO_BOARD = 4,
    EXIT_NOT_FIRMWARE = 5,
    EXIT_BAD_IMAGE = 6,
    EXIT_NOT_ACKNOWLEDGED = 7,
    EXIT_BAD_SIGNATURE = 8,
    EXIT_VERIFY = 9,
    EXIT_STOPPED = 130,
};

// One outcome. Its texts may name values the caller fills in (fillIn):
// {port} the port's label, {reason} why it did not open, {source} "plik" or
// "rekord z serwera", {type} the record's type, {no_update} what that type
// means for the run, {stage} the stage's text (in a column, its column text;
// in a closing line, its closing text), {partial} what a stop in that stage
// left on the board.
struct OutcomeRow {
    UpdateOutcome outcome;
    const char* name;    // stable: "success", "not_acknowledged", ...
    int exitCode;        // an Exit
    const char* closing; // the closing line without its line feed; "" for none
    const char* column;  // in the rows and the table of several boards
};

// One stage.
struct StageRow {
    Stage stage;
    const char* name;    // stable: "starting", "programming", ...
    const char* closing; // in the closing line of a run stopped in it
    const char* column;  // in the rows and the table of several boards
};

// Every outcome and every stage, in the enums' order (outcome.cpp checks at
// compile time that each has its row, and in its place).
extern const OutcomeRow OUTCOMES[OUTCOME_COUNT];
extern const StageRow STAGES[STAGE_COUNT];

inline const OutcomeRow& outcomeRow(UpdateOutcome outcome) { return OUTCOMES[int(outcome)]; }
inline const StageRow& stageRow(Stage stage) { return STAGES[int(stage)]; }

inline const char* outcomeName(UpdateOutcome outcome) { return outcomeRow(outcome).name; }
inline const char* stageName(Stage stage) { return stageRow(stage).name; }
// The outcome a name stands for; false for any other text.
bool outcomeNamed(std::string_view name, UpdateOutcome& outcome);

// A row's text with each {name} it holds replaced by the value given for
// it, in one pass: a value's own braces are text, never a name. A name
// given no value is left as it stands.
using TextValue = std::pair<std::string_view, std::string_view>;
std::string fillIn(std::string_view text, std::initializer_list<TextValue> values);

// What the logs say of a port on which an --all-ports run found no board:
// no outcome of a run, since no board was there.
constexpr char ABSENT_NAME[] = "absent";
