/*
 * Shows the runs of several boards side by side, as rows on a terminal or plain lines elsewhere,
 * and as JSON events. A board's run calls its own Board object, which takes the screen's lock and
 * hands the call to a screen method; that method updates the board's View, writes the event or
 * line, and may mark the rows as changed. The ticking thread redraws changed rows and picks up
 * stage changes between calls. Output is written with the lock held, so lines from different
 * boards do not mix. The order is watch() for each board, start(), the runs with tick() and
 * boardEnded(), then finish().
 */
#include "cli/board_screen.h"

#include "cli/console.h"
#include "cli/display.h"
#include "cli/run_outcome.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// writingBlocks() compares status lines with this text, so a percent line worded differently would
// appear as plain text instead of a bar.
const char PERCENT_LINE[] = "Programowanie VMC... ";
const size_t ID_DIGITS_IN_ROW = 8;    // the identity's last digits in a row
const size_t ID_DIGITS_IN_TABLE = 16; // and in the table
const int BAR_WIDTH = 20;

// The longest word, programowanie, has 13 characters, the width row() gives this column; a longer
// one would push the rest of its row to the right.
const char* stageWord(Stage stage)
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

// Width counts bytes, and a longer text comes back uncut.
std::string padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// With 8 digits, "0123456789ABCDEF" becomes "..89ABCDEF"; the two dots are why row() pads this
// column to 10.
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

// A percent line while blocks are written: "Programowanie VMC... 45%".
bool writingBlocks(const std::string& line)
{
    // The length without the terminating zero, 21, is also the index of the first character after
    // the prefix; a digit there tells "45%" from any closing word.
    const size_t n = sizeof PERCENT_LINE - 1;
    return line.compare(0, n, PERCENT_LINE) == 0 && line.size() > n && line[n] >= '0' &&
           line[n] <= '9';
}

} // namespace

std::string outcomeText(const BoardResult& result)
{
    // Tested first, because the outcome field of an absent port still holds a value of its own
    // that would otherwise be shown.
    if (result.absent)
        return "brak VMC, pominiety";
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
    case UpdateOutcome::Stopped: return std::string("PRZERWANO: ") + stageWord(result.stage);
    }
    return "?";
}

// What the screen remembers of one board between calls. Once the threads run, it is read and
// changed only under the screen's lock.
struct BenchScreen::View {
    std::string port;
    const Update* update = nullptr;
    std::string identity;
    Stage stage = Stage::Idle; // the last one told
    LineList lines;
    bool lastDeleted = false; // the last delete took the last line
    std::string lastLine;
    std::string version;
    int progress = 0;
    // Starts at -1 so that a first report of 0 percent still counts as a change and gets its
    // event.
    int progressTold = -1;
    bool ended = false;
    std::string outcome; // once ended
};

// Board i's front end: every call goes to the screen under its lock.
class BenchScreen::Board : public FrontEnd {
public:
    Board(BenchScreen& screen, size_t index) : screen(screen), index(index) {}

    void listAdd(const char* text) override
    {
        // The lock is taken here, and the screen methods called under it take none: std::mutex is
        // not recursive, so locking again further down would deadlock.
        std::lock_guard<std::mutex> held(screen.lock);
        screen.lineAdded(index, text);
    }
    void listDelete(int at) override
    {
        std::lock_guard<std::mutex> held(screen.lock);
        screen.lineDeleted(index, at);
    }
    void listInsert(int at, const char* text) override
    {
        std::lock_guard<std::mutex> held(screen.lock);
        screen.lineInserted(index, at, text);
    }
    void showVersion(const char* text) override
    {
        std::lock_guard<std::mutex> held(screen.lock);
        screen.versionShown(index, text);
    }
    void showSize(const char* text) override
    {
        std::lock_guard<std::mutex> held(screen.lock);
        screen.sizeShown(index, text);
    }
    void showProgress(int percent) override
    {
        std::lock_guard<std::mutex> held(screen.lock);
        screen.progressShown(index, percent);
    }
    void showDiagnostic(const char* text) override
    {
        std::lock_guard<std::mutex> held(screen.lock);
        screen.diagnostic(index, text);
    }
    void runEnded(UpdateOutcome) override
    {
        // The outcome is not used here; it reaches the row through boardEnded(), and this call
        // only records the last stage.
        std::lock_guard<std::mutex> held(screen.lock);
        screen.noteStage(index);
    }

private:
    BenchScreen& screen;
    size_t index;
};

