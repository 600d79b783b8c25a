#include "cli/bench_screen.h"

#include "cli/console.h"
#include "cli/display.h"
#include "cli/run_outcome.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>

namespace {

const size_t ID_TAIL_DIGITS = 8; // the identity's last digits, in a row and in the table
const int BAR_WIDTH = 20;
// How often the writer redraws the rows when nothing else wakes it.
const auto REDRAW = std::chrono::milliseconds(100);

const char* stageColumnText(Stage stage)
{
    switch (stage) {
    case Stage::Idle: return "start";
    case Stage::OpeningPort: return "port";
    case Stage::Detecting: return "wykrywanie";
    case Stage::Downloading: return "pobieranie";
    case Stage::Programming: return "programowanie";
    case Stage::Done: return "koniec";
    }
    return "";
}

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

} // namespace

std::string outcomeText(const BoardResult& result)
{
    if (result.absent)
        return result.portClaimed ? "port zajety, pominiety" : "brak VMC, pominiety";
    switch (result.outcome) {
    case UpdateOutcome::Success: return "OK";
    case UpdateOutcome::Identified: return "OK (zidentyfikowany)";
    case UpdateOutcome::PortNotOpened: return "BLAD 3: port sie nie otwiera";
    case UpdateOutcome::NoBoard: return "BLAD 4: VMC nie odpowiada";
    case UpdateOutcome::NotBootLoader: return "BLAD 4: nie program ladujacy";
    case UpdateOutcome::NotFirmware: return "BLAD 5: rekord to nie FW";
    case UpdateOutcome::BadImage: return "BLAD 6: bledny obraz";
    case UpdateOutcome::SumMismatch: return "BLAD 6: zla suma pliku";
    case UpdateOutcome::NotAcknowledged: return "BLAD 7: brak potwierdzenia";
    case UpdateOutcome::BadSignature: return "BLAD 8: bledny podpis";
    case UpdateOutcome::VerifyFailed: return "BLAD 9: weryfikacja";
    case UpdateOutcome::TimedOut:
        return result.stage == Stage::Downloading ? "BLAD 10: czas minal, serwer"
                                                  : "BLAD 4: czas minal, brak VMC";
    case UpdateOutcome::Stopped: return std::string("PRZERWANO: ") + stageColumnText(result.stage);
    }
    return "?";
}

struct BenchScreen::View {
    std::string port;  // as given, for the events (JSON escapes any byte)
    std::string shown; // through the printable filter, for people
    std::string identity;
    Stage stage = Stage::Idle; // the last one told
    bool lineAddedYet = false; // a replacement before the first line is a new line
    std::string lastLine;
    bool percentLine = false; // the last line is the percent line: the bar stands for it
    std::string version;
    int progress = 0;
    int progressTold = -1;
    bool ended = false;
    std::string outcome; // once ended
};

// Board i's front end, told on its run's thread: every event queues a
// screen event and returns. The stage and the identity wait here for the
// next status line, which carries them; the runner's tick reads the stage.
class BenchScreen::BoardFrontEnd : public FrontEnd {
public:
    BoardFrontEnd(BenchScreen& screen, size_t index) : screen(screen), index(index) {}

    void stageEntered(Stage entered) override { stage = entered; }
    void identityRead(const char* read) override { identity = read; }
    void lineAdded(const char* text, LineKind kind) override
    {
        line(ScreenEvent::Kind::LineAdded, kind, text);
    }
    void lineReplaced(const char* text, LineKind kind) override
    {
        line(ScreenEvent::Kind::LineReplaced, kind, text);
    }
    void recordAccepted(const char* version, long size) override
    {
        ScreenEvent e = made(ScreenEvent::Kind::Firmware, version);
        e.size = size;
        screen.push(std::move(e));
    }
    void progressChanged(int percent) override
    {
        ScreenEvent e = made(ScreenEvent::Kind::Progress, "");
        e.percent = percent;
        screen.push(std::move(e));
    }
    void diagnostic(const char* text) override
    {
        screen.push(made(ScreenEvent::Kind::Diagnostic, text));
    }
    void runEnded(UpdateOutcome) override { line(ScreenEvent::Kind::Stage, LineKind::Status, ""); }

    std::atomic<Stage> stage{Stage::Idle}; // the last entered, read by the runner's tick

private:
    ScreenEvent made(ScreenEvent::Kind kind, const char* text) const
    {
        ScreenEvent e;
        e.kind = kind;
        e.board = index;
        e.text = text;
        return e;
    }
    // A status line carries where the run stands, so that its stage event
    // comes before it, and the identity once it has been read.
    void line(ScreenEvent::Kind kind, LineKind lineKind, const char* text)
    {
        ScreenEvent e = made(kind, text);
        e.lineKind = lineKind;
        e.stage = stage.load();
        if (!identityTold && !identity.empty()) {
            e.identity = identity;
            identityTold = true;
        }
        screen.push(std::move(e));
    }

