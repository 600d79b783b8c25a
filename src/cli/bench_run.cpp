#include "cli/bench_run.h"

#include "cli/bench_rules.h"
#include "cli/bench_screen.h"
#include "cli/console.h"
#include "cli/display.h"
#include "cli/record_cache.h"
#include "cli/run_outcome.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

const auto TICK = std::chrono::milliseconds(100);

// One board's update. Its run keeps a quarter of a megabyte on the stack of
// the thread it runs on while it detects (identBuf): a std::thread has the
// system's default, 8 MiB on Linux and the program's 2 MiB on Windows
// (-Wl,--stack).
struct Board {
    Board(FrontEnd& shown, RecordCache& cache, const TrustedKeys& keys,
          const std::string& deviceRoot)
        : tap(shown, result, deviceRoot), update(tap, keys), share(cache, update, result.record)
    {
    }

    BoardResult result;
    ResultTap tap;
    Update update;
    RecordCache::Share share;
    std::thread thread;
    std::atomic<bool> ended{false};
    // Stopped because nothing answered on its port while every board that
    // did has ended (--all-ports).
    std::atomic<bool> stoppedAsAbsent{false};
};

// The closing line of one board among several: headed by its port.
std::string boardClosingLine(const Board& b, bool fromFile)
{
    std::string line =
        closingLine(b.update, b.result.outcome, b.result.port, b.result.path, fromFile);
    if (line.empty())
        return line;
    const std::string prefix = "vmc-update: ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        line.erase(0, prefix.size());
    return prefix + printableText(b.result.port.c_str()) + ": " + line;
}

} // namespace

int runBench(const BenchRun& run)
{
    const bool fromFile = run.options.localRecord != nullptr;
    const bool identify = run.options.identifyOnly;
    std::vector<std::string> labels;
    for (const SerialPortInfo& port : run.ports)
        labels.push_back(port.label);
    // With --json stdout carries the events alone; with --identify, the identities.
    FILE* human = run.quiet ? nullptr : run.json || identify ? stderr : stdout;
    BenchScreen screen(labels, human, run.json ? stdout : nullptr);
    RecordCache cache;

    std::vector<std::unique_ptr<Board>> boards;
    std::vector<Session*> sessions;
    for (size_t i = 0; i < run.ports.size(); i++) {
        boards.push_back(
            std::make_unique<Board>(screen.frontEnd(i), cache, *run.keys, run.deviceRoot));
        Board& b = *boards.back();
        b.result.port = run.ports[i].label;
        b.result.path = run.ports[i].path;
        b.result.source = run.source;
        if (run.prepare)
            run.prepare(b.update);
        sessions.push_back(&b.update);
    }
    // After the boards: the sessions leave the handlers' list before they go.
    const StopHandler stops(sessions.data(), sessions.size());
    // A stop asked for while the run was being made ready is not lost.
    if (stopAsked())
        for (Session* session : sessions)
            session->requestStop();

    // The audit line of a board's run. Under --all-ports a port on which
    // nothing answered holds no board: it gets none, whatever ended its run.
    const auto logged = [&run, &screen](size_t i, Board& b) {
        if (run.allPorts && !b.tap.answered)
            return;
        const std::string failure = logResult(run, b.result);
        if (!failure.empty())
            screen.diagnostic(i, failure);
    };

    const auto started = std::chrono::steady_clock::now();
    screen.start();
    for (size_t i = 0; i < boards.size(); i++) {
        Board& b = *boards[i];
        b.thread = std::thread([&run, &screen, &b, &logged, i] {
            runOnPort(run, b.update, b.result, b.share);
            // --all-ports: whether a port where nothing answered is a board
            // of the run is known once every run has ended.
            if (!(run.allPorts && !b.tap.answered)) {
                screen.boardEnded(i, b.result);
                logged(i, b);
            }
            b.ended = true;
        });
    }

    // The rules read each board as it stands; a board's outcome is read
    // once its run has ended.
    const auto states = [&boards] {
        std::vector<BoardState> now;
        for (const auto& b : boards) {
            BoardState state;
            state.answered = b->tap.answered;
            state.ended = b->ended;
            state.stoppedAsAbsent = b->stoppedAsAbsent;
            if (state.ended) {
                state.outcome = b->result.outcome;
                state.portClaimed = b->result.portClaimed;
            }
            now.push_back(state);
        }
        return now;
    };
    for (;;) {
        std::this_thread::sleep_for(TICK);
        screen.tick();
        const BenchVerdict now = benchVerdict(run.allPorts, states());
        if (now.allEnded)
            break;
        for (size_t i : now.stop) {
            boards[i]->stoppedAsAbsent = true;
            boards[i]->update.requestStop();
        }
    }
    for (auto& b : boards)
        b->thread.join();
    screen.tick();

    const BenchVerdict verdict = benchVerdict(run.allPorts, states());
    std::vector<BoardResult> results;
    for (size_t i = 0; i < boards.size(); i++) {
        Board& b = *boards[i];
        b.result.absent = verdict.absent[i];
        // Held back until now (see above).
        if (run.allPorts && !b.tap.answered)
            screen.boardEnded(i, b.result);
        results.push_back(b.result);
    }
    const int code = verdict.exitCode;
    RunSummary summary;
    summary.results = results;
    summary.exitCode = code;
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& b : boards)
        if (!b->result.absent)
            summary.after.emplace_back(stderr, boardClosingLine(*b, fromFile));
    if (identify && !run.json) {
        for (const auto& b : boards)
            if (b->result.outcome == UpdateOutcome::Identified)
                summary.after.emplace_back(stdout, printableText(b->result.port.c_str()) + " " +
                                                       b->result.identity + "\n");
    }
    screen.finish(std::move(summary));
    // The boards are done. A reader that is slow gets everything, however
    // long it takes; once the user has asked to stop, it gets half a second.
    if (!screen.written(stopAsked, std::chrono::milliseconds(500)))
        std::_Exit(code); // output still held: nothing may wait for it, not even stdio's flush
    return code;
}

