#include "cli/bench_screen_render.h"

#include "cli/display.h"
#include "cli/run_outcome.h"
#include "record/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

const size_t ID_DIGITS_IN_ROW = 8;    // the identity's last digits in a row
const size_t ID_DIGITS_IN_TABLE = 16; // and in the table
const int BAR_WIDTH = 20;
const size_t PERCENT_WIDTH = 4; // "100%"
const char GAP[] = "  ";        // between columns
// A status line in a row keeps at least this much before columns are dropped.
const size_t LINE_KEPT = 12;

std::string padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string identityTail(const std::string& identity, size_t digits)
{
    if (identity.empty())
        return "-";
    return identity.size() <= digits ? identity : ".." + identity.substr(identity.size() - digits);
}

std::string secondsText(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The widest column text of a stage.
size_t stageColumnWidth()
{
    size_t width = 0;
    for (const StageRow& row : STAGES)
        width = std::max(width, strlen(row.column));
    return width;
}

void writeEvent(FILE* events, const JsonObject& object)
{
    fputs((object.line() + "\n").c_str(), events);
}

// A diagnostic about a board, each of its lines headed by the port.
void writeDiagnostic(FILE* out, const BoardView& view, const std::string& text)
{
    const std::string printed = printableText(text.c_str(), true);
    size_t start = 0;
    while (start < printed.size()) {
        size_t end = printed.find('\n', start);
        if (end == std::string::npos)
            end = printed.size();
        fprintf(out, "%s: %s\n", view.shown.c_str(), printed.substr(start, end - start).c_str());
        start = end + 1;
    }
    fflush(out);
}

struct Tally {
    int succeeded = 0, failed = 0, absent = 0;
};

Tally tally(const std::vector<BoardResult>& results)
{
    Tally t;
    for (const BoardResult& r : results) {
        if (r.absent)
            t.absent++;
        else if (boardExitCode(r) == 0)
            t.succeeded++;
        else
            t.failed++;
    }
    return t;
}

// The table of the boards at the end, and the line that counts them.
void writeTable(FILE* human, const RunSummary& summary)
{
    const char* heads[] = {"PORT", "IDENTYFIKATOR", "WERSJA", "WYNIK", "CZAS"};
    std::vector<std::vector<std::string>> table;
    table.push_back(std::vector<std::string>(std::begin(heads), std::end(heads)));
    for (const BoardResult& r : summary.results)
        table.push_back({printableText(r.port.c_str()),
                         identityTail(r.identity, ID_DIGITS_IN_TABLE),
                         r.versionShown ? printableText(r.version.c_str()) : "-", outcomeText(r),
                         secondsText(r.seconds)});
    std::vector<size_t> widths(std::size(heads), 0);
    for (const auto& line : table)
        for (size_t c = 0; c < line.size(); c++)
            widths[c] = std::max(widths[c], line[c].size());
    fputc('\n', human);
    for (const auto& line : table) {
        std::string text;
        for (size_t c = 0; c < line.size(); c++)
            text += c + 1 < line.size() ? padded(line[c], widths[c] + 2) : line[c];
        fprintf(human, "%s\n", text.c_str());
    }
    const Tally t = tally(summary.results);
    fprintf(human, "VMC: %d, bez bledu: %d, z bledem: %d", t.succeeded + t.failed, t.succeeded,
            t.failed);
    if (t.absent > 0)
        fprintf(human, ", porty bez VMC: %d", t.absent);
    fprintf(human, "; kod wyjscia %d\n", summary.exitCode);
    fflush(human);
}

// The rows. A row is the port, the identity's last digits, the stage, and
// what the run is at: its outcome once ended, the bar and percent while
// programming, else its last status line. A row that does not fit drops
// whole columns, the same for every row so that they stay aligned, in this
// order: the bar, the identity, the stage. The last column shows whole
// where it fits; else an outcome loses its time, and a status line is cut.
// Only a row too narrow for the port and the percent shortens the port (its
// last characters kept).
class RowsRenderer : public ScreenRenderer {
public:
    RowsRenderer(const std::vector<BoardView>& boards, FILE* human, FILE* diagnostics,
                 bool onScreen, std::function<int()> width)
        : boards(boards), human(human), diagnostics(diagnostics), onScreen(onScreen),
          width(std::move(width)), stageWidth(stageColumnWidth())
    {
        for (const BoardView& b : boards)
            portWidth = std::max(portWidth, b.shown.size());
    }

    void started() override { drawRows(); }
    void stageChanged(size_t) override { dirty = true; }
    void lineShown(size_t, bool) override { dirty = true; }
    void firmwareShown(size_t, long) override {}
    void progressChanged(size_t) override { dirty = true; }
    void diagnostic(size_t board, const std::string& text, bool) override
    {
        if (onScreen)
            eraseRows(columnsNow());
        fflush(human);
        writeDiagnostic(diagnostics, boards[board], text);
        if (onScreen)
            drawRows();
    }
    void ended(size_t, const BoardResult&) override { drawRows(); }
    void finished(const RunSummary& summary) override
    {
        drawRows();
        over = true; // the rows stay as they are, above the table
        writeTable(human, summary);
    }
    void redraw() override
    {
        if (dirty && !over)
            drawRows();
    }
    void flush() override
    {
        fflush(human);
        fflush(diagnostics);
    }

private:
    // The columns that are dropped, first to last.
    enum Dropped { NONE, BAR, IDENTITY, STAGE };

    struct Parts {
        std::string identity, stage, bar;
        std::string tail; // what the run is at, whole
        // What of the tail must show before columns are dropped; a tail
        // that cannot show whole shows this, or, for a status line, as much
        // as fits.
        std::string kept;
        bool line = false;
    };

    Parts parts(const BoardView& v) const
    {
        Parts p;
        p.identity = padded(identityTail(v.identity, ID_DIGITS_IN_ROW), ID_DIGITS_IN_ROW + 2);
        p.stage = padded(stageRow(v.stage).column, stageWidth);
        if (v.ended) {
            p.tail = v.outcome + GAP + v.time;
            p.kept = v.outcome;
        } else if (v.stage == Stage::Programming && v.progress > 0 && v.percentLine) {
            const int filled = v.progress * BAR_WIDTH / 100;
            p.bar = "[" + std::string(size_t(filled), '#') +
                    std::string(size_t(BAR_WIDTH - filled), '.') + "] ";
            char percent[16]; // room for any int, though progress is 0 to 100
            snprintf(percent, sizeof percent, "%3d%%", v.progress);
            p.tail = p.kept = percent;
        } else {
            p.tail = printableText(v.lastLine.c_str());
            p.kept = p.tail.substr(0, LINE_KEPT);
            p.line = true;
        }
        return p;
    }

    static std::string joined(const std::string& port, const Parts& p, Dropped dropped)
    {
        std::string text = port + GAP;
        if (dropped < IDENTITY)
            text += p.identity + GAP;
        if (dropped < STAGE)
            text += p.stage + GAP;
        if (dropped < BAR)
            text += p.bar;
        return text;
    }

    // The rows as they fit in `columns` characters.
    std::vector<std::string> rows(size_t columns) const
    {
        std::vector<Parts> all;
        for (const BoardView& v : boards)
            all.push_back(parts(v));
        const std::string blank(portWidth, ' ');
        // The fewest columns dropped that every row fits with.
        Dropped dropped = NONE;
        for (;; dropped = Dropped(dropped + 1)) {
            bool fits = true;
            for (const Parts& p : all)
                fits = fits && joined(blank, p, dropped).size() + p.kept.size() <= columns;
            if (fits || dropped == STAGE)
                break;
        }
        // Then the port gives way to the percent: its last characters.
        size_t portShown = portWidth;
        const size_t room = columns > PERCENT_WIDTH + 2 ? columns - PERCENT_WIDTH - 2 : 0;
        if (portShown > room && room >= 3)
            portShown = room;
        std::vector<std::string> text;
        for (size_t i = 0; i < boards.size(); i++) {
            const Parts& p = all[i];
            std::string port = boards[i].shown;
            if (port.size() > portShown)
                port = ".." + port.substr(port.size() - (portShown - 2));
            std::string row = joined(padded(port, portShown), p, dropped);
            row += row.size() + p.tail.size() <= columns || p.line ? p.tail : p.kept;
            if (row.size() > columns)
                row.resize(columns);
            text.push_back(row);
        }
        return text;
    }

    int columnsNow() const { return std::max(width(), 1); }

    // Moves up to the first row and clears to the end of the screen. A
    // terminal made narrower since has wrapped each row anew, onto as many
    // lines as it now takes, as the common terminals do (VTE, tmux, the
    // Windows console); one that cuts its lines instead (xterm) loses as
    // many lines above the rows as they had wrapped onto.
    void eraseRows(int columns)
    {
        int lines = 0;
        for (size_t drawn : drawnLengths)
            lines += std::max(1, int((drawn + size_t(columns) - 1) / size_t(columns)));
        if (lines > 0)
            fprintf(human, "\033[%dA\r\033[J", lines);
        drawnLengths.clear();
    }

    void drawRows()
    {
        const int columns = columnsNow();
        eraseRows(columns);
        // One column short of the width: a full line would wrap on some terminals.
        for (const std::string& row : rows(size_t(std::max(columns - 1, 0)))) {
            fprintf(human, "%s\n", row.c_str());
            drawnLengths.push_back(row.size());
        }
        dirty = false;
    }

    const std::vector<BoardView>& boards;
    FILE* human;
    FILE* diagnostics;
    bool onScreen;
    std::function<int()> width;
    size_t stageWidth;
    size_t portWidth = 4;
    std::vector<size_t> drawnLengths; // of the rows on screen
    bool dirty = false;
    bool over = false;
};

class PlainRenderer : public ScreenRenderer {
public:
    PlainRenderer(const std::vector<BoardView>& boards, FILE* human, FILE* diagnostics)
        : boards(boards), human(human), diagnostics(diagnostics)
    {
    }

    void started() override {}
    void stageChanged(size_t) override {}
    void lineShown(size_t board, bool) override
    {
        line(board, printableText(boards[board].lastLine.c_str()));
    }
    void firmwareShown(size_t board, long size) override
    {
        line(board, "FW version: " + printableText(boards[board].version.c_str()));
        line(board, "FW size: " + std::to_string(size) + " B");
    }
    void progressChanged(size_t) override {}
    void diagnostic(size_t board, const std::string& text, bool own) override
    {
        if (!human && !own)
            return;
        if (human)
            fflush(human);
        writeDiagnostic(diagnostics, boards[board], text);
    }
    void ended(size_t board, const BoardResult&) override
    {
        line(board, "wynik: " + boards[board].outcome + GAP + boards[board].time);
    }
    void finished(const RunSummary& summary) override
    {
        if (human)
            writeTable(human, summary);
    }
    void flush() override
    {
        if (human)
            fflush(human);
        fflush(diagnostics);
    }

private:
    void line(size_t board, const std::string& text)
    {
        if (human)
            fprintf(human, "%s: %s\n", boards[board].shown.c_str(), text.c_str());
    }

    const std::vector<BoardView>& boards;
    FILE* human;
    FILE* diagnostics;
};

class JsonRenderer : public ScreenRenderer {
public:
    JsonRenderer(const std::vector<BoardView>& boards, FILE* events)
        : boards(boards), events(events)
    {
    }

    void started() override
    {
        std::vector<std::string> ports;
        for (const BoardView& b : boards)
            ports.push_back(b.port);
        JsonObject object = headed("start");
        object.text("program", PROGRAM_VERSION).text("time", utcNow()).texts("ports", ports);
        writeEvent(events, object);
    }
    void stageChanged(size_t board) override
    {
        JsonObject object = headed("stage", board);
        object.text("stage", stageName(boards[board].stage));
        writeEvent(events, object);
    }
    void lineShown(size_t board, bool replace) override
    {
        JsonObject object = headed("line", board);
        object.text("line", boards[board].lastLine).boolean("replace", replace);
        writeEvent(events, object);
    }
    void firmwareShown(size_t board, long size) override
    {
        JsonObject object = headed("firmware", board);
        object.text("version", boards[board].version).number("size", size);
        writeEvent(events, object);
    }
    void progressChanged(size_t board) override
    {
        JsonObject object = headed("progress", board);
        object.number("progress", boards[board].progress);
        writeEvent(events, object);
    }
    void diagnostic(size_t board, const std::string& text, bool) override
    {
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        JsonObject object = headed("diagnostic", board);
        object.text("text", line);
        writeEvent(events, object);
    }
    void ended(size_t board, const BoardResult& result) override
    {
        JsonObject object = headed("result", board);
        addResultFields(object, result);
        writeEvent(events, object);
    }
    void finished(const RunSummary& summary) override
    {
        const Tally t = tally(summary.results);
        JsonObject object = headed("end");
        object.number("exit_code", summary.exitCode)
            .number("boards", t.succeeded + t.failed)
            .number("succeeded", t.succeeded)
            .number("failed", t.failed)
            .number("absent", t.absent)
            .seconds("seconds", summary.seconds);
        writeEvent(events, object);
        fflush(events);
    }
    void flush() override { fflush(events); }

private:
    static JsonObject headed(const char* kind)
    {
        JsonObject object;
        object.number("schema", 1).text("event", kind);
        return object;
    }
    JsonObject headed(const char* kind, size_t board) const
    {
        JsonObject object = headed(kind);
        object.text("port", boards[board].port);
        return object;
    }

    const std::vector<BoardView>& boards;
    FILE* events;
};

} // namespace