// The rows must be fewer than the terminal's lines because the cursor rests on the line below
// them: 24 lines hold 23 boards. The terminal flag has to be declared before diagnosticsOnScreen,
// whose initialiser reads it.
BenchScreen::BenchScreen(const std::vector<std::string>& ports, FILE* humanOut, FILE* eventsOut)
    : human(humanOut), events(eventsOut),
      // Rows that do not fit on the screen cannot be redrawn in place.
      terminal(humanOut && isTerminal(humanOut) && int(ports.size()) < terminalHeight(humanOut)),
      diagnosticsOnScreen(terminal && (humanOut == stderr || isTerminal(stderr)))
{
    for (size_t i = 0; i < ports.size(); i++) {
        views.push_back(std::make_unique<View>());
        views.back()->port = ports[i];
        boards.push_back(std::make_unique<Board>(*this, i));
        portWidth = std::max(portWidth, ports[i].size());
    }
}

BenchScreen::~BenchScreen() = default;

FrontEnd& BenchScreen::frontEnd(size_t board) { return *boards[board]; }

// Takes no lock, so call it before the board's run and the ticking begin. Only the address is
// kept: the update must live until boardEnded() has returned, after which tick() leaves it alone.
void BenchScreen::watch(size_t board, const Update& update) { views[board]->update = &update; }

void BenchScreen::event(JsonObject& object)
{
    if (!events)
        return;
    // Flushed after each line, since output to a pipe is otherwise held in a buffer and a reader
    // would see events late.
    fputs((object.line() + "\n").c_str(), events);
    fflush(events);
}

// Called on the board's own thread (its identity is written there) or on
// the ticking one (the stage alone, which is atomic).
void BenchScreen::noteStage(size_t board)
{
    View& v = *views[board];
    if (!v.update)
        return;
    const Stage now = v.update->currentStage.load();
    // Whichever thread sees a new stage first writes its event, and the other then finds nothing
    // changed. A stage that comes and goes between two looks gets no event.
    if (now == v.stage)
        return;
    v.stage = now;
    JsonObject object;
    object.number("schema", 1)
        .text("event", "stage")
        .text("port", v.port)
        .text("stage", stageKey(now));
    event(object);
    changed();
}

void BenchScreen::plainLine(size_t board, const std::string& text)
{
    if (!human || terminal)
        return;
    fprintf(human, "%s: %s\n", views[board]->port.c_str(), text.c_str());
    fflush(human);
}

// Only marks the rows; the drawing waits for tick(), so a burst of lines costs one redraw.
void BenchScreen::changed() { dirty = true; }

// Before a status line is kept: where the run stands, and its identity once read.
void BenchScreen::lineComing(size_t board)
{
    View& v = *views[board];
    // The stage goes first so that its event comes before the event of the line written in that
    // stage.
    noteStage(board);
    if (v.identity.empty() && v.update && v.update->id[0])
        v.identity = v.update->id;
}

// A status line shown: its event, its plain line, and a redraw to come.
void BenchScreen::lineShown(size_t board, const char* text, bool replace)
{
    // The event carries the text as it came, while people see it through the printable filter.
    JsonObject object;
    object.number("schema", 1)
        .text("event", "line")
        .text("port", views[board]->port)
        .text("line", text)
        .boolean("replace", replace);
    event(object);
    plainLine(board, printableText(text));
    changed();
}

void BenchScreen::lineAdded(size_t board, const char* text)
{
    View& v = *views[board];
    lineComing(board);
    v.lines.add(text);
    v.lastLine = text;
    // An append ends any delete-and-insert pair, so a later insert is not reported as a
    // replacement.
    v.lastDeleted = false;
    lineShown(board, text, false);
}

