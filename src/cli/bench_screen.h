// What a run of several boards shows: on a terminal one row per board
// (port, the identity's last digits, stage, bar and percent or the last
// status line, then the outcome), redrawn in place; elsewhere every status
// line as a plain line headed by its port; with --json the event stream;
// and at the end a table of the boards.
//
// Each board's run reports from its own thread, and never waits for the
// output: its calls queue small events, and one writer thread turns them
// into lines on stdout and stderr through the renderers of
// bench_screen_render.h. A reader that stops reading holds back the writer
// alone; progress events are merged while it is behind.
#pragma once
#include "cli/bench_screen_render.h"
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

class BenchScreen {
public:
    // human: where rows, plain lines and the table go (nullptr: nowhere, and
    // of the diagnostics only the program's own, on stderr); events: where
    // JSON lines go (nullptr: none).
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
    friend class BoardFrontEnd;

    void push(ScreenEvent event);
    void writerLoop();

    std::vector<std::unique_ptr<BoardFrontEnd>> frontEnds;
    ScreenWriter screen; // the writer thread's alone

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