std::unique_ptr<ScreenRenderer> rowsRenderer(const std::vector<BoardView>& boards, FILE* human,
                                             FILE* diagnostics, bool onScreen,
                                             std::function<int()> width)
{
    return std::make_unique<RowsRenderer>(boards, human, diagnostics, onScreen, std::move(width));
}

std::unique_ptr<ScreenRenderer> plainRenderer(const std::vector<BoardView>& boards, FILE* human,
                                              FILE* diagnostics)
{
    return std::make_unique<PlainRenderer>(boards, human, diagnostics);
}

std::unique_ptr<ScreenRenderer> jsonRenderer(const std::vector<BoardView>& boards, FILE* events)
{
    return std::make_unique<JsonRenderer>(boards, events);
}

std::string outcomeText(const BoardResult& result)
{
    if (result.absent)
        return result.portClaimed ? "port zajety, pominiety" : "brak VMC, pominiety";
    return fillIn(outcomeRow(result.outcome).column, {{"stage", stageRow(result.stage).column}});
}

ScreenWriter::ScreenWriter(const std::vector<std::string>& ports) : views(ports.size())
{
    for (size_t i = 0; i < ports.size(); i++) {
        views[i].port = ports[i];
        views[i].shown = printableText(ports[i].c_str());
    }
}

