// What a run of several boards shows, without the threads: the events the
// boards' runs queue (ScreenEvent), what the writer knows of each board
// (BoardView), and the renderers that write it (ScreenRenderer): the rows of
// a terminal, redrawn in place (rowsRenderer); every status line as a plain
// line headed by its port (plainRenderer); the --json event stream
// (jsonRenderer). ScreenWriter applies the events in order to the boards'
// views and tells each renderer what changed; BenchScreen (bench_screen.h)
// runs it on its writer thread.
#pragma once
#include "cli/board_result.h"
#include "core/frontend.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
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
        Waiting,      // a long wait goes on (waiting)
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
    Waiting waiting;      // Waiting
    std::shared_ptr<const BoardResult> result; // Ended
    std::shared_ptr<const RunSummary> summary; // Finish
};

// One board as the events so far have told it.
struct BoardView {
    std::string port;  // as given, for the events (JSON escapes any byte)
    std::string shown; // through the printable filter, for people
    std::string identity;
    Stage stage = Stage::Idle; // the furthest told
    bool lineAddedYet = false; // a replacement before the first line is a new line
    std::string lastLine;
    bool percentLine = false; // the last line is the percent line: the bar stands for it
    std::string version;
    int progress = 0;
    int progressTold = -1;
    bool ended = false;
    std::string outcome; // once ended: its text (outcomeText)
    std::string time;    // and how long the run took
};

// One way of showing the boards. Each call says what has just changed in
// the views (given to the renderer when it is made); a renderer writes what
// it shows of that, and nothing else.
class ScreenRenderer {
public:
    virtual ~ScreenRenderer() = default;
    virtual void started() = 0;
    virtual void stageChanged(size_t board) = 0;
    virtual void lineShown(size_t board, bool replace) = 0; // the view's lastLine
    virtual void firmwareShown(size_t board, long size) = 0;
    virtual void progressChanged(size_t board) = 0;
    virtual void diagnostic(size_t board, const std::string& text, bool own) = 0;
    virtual void waiting(size_t, const Waiting&) {} // the event stream's alone
    virtual void ended(size_t board, const BoardResult& result) = 0;
    virtual void finished(const RunSummary& summary) = 0;
    // After each batch of events but the last: what waits to be drawn.
    virtual void redraw() {}
    virtual void flush() = 0; // after each batch
};

// The rows on a terminal, redrawn in place to the width width() gives at
// each drawing; the program's diagnostics on `diagnostics` (stderr), which
// shows on the same terminal when onScreen is true. Then the table.
std::unique_ptr<ScreenRenderer> rowsRenderer(const std::vector<BoardView>& boards, FILE* human,
                                             FILE* diagnostics, bool onScreen,
                                             std::function<int()> width);
// Each status line, the record's version and size and each result as a
// line headed by its port, then the table; human nullptr: nothing but the
// program's own diagnostics (--quiet).
std::unique_ptr<ScreenRenderer> plainRenderer(const std::vector<BoardView>& boards, FILE* human,
                                              FILE* diagnostics);
// The --json event stream: one whole line per event.
std::unique_ptr<ScreenRenderer> jsonRenderer(const std::vector<BoardView>& boards, FILE* events);

// The boards' views, kept by one thread: each event applied in order, and
// the renderers told.
class ScreenWriter {
public:
    explicit ScreenWriter(const std::vector<std::string>& ports);
    // Where the renderers read the boards; its elements stay where they are.
    const std::vector<BoardView>& boards() const { return views; }
    void add(std::unique_ptr<ScreenRenderer> renderer);

    // False once the Finish event has been applied: nothing is drawn after it.
    bool apply(const ScreenEvent& e);
    void batchWritten(bool last); // redraws unless last, then flushes

private:
    void stageSeen(size_t board, Stage stage);

    std::vector<BoardView> views;
    std::vector<std::unique_ptr<ScreenRenderer>> renderers;
};

// The outcome as the rows and the table say it.
std::string outcomeText(const BoardResult& result);
