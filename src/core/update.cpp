// One whole update run: its stages in order, each in the file of its layer
// with its own status lines (session, detection, download, boot loader).
#include "core/update.h"

#include "core/bootloader.h"
#include "core/detection.h"
#include "core/download.h"
#include "core/report.h"

#include <chrono>

namespace {

// The stages up to the outcome of the first that ends the run; each line
// shows what one stage hands the next.
UpdateOutcome runStages(Update& update, const char* portLabel, const char* portPath,
                        const RunOptions& options)
{
    if (const auto ended = openLine(update, portLabel, portPath, update.baudrate))
        return *ended;
    const StageResult<BoardIdentity> identity = identifyBoard(update, update.detectionTries);
    if (identity.ended())
        return identity.outcome();
    update.identity = *identity;
    if (options.identifyOnly)
        return UpdateOutcome::Identified;
    const StageResult<FetchedRecord> fetched = fetchRecord(update, *identity, options);
    if (fetched.ended())
        return fetched.outcome();
    const StageResult<ImageToWrite> image = acceptRecord(update, *fetched, options);
    if (image.ended())
        return image.outcome();
    return programBoard(update, *image, options.verify);
}

// The end of every run: the port closed, the stage done (a stopped or
// timed-out run keeps where it ended, for the message), and the front end told.
void endRun(Update& update, UpdateOutcome outcome)
{
    update.line.close();
    if (outcome != UpdateOutcome::Stopped && outcome != UpdateOutcome::DetectionTimedOut &&
        outcome != UpdateOutcome::DownloadTimedOut)
        update.enterStage(Stage::Done);
    update.frontEnd.runEnded(outcome);
}

} // namespace

UpdateOutcome runUpdate(Update& update, const char* portLabel, const char* portPath,
                        const RunOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    // What this run learns is its own.
    update.identity = BoardIdentity();
    update.serverRecordRead = false;
    update.reported = ReportSent::NotAsked;
    update.deadline = options.maxSeconds ? started + std::chrono::seconds(options.maxSeconds)
                                         : std::chrono::steady_clock::time_point::max();
    const UpdateOutcome outcome = runStages(update, portLabel, portPath, options);
    endRun(update, outcome);
    update.runSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.report)
        update.reported = reportOutcome(update, outcome);
    return outcome;
}