    BenchScreen& screen;
    size_t index;
    std::string identity; // once read, on the run's thread
    bool identityTold = false;
};

BenchScreen::BenchScreen(const std::vector<std::string>& ports, FILE* humanOut, FILE* eventsOut)
    : human(humanOut), events(eventsOut),
      // Rows that do not fit on the screen cannot be redrawn in place.
      terminal(humanOut && isTerminal(humanOut) && int(ports.size()) < terminalHeight(humanOut)),
      diagnosticsOnScreen(terminal && (humanOut == stderr || isTerminal(stderr))),
      stageQueued(ports.size(), Stage::Idle), lastQueued(ports.size(), 0)
{
    for (size_t i = 0; i < ports.size(); i++) {
        views.push_back(std::make_unique<View>());
        views.back()->port = ports[i];
        views.back()->shown = printableText(ports[i].c_str());
        frontEnds.push_back(std::make_unique<BoardFrontEnd>(*this, i));
        portWidth = std::max(portWidth, views.back()->shown.size());
    }
    writer = std::thread([this] { writerLoop(); });
}

BenchScreen::~BenchScreen()
{
    {
        std::lock_guard<std::mutex> held(lock);
        if (!done) {
            ScreenEvent e;
            e.kind = ScreenEvent::Kind::Finish;
            queue.push_back(std::move(e));
            queued.notify_one();
        }
    }
    writer.join();
}

FrontEnd& BenchScreen::frontEnd(size_t board) { return *frontEnds[board]; }

void BenchScreen::push(ScreenEvent e)
{
    std::lock_guard<std::mutex> held(lock);
    if (e.kind == ScreenEvent::Kind::Progress && e.board < lastQueued.size()) {
        // The writer is behind: the board's progress still waiting is told
        // its newer value, when nothing of the board's came after it.
        const uint64_t last = lastQueued[e.board];
        if (last > queueStart && queue[size_t(last - 1 - queueStart)].kind == e.kind) {
            queue[size_t(last - 1 - queueStart)].percent = e.percent;
            return;
        }
    }
    const size_t board = e.board;
    queue.push_back(std::move(e));
    if (board < lastQueued.size())
        lastQueued[board] = queueStart + queue.size();
    queued.notify_one();
}

void BenchScreen::writerLoop()
{
    std::deque<ScreenEvent> batch;
    for (bool finishing = false; !finishing;) {
        {
            std::unique_lock<std::mutex> held(lock);
            queued.wait_for(held, REDRAW, [this] { return !queue.empty(); });
            batch.swap(queue);
            queueStart += batch.size();
        }
        // No lock from here on: a blocked write holds back this thread alone.
        for (const ScreenEvent& e : batch) {
            apply(e);
            finishing = finishing || e.kind == ScreenEvent::Kind::Finish;
        }
        batch.clear();
        if (dirty && terminal && !finishing)
            drawRows();
        if (events)
            fflush(events);
        if (human)
            fflush(human);
        fflush(stderr);
    }
    std::lock_guard<std::mutex> held(lock);
    done = true;
    allWritten.notify_all();
}

bool BenchScreen::written(const std::function<bool()>& giveUp, std::chrono::milliseconds grace)
{
    auto until = std::chrono::steady_clock::time_point::max();
    std::unique_lock<std::mutex> held(lock);
    while (!done) {
        const auto now = std::chrono::steady_clock::now();
        if (until == std::chrono::steady_clock::time_point::max() && giveUp())
            until = now + grace;
        if (now >= until)
            return false;
        allWritten.wait_for(held, std::chrono::milliseconds(50));
    }
    return true;
}

void BenchScreen::event(JsonObject& object)
{
    if (events)
        fputs((object.line() + "\n").c_str(), events);
}

