// What a run of several boards shows: on a terminal one row per board
// (port, the identity's last digits, stage, bar and percent or the last
// status line, then the outcome), redrawn in place; elsewhere every status
// line as a plain line headed by its port; with --json the event stream;
// and at the end a table of the boards.
//
// Each board's run reports from its own thread, and never waits for the
// output: its calls queue small events, and one writer thread turns them
// into lines on stdout and stderr. A reader that stops reading holds back the
// writer alone; progress events are merged while it is behind.
#pragma once
#include "cli/board_result.h"
#include "core/frontend.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The end of the whole run: the table, the end event, and what follows them.
struct RunSummary {
    std::vector<BoardResult> results;
    int exitCode = 0;
    double seconds = 0;
    std::vector<std::pair<FILE*, std::string>> after; // written last, in order
};

// One thing a board's run, or the runner, has to show. Small and typed, so
// that the writer, not the board's thread, does the formatting.
struct ScreenEvent {
    enum class Kind {
        Start,        // the start event and the first rows
        Stage,        // where a board's run stands (stage)
        LineAdded,    // a status line appended (text, lineKind)
        LineReplaced, // the last appended line replaced (text, lineKind)
        Firmware,     // the record accepted: its version (text) and image size (size, bytes)
        Progress,     // percent; merged while the writer is behind
        Diagnostic,   // a diagnostic line (text); own: the program's own, shown on
                      // stderr even with no human output (--quiet)
        Ended,        // a board's run has ended (result)
        Finish,       // the last rows, the table, the end event (summary); nothing after it
    };
    Kind kind = Kind::Stage;
    size_t board = 0;
    Stage stage = Stage::Idle; // for Stage, and where the run stood at a line
    LineKind lineKind = LineKind::Status;
    int percent = 0;
    bool own = false;
    long size = 0;
    std::string text;
    std::string identity; // with a line: the board's identity, the first time it is known
    std::shared_ptr<const BoardResult> result; // Ended
    std::shared_ptr<const RunSummary> summary; // Finish
};

class BenchScreen {
public:
    // human: where rows, plain lines and the table go (nullptr: nowhere, and
    // no diagnostics either); events: where JSON lines go (nullptr: none).
    // Port labels are shown to people through the printable filter.
    BenchScreen(const std::vector<std::string>& ports, FILE* human, FILE* events);
    ~BenchScreen(); // once everything is written (written() true)
    BenchScreen(const BenchScreen&) = delete;
    BenchScreen& operator=(const BenchScreen&) = delete;

    // The front end of board i's run: what it is told is what the board's
    // row, lines and events show.
    FrontEnd& frontEnd(size_t board);

    void start();                                             // the start event, the first rows
    void boardEnded(size_t board, const BoardResult& result); // its result event and row
    // A diagnostic of the program's own about board i (an audit line not
    // written): its event, and the line on stderr headed by the port, --quiet
    // or not.
    void diagnostic(size_t board, const std::string& text);
    void tick(); // from the runner's thread: each run's stage, as it stands
    // The last rows, the table and the end event; then the summary's text,
    // in order, to the streams it names. Nothing may be queued after it.
    void finish(RunSummary summary);
    // Waits until the writer has written all, however long the readers take,
    // unless giveUp() turns true: then at most `grace` longer. False when the
    // output is still held: the caller must then end the process without
    // destroying the screen (std::_Exit).
    bool written(const std::function<bool()>& giveUp, std::chrono::milliseconds grace);

private:
    class BoardFrontEnd;
    struct View;
    friend class BoardFrontEnd;

    void push(ScreenEvent event);
    void writerLoop();

    // The writer's side: every member below is the writer thread's alone.
    void apply(const ScreenEvent& e);
    void event(JsonObject& object); // one JSON line, whole
    void stageSeen(size_t board, Stage stage);
    void lineComing(const ScreenEvent& e);
    void lineShown(size_t board, const std::string& text, bool replace);
    void plainLine(size_t board, const std::string& text);
    void showDiagnostic(size_t board, const std::string& text, bool own);
    void ended(size_t board, const BoardResult& result);
    void finished(const RunSummary& summary);
    void eraseRows();
    void drawRows();
    std::string row(const View& view, int width) const;

    std::vector<std::unique_ptr<View>> views;
    std::vector<std::unique_ptr<BoardFrontEnd>> frontEnds;
    FILE* human;
    FILE* events;
    bool terminal;            // human is a terminal that holds the rows: redrawn in place
    bool diagnosticsOnScreen; // stderr shows on that terminal too
    bool dirty = false;
    int rowsDrawn = 0;
    size_t portWidth = 4;

    // The runner's side (tick): the stage last queued for each board.
    std::vector<Stage> stageQueued;

    // Between the threads, under the lock, which is never held while writing.
    std::mutex lock;
    std::condition_variable queued;
    std::condition_variable allWritten;
    std::deque<ScreenEvent> queue;
    uint64_t queueStart = 0;          // the sequence number of queue.front()
    std::vector<uint64_t> lastQueued; // per board: 1 + the number of its last event
    bool done = false;                // the writer has written the Finish event
    std::thread writer;
};

// The outcome as the rows and the table say it.
std::string outcomeText(const BoardResult& result);
