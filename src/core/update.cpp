// One whole update run: its stages in order, each in the file of its layer
// with its own status lines (session, detection, download, boot loader).
#include "core/update.h"

#include "core/bootloader.h"
#include "core/detection.h"
#include "core/download.h"
#include "core/report.h"

#include <chrono>

#include <optional>

namespace {

// The run's buffers, zeroed when it starts. Over a quarter of a megabyte,
// and detection adds its own: the caller's thread needs a large stack
// (2 MiB on Windows).
struct RunBuffers {
    unsigned char imageBytes[OBRAZ_SIZE];
};

// The stages up to the outcome of the first that ends the run.
UpdateOutcome runStages(Update& update, const char* portLabel, const char* portPath,
                        const RunOptions& options, RunBuffers& buffers)
{
    if (const auto ended = openLine(update, portLabel, portPath, update.baudrate))
        return *ended;
    if (const auto ended = identifyBoard(update))
        return *ended;
    if (options.identifyOnly)
        return UpdateOutcome::Identified;
    RecordVerdict verdict = RecordVerdict::SumMismatch;
    if (const auto ended =
            fetchRecord(update, options, buffers.imageBytes, sizeof buffers.imageBytes, verdict))
        return *ended;
    uint32_t binSize = 0;
    if (const auto ended = acceptRecord(update, options, verdict, binSize))
        return *ended;
    return programBoard(update, buffers.imageBytes, binSize, options.verify);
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
    RunBuffers buffers{};
    const auto started = std::chrono::steady_clock::now();
    // What this run learns of its server is its own.
    update.serverRecordRead = false;
    update.reported = ReportSent::NotAsked;
    update.deadline = options.maxSeconds ? started + std::chrono::seconds(options.maxSeconds)
                                         : std::chrono::steady_clock::time_point::max();
    const UpdateOutcome outcome = runStages(update, portLabel, portPath, options, buffers);
    endRun(update, outcome);
    update.runSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.report)
        reportOutcome(update, outcome);
    return outcome;
}
