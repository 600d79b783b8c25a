// What a run of several boards shows: on a terminal one row per board
// (port, the identity's last digits, stage, bar and percent or the last
// status line, then the outcome), redrawn in place; elsewhere every status
// line as a plain line headed by its port; with --json the event stream;
// and at the end a table of the boards. Each board's run reports from its
// own thread; one lock keeps the output whole.
#pragma once
#include "cli/board_result.h"
#include "cli/line_list.h"
#include "core/frontend.h"
#include "core/update.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BenchScreen {
public:
    // human: where rows, plain lines and the table go (nullptr: nowhere, and
    // no diagnostics either); events: where JSON lines go (nullptr: none).
    BenchScreen(const std::vector<std::string>& ports, FILE* human, FILE* events);
    ~BenchScreen();

    // The front end of board i's run, and the run whose stage and identity it shows.
    FrontEnd& frontEnd(size_t board);
    void watch(size_t board, const Update& update);

    void start();                                             // the start event, the first rows
    void boardEnded(size_t board, const BoardResult& result); // its result event and row
    void tick(); // stage events, and the rows redrawn when something changed
    // The last rows, the table, and the end event.
    void finish(const std::vector<BoardResult>& results, int exitCode, double seconds);

private:
    class Board;
    struct View;
    friend class Board;

    void event(JsonObject& object); // one JSON line, whole
    void noteStage(size_t board);   // under the lock
    void lineComing(size_t board);  // under the lock
    void lineShown(size_t board, const char* text, bool replace);
    void plainLine(size_t board, const std::string& text);
    void changed(); // a row changed: drawn now in plain mode, at the next tick on a terminal
    void eraseRows();
    void drawRows();
    std::string row(const View& view, int width) const;

    // The calls of board i's front end, under the lock.
    void lineAdded(size_t board, const char* text);
    void lineDeleted(size_t board, int index);
    void lineInserted(size_t board, int index, const char* text);
    void versionShown(size_t board, const char* text);
    void sizeShown(size_t board, const char* text);
    void progressShown(size_t board, int percent);
    void diagnostic(size_t board, const char* text);

    std::mutex lock;
    std::vector<std::unique_ptr<View>> views;
    std::vector<std::unique_ptr<Board>> boards;
    FILE* human;
    FILE* events;
    bool terminal;            // human is a terminal that holds the rows: redrawn in place
    bool diagnosticsOnScreen; // stderr shows on that terminal too
    bool dirty = false;
    int rowsDrawn = 0;
    size_t portWidth = 4;
};

// The outcome as the rows and the table say it.
std::string outcomeText(const BoardResult& result);