void BenchScreen::apply(const ScreenEvent& e)
{
    using Kind = ScreenEvent::Kind;
    if (e.kind == Kind::Finish) {
        if (e.summary) // none when the screen goes without a finish
            finished(*e.summary);
        return;
    }
    if (e.kind != Kind::Start && e.board >= views.size())
        return;
    View* v = e.board < views.size() ? views[e.board].get() : nullptr;
    switch (e.kind) {
    case Kind::Start: {
        std::vector<std::string> ports;
        for (const auto& view : views)
            ports.push_back(view->port);
        JsonObject object;
        object.number("schema", 1)
            .text("event", "start")
            .text("program", PROGRAM_VERSION)
            .text("time", utcNow())
            .texts("ports", ports);
        event(object);
        drawRows();
        break;
    }
    case Kind::Stage: stageSeen(e.board, e.stage); break;
    case Kind::LineAdded:
    case Kind::LineReplaced: {
        lineComing(e);
        const bool replace = e.kind == Kind::LineReplaced && v->lineAddedYet;
        // A replacement that changes nothing (a block of the last one's
        // percent) tells nothing new.
        if (replace && e.text == v->lastLine)
            break;
        v->lineAddedYet = v->lineAddedYet || e.kind == Kind::LineAdded;
        v->lastLine = e.text;
        v->percentLine = e.kind == Kind::LineReplaced && e.lineKind == LineKind::Percent;
        lineShown(e.board, e.text, replace);
        break;
    }
    case Kind::Firmware: {
        v->version = e.text;
        plainLine(e.board, "FW version: " + printableText(e.text.c_str()));
        JsonObject object;
        object.number("schema", 1)
            .text("event", "firmware")
            .text("port", v->port)
            .text("version", v->version)
            .number("size", e.size);
        event(object);
        plainLine(e.board, "FW size: " + std::to_string(e.size) + " B");
        break;
    }
    case Kind::Progress: {
        v->progress = e.percent;
        if (e.percent == v->progressTold)
            break;
        v->progressTold = e.percent;
        JsonObject object;
        object.number("schema", 1)
            .text("event", "progress")
            .text("port", v->port)
            .number("progress", e.percent);
        event(object);
        dirty = true;
        break;
    }
    case Kind::Diagnostic: showDiagnostic(e.board, e.text, e.own); break;
    case Kind::Ended: ended(e.board, *e.result); break;
    case Kind::Finish: break;
    }
}

// A stage told by the run's own thread or by the runner's tick. Stages only
// go forward, so one told late changes nothing.
void BenchScreen::stageSeen(size_t board, Stage stage)
{
    View& v = *views[board];
    if (stage <= v.stage)
        return;
    v.stage = stage;
    JsonObject object;
    object.number("schema", 1)
        .text("event", "stage")
        .text("port", v.port)
        .text("stage", stageName(stage));
    event(object);
    dirty = true;
}

void BenchScreen::plainLine(size_t board, const std::string& text)
{
    if (!human || terminal)
        return;
    fprintf(human, "%s: %s\n", views[board]->shown.c_str(), text.c_str());
}

// Before a status line is kept: where the run stands, and its identity once read.
void BenchScreen::lineComing(const ScreenEvent& e)
{
    stageSeen(e.board, e.stage);
    if (!e.identity.empty() && views[e.board]->identity.empty())
        views[e.board]->identity = e.identity;
}

// A status line shown: its event, its plain line, and a redraw to come.
void BenchScreen::lineShown(size_t board, const std::string& text, bool replace)
{
    JsonObject object;
    object.number("schema", 1)
        .text("event", "line")
        .text("port", views[board]->port)
        .text("line", text)
        .boolean("replace", replace);
    event(object);
    plainLine(board, printableText(text.c_str()));
    dirty = true;
}

void BenchScreen::showDiagnostic(size_t board, const std::string& text, bool own)
{
    View& v = *views[board];
    JsonObject object;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    object.number("schema", 1).text("event", "diagnostic").text("port", v.port).text("text", line);
    event(object);
    if (!human && !own)
        return;
    if (diagnosticsOnScreen)
        eraseRows();
    if (human)
        fflush(human);
    const std::string printed = printableText(text.c_str(), true);
    size_t start = 0;
    while (start < printed.size()) {
        size_t end = printed.find('\n', start);
        if (end == std::string::npos)
            end = printed.size();
        fprintf(stderr, "%s: %s\n", v.shown.c_str(), printed.substr(start, end - start).c_str());
        start = end + 1;
    }
    fflush(stderr);
    if (diagnosticsOnScreen)
        drawRows();
}

std::string BenchScreen::row(const View& v, int width) const
{
    std::string text = padded(v.shown, portWidth) + "  " +
                       padded(identityTail(v.identity, ID_TAIL_DIGITS), ID_TAIL_DIGITS + 2) + "  " +
                       padded(stageColumnText(v.stage), 13) + "  ";
    if (v.ended) {
        text += v.outcome;
    } else if (v.stage == Stage::Programming && v.progress > 0 && v.percentLine) {
        const int filled = v.progress * BAR_WIDTH / 100;
        char percent[16]; // room for any int, though progress is 0 to 100
        snprintf(percent, sizeof percent, "%3d%%", v.progress);
        text += "[" + std::string(size_t(filled), '#') +
                std::string(size_t(BAR_WIDTH - filled), '.') + "] " + percent;
    } else {
        text += printableText(v.lastLine.c_str());
    }
    if (int(text.size()) >= width)
        text.resize(size_t(std::max(width - 1, 0)));
    return text;
}