void BenchScreen::lineDeleted(size_t board, int index)
{
    View& v = *views[board];
    // Judged before the removal, while the size still counts the line: with 3 lines, index 2 is
    // the last. Without the test for negatives, -1 would wrap round to 0 and match an empty list.
    v.lastDeleted = index >= 0 && size_t(index) + 1 == v.lines.all().size();
    v.lines.remove(index);
}

void BenchScreen::lineInserted(size_t board, int index, const char* text)
{
    View& v = *views[board];
    lineComing(board);
    const int at = v.lines.insert(index, text);
    // A replaced line arrives as a delete of the last line followed by an insert; the flag from
    // lineDeleted() turns the two into one event with replace true. It is cleared even when the
    // insert is refused.
    const bool replace = v.lastDeleted;
    v.lastDeleted = false;
    if (at < 0)
        return;
    // The row shows the last line only, so an insert higher up leaves its text alone.
    if (size_t(at) + 1 == v.lines.all().size())
        v.lastLine = text;
    lineShown(board, text, replace);
}

void BenchScreen::versionShown(size_t board, const char* text)
{
    // Kept for the firmware event, which sizeShown() writes with both values, so the version has
    // to be told before the size.
    views[board]->version = text;
    plainLine(board, "FW version: " + printableText(text));
}

void BenchScreen::sizeShown(size_t board, const char* text)
{
    View& v = *views[board];
    JsonObject object;
    object.number("schema", 1)
        .text("event", "firmware")
        .text("port", v.port)
        .text("version", v.version)
        .number("size", std::atol(text));
    event(object);
    plainLine(board, "FW size: " + printableText(text) + " B");
}

void BenchScreen::progressShown(size_t board, int percent)
{
    View& v = *views[board];
    v.progress = percent;
    // A repeated percentage writes no event and asks for no redraw.
    if (percent == v.progressTold)
        return;
    v.progressTold = percent;
    JsonObject object;
    object.number("schema", 1)
        .text("event", "progress")
        .text("port", v.port)
        .number("progress", percent);
    event(object);
    changed();
}

void BenchScreen::diagnostic(size_t board, const char* text)
{
    View& v = *views[board];
    JsonObject object;
    std::string line = text;
    // The event holds the message as one text without its closing line ends, while stderr below
    // gets it line by line.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    object.number("schema", 1).text("event", "diagnostic").text("port", v.port).text("text", line);
    event(object);
    if (!human)
        return;
    // The rows go first: lines written beneath them would move the cursor, and the next redraw
    // would climb to the wrong place.
    if (diagnosticsOnScreen)
        eraseRows();
    // Sends the erasing sequence out before stderr is written, as the two streams are buffered
    // apart.
    fflush(human);
    std::string shown = printableText(text, true);
    size_t start = 0;
    // "a\nb" prints two lines, each headed by the port; a closing newline adds no empty line,
    // because start then equals the size and the loop ends.
    while (start < shown.size()) {
        size_t end = shown.find('\n', start);
        if (end == std::string::npos)
            end = shown.size();
        fprintf(stderr, "%s: %s\n", v.port.c_str(), shown.substr(start, end - start).c_str());
        start = end + 1;
    }
    fflush(stderr);
    if (diagnosticsOnScreen)
        drawRows();
}

std::string BenchScreen::row(const View& v, int width) const
{
    std::string text = padded(v.port, portWidth) + "  " +
                       padded(identityTail(v.identity, ID_DIGITS_IN_ROW), ID_DIGITS_IN_ROW + 2) +
                       "  " + padded(stageWord(v.stage), 13) + "  ";
    if (v.ended) {
        text += v.outcome;
    } else if (v.stage == Stage::Programming && v.progress > 0 && writingBlocks(v.lastLine)) {
        // At 45 percent this is 45 * 20 / 100 = 9, so nine marks and eleven dots. The percentage
        // must stay within 0 to 100 for the two counts to make up the bar.
        const int filled = v.progress * BAR_WIDTH / 100;
        char percent[8];
        snprintf(percent, sizeof percent, "%3d%%", v.progress);
        text += "[" + std::string(size_t(filled), '#') +
                std::string(size_t(BAR_WIDTH - filled), '.') + "] " + percent;
    } else {
        text += printableText(v.lastLine.c_str());
    }
    // Cut to one column less than the width, 79 on an 80-column terminal, so that a row does not
    // wrap; a wrapped row would take two lines and eraseRows() would climb too few.
    if (int(text.size()) >= width)
        text.resize(size_t(std::max(width - 1, 0)));
    return text;
}

