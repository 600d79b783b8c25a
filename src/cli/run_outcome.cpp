/*
 * Turns a run's outcome into an exit code and a closing line, both taken from the outcome's table
 * row. The line's placeholders are filled from the state the run left in its Update, so it is
 * built after the run. For several boards, moreSerious reduces two codes to one.
 */
#include "cli/run_outcome.h"

#include "cli/console.h"
#include "cli/display.h"
#include "record/record.h"

#include "build_info.h"

const char PROGRAM_VERSION[] = VMC_VERSION_LINE("vmc-update");

int exitCode(UpdateOutcome outcome) { return outcomeRow(outcome).exitCode; }

std::string closingLine(const Update& update, UpdateOutcome outcome, const std::string& portLabel,
                        const std::string& path, bool fromFile)
{
    const OutcomeRow& row = outcomeRow(outcome);
    if (*row.closing == '\0')
        return "";
    // No port was given and none was found: no port to name.
    if (outcome == UpdateOutcome::PortNotOpened && path.empty())
        return "vmc-update: nie znaleziono portu szeregowego do wyprobowania; podaj go w --port\n";
    // Read once, so that the stage named and the partial image warning agree.
    const Stage stage = update.currentStage.load();
    const std::string label = printableText(portLabel.c_str());
    const std::string reason = outcome == UpdateOutcome::PortNotOpened
                                   ? portFailureReason(path, update.comPort.lastError())
                                   : "";
    // The record may be null, when the run ended without one; the type is then empty.
    const std::string type = update.record ? printableText(update.record->typ) : "";
    return fillIn(row.closing, {{"port", label},
                                {"reason", reason},
                                {"source", fromFile ? "plik" : "rekord z serwera"},
                                {"type", type},
                                {"no_update", fromFile ? "ten plik nie jest aktualizacja"
                                                       : "serwer nie ma aktualizacji dla tego VMC"},
                                {"stage", stageRow(stage).closing},
                                {"partial", stage == Stage::Programming
                                                ? " VMC moze miec niepelny obraz, uruchom ponownie."
                                                : ""}}) +
           "\n";
}

// The code listed first wins, whichever argument holds it: EXIT_PORT with EXIT_VERIFY gives
// EXIT_VERIFY.
int moreSerious(int a, int b)
{
    static const int ORDER[] = {
        EXIT_STOPPED,      EXIT_NOT_ACKNOWLEDGED, EXIT_VERIFY, EXIT_BAD_SIGNATURE, EXIT_BAD_IMAGE,
        EXIT_NOT_FIRMWARE, EXIT_NO_BOARD,         EXIT_PORT,   EXIT_USAGE};
    for (int code : ORDER)
        if (a == code || b == code)
            return code;
    // Reached when neither code is listed: a failure still wins over EXIT_OK, and of two unlisted
    // failures the first argument is kept.
    return a != EXIT_OK ? a : b;
}