void BenchScreen::eraseRows()
{
    if (rowsDrawn > 0)
        fprintf(human, "\033[%dA\r\033[J", rowsDrawn);
    rowsDrawn = 0;
}

void BenchScreen::drawRows()
{
    if (!human || !terminal)
        return;
    eraseRows();
    const int width = terminalWidth(human);
    for (const auto& v : views)
        fprintf(human, "%s\n", row(*v, width).c_str());
    rowsDrawn = int(views.size());
    dirty = false;
}

void BenchScreen::start()
{
    ScreenEvent e;
    e.kind = ScreenEvent::Kind::Start;
    push(std::move(e));
}

void BenchScreen::boardEnded(size_t board, const BoardResult& result)
{
    ScreenEvent e;
    e.kind = ScreenEvent::Kind::Ended;
    e.board = board;
    e.result = std::make_shared<const BoardResult>(result);
    push(std::move(e));
}

void BenchScreen::diagnostic(size_t board, const std::string& text)
{
    ScreenEvent e;
    e.kind = ScreenEvent::Kind::Diagnostic;
    e.board = board;
    e.own = true;
    e.text = text;
    push(std::move(e));
}

void BenchScreen::tick()
{
    for (size_t i = 0; i < frontEnds.size(); i++) {
        const Stage now = frontEnds[i]->stage.load();
        if (now == stageQueued[i])
            continue;
        stageQueued[i] = now;
        ScreenEvent e;
        e.kind = ScreenEvent::Kind::Stage;
        e.board = i;
        e.stage = now;
        push(std::move(e));
    }
}

void BenchScreen::ended(size_t board, const BoardResult& result)
{
    View& v = *views[board];
    stageSeen(board, result.stage);
    if (v.identity.empty())
        v.identity = result.identity;
    v.ended = true;
    v.outcome = outcomeText(result) + "  " + secondsText(result.seconds);
    JsonObject object;
    object.number("schema", 1).text("event", "result").text("port", v.port);
    addResultFields(object, result);
    event(object);
    plainLine(board, "wynik: " + v.outcome);
    if (terminal)
        drawRows();
}

void BenchScreen::finish(RunSummary summary)
{
    ScreenEvent e;
    e.kind = ScreenEvent::Kind::Finish;
    e.summary = std::make_shared<const RunSummary>(std::move(summary));
    push(std::move(e));
}

void BenchScreen::finished(const RunSummary& summary)
{
    if (terminal)
        drawRows();
    int succeeded = 0, failed = 0, absent = 0;
    for (const BoardResult& r : summary.results) {
        if (r.absent)
            absent++;
        else if (boardExitCode(r) == 0)
            succeeded++;
        else
            failed++;
    }
    if (human) {
        // port, identity, version, outcome, time
        const char* heads[] = {"PORT", "IDENTYFIKATOR", "WERSJA", "WYNIK", "CZAS"};
        std::vector<std::vector<std::string>> table;
        table.push_back(std::vector<std::string>(std::begin(heads), std::end(heads)));
        for (const BoardResult& r : summary.results)
            table.push_back({printableText(r.port.c_str()),
                             identityTail(r.identity, ID_TAIL_DIGITS),
                             r.versionShown ? printableText(r.version.c_str()) : "-",
                             outcomeText(r), secondsText(r.seconds)});
        std::vector<size_t> widths(5, 0);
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
        fprintf(human, "VMC: %d, bez bledu: %d, z bledem: %d", succeeded + failed, succeeded,
                failed);
        if (absent > 0)
            fprintf(human, ", porty bez VMC: %d", absent);
        fprintf(human, "; kod wyjscia %d\n", summary.exitCode);
        fflush(human);
    }
    JsonObject object;
    object.number("schema", 1)
        .text("event", "end")
        .number("exit_code", summary.exitCode)
        .number("boards", succeeded + failed)
        .number("succeeded", succeeded)
        .number("failed", failed)
        .number("absent", absent)
        .seconds("seconds", summary.seconds);
    event(object);
    if (events)
        fflush(events);
    for (const auto& text : summary.after) {
        fputs(text.second.c_str(), text.first);
        fflush(text.first);
    }
}