UpdateOutcome runOnPort(const BenchRun& run, Update& update, BoardResult& result,
                        RecordCache::Share& share)
{
    const bool fromFile = run.options.localRecord != nullptr;
    RunOptions options = run.options;
    if (!fromFile)
        options.share = &share;
    result.adapterSerial = adapterOfPort(result.path, run.deviceRoot).serial;
    const UpdateOutcome outcome =
        runUpdate(update, result.port.c_str(), result.path.c_str(), options);
    share.runEnded();
    completeResult(result, update, outcome);
    if (fromFile)
        result.record = run.fileRecord;
    result.portClaimed =
        outcome == UpdateOutcome::PortNotOpened && portHeldByOther(update.comPort.lastError());
    return outcome;
}

std::string logResult(const BenchRun& run, const BoardResult& result)
{
    std::string error;
    if (!run.log || run.log->append(result, error))
        return "";
    return "nie zapisano wiersza dziennika " + run.log->path() + ": " + error + "\n";
}

int runOneBoard(const BenchRun& run)
{
    // With --identify, stdout carries the identity alone.
    TerminalFrontEnd display(run.options.identifyOnly ? stderr : stdout, run.quiet);
    BoardResult result;
    ResultTap tap(display, result, run.deviceRoot);
    Update update(tap, *run.keys);
    // After the update, so that its session leaves the handlers' list before it goes.
    const StopHandler stops(update);
    // A stop asked for while the run was being made ready is not lost.
    if (stopAsked())
        update.requestStop();
    if (run.prepare)
        run.prepare(update);
    if (run.ports.empty()) {
        result.port = "(brak portu)";
    } else {
        result.port = run.ports.front().label;
        result.path = run.ports.front().path;
    }
    result.source = run.source;

    RecordCache cache;
    RecordCache::Share share(cache, update, result.record);
    const UpdateOutcome outcome = runOnPort(run, update, result, share);
    const std::string failure = logResult(run, result);
    if (!failure.empty())
        fprintf(stderr, "vmc-update: %s", failure.c_str());
    if (outcome == UpdateOutcome::Identified) {
        printf("%s\n", update.identity.text);
        fflush(stdout);
    }
    const bool fromFile = run.options.localRecord != nullptr;
    fputs(closingLine(update, outcome, result.port, result.path, fromFile).c_str(), stderr);
    return exitCode(outcome);
}
