/*
 * Updates boards on several ports at once, one thread per board, while the calling thread ticks
 * the screen and watches for the end. Each worker fills its own BoardResult, hands it to the
 * screen and the log, and sets ended last. The calling thread joins the workers before it reads
 * the results for the exit code and the closing lines. The boards share a RecordCache for
 * downloads, and someAnswered, which under --all-ports helps decide whether a silent port counts
 * as absent.
 */
#include "cli/multi_board.h"

#include "cli/board_screen.h"
#include "cli/console.h"
#include "cli/record_share.h"
#include "cli/run_outcome.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

const auto TICK = std::chrono::milliseconds(100);

// One board's update. Its run keeps over half a megabyte of buffers on the
// stack of the thread it runs on: a std::thread has the system's default,
// 8 MiB on Linux and the program's 2 MiB on Windows (-Wl,--stack).
struct Board {
    // tap, update and share are each built from members declared before them, so the order of the
    // declarations below matters.
    Board(FrontEnd& shown, RecordCache& cache, const TrustedKeys& keys)
        : tap(shown, result), update(tap, keys), share(cache, update.stopRequested, result.record)
    {
    }

    BoardResult result;
    ResultTap tap;
    Update update;
    RecordCache::Board share;
    std::thread thread;
    std::atomic<bool> ended{false};
    // Stopped because nothing answered on its port while every board that
    // did has ended (--all-ports).
    std::atomic<bool> stoppedAsAbsent{false};
};

// The closing line of one board among several: headed by its port.
std::string boardClosingLine(const Board& b, bool fromFile)
{
    // The port goes in after the program's prefix: "vmc-update: text" for COM3 becomes
    // "vmc-update: COM3: text". A line without the prefix gains it, and an empty one stays empty.
    std::string line =
        closingLine(b.update, b.result.outcome, b.result.port, b.result.path, fromFile);
    if (line.empty())
        return line;
    const std::string prefix = "vmc-update: ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        line.erase(0, prefix.size());
    return prefix + b.result.port + ": " + line;
}

} // namespace

int runBoards(const BoardsRun& run)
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

    // Held by pointer, because a Board cannot be moved (it has atomics) and its address must stay
    // put while its thread and the sessions list refer to it.
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<Session*> sessions;
    for (size_t i = 0; i < run.ports.size(); i++) {
        boards.push_back(std::make_unique<Board>(screen.frontEnd(i), cache, *run.keys));
        Board& b = *boards.back();
        b.result.port = run.ports[i].label;
        b.result.path = run.ports[i].path;
        b.result.source = run.source;
        if (run.prepare)
            run.prepare(b.update);
        screen.watch(i, b.update);
        sessions.push_back(&b.update);
    }
    installStopHandler(sessions.data(), sessions.size());

    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> someAnswered{false};
    screen.start();
    for (size_t i = 0; i < boards.size(); i++) {
        Board& b = *boards[i];
        b.thread = std::thread([&run, &screen, &b, &someAnswered, i, fromFile] {
            const auto boardStarted = std::chrono::steady_clock::now();
            // Each thread changes its own copy, as the share differs from board to board.
            RunOptions options = run.options;
            if (!fromFile)
                options.share = &b.share;
            const UpdateOutcome outcome =
                runUpdate(b.update, b.result.port.c_str(), b.result.path.c_str(), options);
            // Gives back a download this board promised but did not deliver, so that boards
            // waiting for the same identity can go on.
            b.share.runEnded();
            completeResult(b.result, b.update, outcome, boardStarted);
            // A run from a file is given no share, so nothing has filled in the record yet.
            if (fromFile)
                b.result.record = run.fileRecord;
            // Set here as well as in the polling loop, so that a board ending between two ticks
            // counts at once.
            if (b.tap.answered)
                someAnswered = true;
            // A silent port is absent only if some other board has answered; when none has, its
            // NoBoard outcome stands as an ordinary result and is logged.
            b.result.absent = run.allPorts && !b.tap.answered && someAnswered &&
                              (outcome == UpdateOutcome::NoBoard || b.stoppedAsAbsent);
            screen.boardEnded(i, b.result);
            std::string error;
            if (run.log && !b.result.absent && !run.log->append(b.result, error))
                fprintf(stderr, "vmc-update: nie zapisano wiersza dziennika %s dla portu %s: %s\n",
                        run.log->path().c_str(), b.result.port.c_str(), error.c_str());
            // Comes last, so the polling loop does not see the board as ended before its result is
            // shown and logged.
            b.ended = true;
        });
    }

    for (;;) {
        std::this_thread::sleep_for(TICK);
        screen.tick();
        bool allEnded = true, answeredRunning = false;
        for (const auto& b : boards) {
            if (b->tap.answered)
                someAnswered = true;
            allEnded = allEnded && b->ended;
            // With boards A and B answering and C silent, C is left waiting while A or B still
            // runs and is stopped once both have ended.
            answeredRunning = answeredRunning || (b->tap.answered && !b->ended);
        }
        if (allEnded)
            break;
        // --all-ports: once every board that answered has ended, the ports
        // still waiting for one have none.
        if (run.allPorts && someAnswered && !answeredRunning) {
            for (auto& b : boards) {
                if (!b->ended && !b->tap.answered && !b->stoppedAsAbsent) {
                    // Set before the stop request, so that the worker finds it when the stop ends
                    // its run.
                    b->stoppedAsAbsent = true;
                    b->update.requestStop();
                }
            }
        }
    }
    // A thread that has set ended must still be joined: destroying a joinable std::thread
    // terminates the program.
    for (auto& b : boards)
        b->thread.join();

    int code = EXIT_OK;
    std::vector<BoardResult> results;
    for (const auto& b : boards) {
        results.push_back(b->result);
        code = moreSerious(code, boardExitCode(b->result));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    screen.finish(results, code, seconds);
    for (const auto& b : boards)
        if (!b->result.absent)
            fputs(boardClosingLine(*b, fromFile).c_str(), stderr);
    // Printed after all the boards have ended, so the identities come out in the order of the
    // ports.
    if (identify && !run.json) {
        for (const auto& b : boards)
            if (b->result.outcome == UpdateOutcome::Identified)
                printf("%s %s\n", b->result.port.c_str(), b->result.identity.c_str());
    }
    fflush(stdout);
    return code;
}