void ScreenWriter::add(std::unique_ptr<ScreenRenderer> renderer)
{
    renderers.push_back(std::move(renderer));
}

bool ScreenWriter::apply(const ScreenEvent& e)
{
    using Kind = ScreenEvent::Kind;
    if (e.kind == Kind::Finish) {
        if (e.summary) { // none when the screen goes without a finish
            for (const auto& r : renderers)
                r->finished(*e.summary);
            for (const auto& text : e.summary->after) {
                fputs(text.second.c_str(), text.first);
                fflush(text.first);
            }
        }
        return false;
    }
    if (e.kind == Kind::Start) {
        for (const auto& r : renderers)
            r->started();
        return true;
    }
    if (e.board >= views.size())
        return true;
    BoardView& v = views[e.board];
    switch (e.kind) {
    case Kind::Stage: stageSeen(e.board, e.stage); break;
    case Kind::LineAdded:
    case Kind::LineReplaced: {
        // Where the run stands and its identity, once read, come before the line.
        stageSeen(e.board, e.stage);
        if (!e.identity.empty() && v.identity.empty())
            v.identity = e.identity;
        const bool replace = e.kind == Kind::LineReplaced && v.lineAddedYet;
        v.lineAddedYet = v.lineAddedYet || e.kind == Kind::LineAdded;
        v.lastLine = e.text;
        v.percentLine = e.kind == Kind::LineReplaced && e.lineKind == LineKind::Percent;
        for (const auto& r : renderers)
            r->lineShown(e.board, replace);
        break;
    }
    case Kind::Firmware:
        v.version = e.text;
        for (const auto& r : renderers)
            r->firmwareShown(e.board, e.size);
        break;
    case Kind::Progress:
        v.progress = e.percent;
        if (e.percent == v.progressTold)
            break;
        v.progressTold = e.percent;
        for (const auto& r : renderers)
            r->progressChanged(e.board);
        break;
    case Kind::Diagnostic:
        for (const auto& r : renderers)
            r->diagnostic(e.board, e.text, e.own);
        break;
    case Kind::Ended:
        stageSeen(e.board, e.result->stage);
        if (v.identity.empty())
            v.identity = e.result->identity;
        v.ended = true;
        v.outcome = outcomeText(*e.result);
        v.time = secondsText(e.result->seconds);
        for (const auto& r : renderers)
            r->ended(e.board, *e.result);
        break;
    case Kind::Start:
    case Kind::Finish: break;
    }
    return true;
}

// A stage told by the run's own thread or by the runner's tick. Stages only
// go forward, so one told late changes nothing.
void ScreenWriter::stageSeen(size_t board, Stage stage)
{
    if (stage <= views[board].stage)
        return;
    views[board].stage = stage;
    for (const auto& r : renderers)
        r->stageChanged(board);
}

void ScreenWriter::batchWritten(bool last)
{
    for (const auto& r : renderers) {
        if (!last)
            r->redraw();
        r->flush();
    }
}