void BenchScreen::eraseRows()
{
    // Moves up by the number of rows, as each ended in a newline, then clears from the line's
    // start to the end of the screen. Zero rows must be skipped, since terminals take a count of 0
    // as 1.
    if (rowsDrawn > 0)
        fprintf(human, "\033[%dA\r\033[J", rowsDrawn);
    rowsDrawn = 0;
}

void BenchScreen::drawRows()
{
    if (!human || !terminal)
        return;
    eraseRows();
    // Asked for at every redraw, so a resized window is followed.
    const int width = terminalWidth(human);
    for (const auto& v : views)
        fprintf(human, "%s\n", row(*v, width).c_str());
    rowsDrawn = int(views.size());
    dirty = false;
    fflush(human);
}

void BenchScreen::start()
{
    std::lock_guard<std::mutex> held(lock);
    std::vector<std::string> ports;
    for (const auto& v : views)
        ports.push_back(v->port);
    JsonObject object;
    object.number("schema", 1)
        .text("event", "start")
        .text("program", PROGRAM_VERSION)
        .text("time", utcNow())
        .texts("ports", ports);
    event(object);
    drawRows();
}

void BenchScreen::boardEnded(size_t board, const BoardResult& result)
{
    std::lock_guard<std::mutex> held(lock);
    View& v = *views[board];
    // Notes the final stage before the board is marked ended, because tick() passes over ended
    // boards.
    noteStage(board);
    // Fills the gap when no status line came after the identity was read, as lineComing() is what
    // normally copies it.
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

void BenchScreen::tick()
{
    std::lock_guard<std::mutex> held(lock);
    for (size_t i = 0; i < views.size(); i++)
        if (!views[i]->ended)
            noteStage(i);
    if (dirty && terminal)
        drawRows();
}

void BenchScreen::finish(const std::vector<BoardResult>& results, int exitCode, double seconds)
{
    std::lock_guard<std::mutex> held(lock);
    // Shows changes made since the last tick before the table goes below the rows.
    if (terminal)
        drawRows();
    int succeeded = 0, failed = 0, absent = 0;
    for (const BoardResult& r : results) {
        // Absent ports are sorted out first: boardExitCode() gives 0 for them too, and they would
        // count as successes.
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
        for (const BoardResult& r : results)
            table.push_back({r.port, identityTail(r.identity, ID_DIGITS_IN_TABLE),
                             r.versionShown ? printableText(r.version.c_str()) : "-",
                             outcomeText(r), secondsText(r.seconds)});
        // One width per heading, so each table line must have five cells, as the heading line
        // does.
        std::vector<size_t> widths(5, 0);
        for (const auto& line : table)
            for (size_t c = 0; c < line.size(); c++)
                widths[c] = std::max(widths[c], line[c].size());
        fputc('\n', human);
        for (const auto& line : table) {
            std::string text;
            // Every column but the last is padded to its widest cell plus two spaces; the last is
            // left as it is, so lines have no trailing blanks.
            for (size_t c = 0; c < line.size(); c++)
                text += c + 1 < line.size() ? padded(line[c], widths[c] + 2) : line[c];
            fprintf(human, "%s\n", text.c_str());
        }
        // Absent ports are left out of the board count: one success, one failure and one absent
        // port give 2, 1 and 1, with the absent one named after them.
        fprintf(human, "VMC: %d, bez bledu: %d, z bledem: %d", succeeded + failed, succeeded,
                failed);
        if (absent > 0)
            fprintf(human, ", porty bez VMC: %d", absent);
        fprintf(human, "; kod wyjscia %d\n", exitCode);
        fflush(human);
    }
    // Written whether or not there is a table, with the same counts.
    JsonObject object;
    object.number("schema", 1)
        .text("event", "end")
        .number("exit_code", exitCode)
        .number("boards", succeeded + failed)
        .number("succeeded", succeeded)
        .number("failed", failed)
        .number("absent", absent)
        .seconds("seconds", seconds);
    event(object);
}
