// The several-boards screen's renderers, each fed one fixed sequence of
// events through the writer, with no threads, and compared with what it
// must write: the --json stream, the plain lines, the rows on a terminal
// (their control sequences included) and the table. Then the rows at
// narrower widths, and after the width changes.
#include "cli/bench_screen_render.h"
#include "cli/run_outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// 118 characters, far wider than a column. The JSON stream gives it whole, the table its last 16
// characters and the rows its last 8, hence the distinct digits at the end.
const std::string IDENTITY = "05" + std::string(108, '0') + "12345678";

// Reads the stream from its start and leaves it at the end, so a renderer can go on writing after
// a look. rowsAt() depends on this, as it reads the same stream between drawings.
std::string contents(FILE* stream)
{
    std::string text;
    rewind(stream);
    char chunk[4096];
    // The count read ends the loop at zero and bounds each append, so a short last chunk adds no
    // stale bytes.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, stream)) > 0;)
        text.append(chunk, n);
    return text;
}

ScreenEvent event(ScreenEvent::Kind kind, size_t board = 0, const std::string& text = "")
{
    ScreenEvent e;
    e.kind = kind;
    e.board = board;
    e.text = text;
    return e;
}

// Serves the Stage kind too, with an empty text, since such an event also needs its stage set.
ScreenEvent line(ScreenEvent::Kind kind, size_t board, Stage stage, const std::string& text,
                 LineKind lineKind = LineKind::Status)
{
    ScreenEvent e = event(kind, board, text);
    e.stage = stage;
    e.lineKind = lineKind;
    return e;
}

// Identity, version and size stay unset here. A result left that way shows null in the JSON stream
// and "-" in the table, as P2 does.
BoardResult result(const std::string& port, UpdateOutcome outcome, Stage stage, double seconds)
{
    BoardResult r;
    r.port = port;
    r.source = "file fw.bin";
    r.outcome = outcome;
    r.stage = stage;
    r.seconds = seconds;
    return r;
}

using K = ScreenEvent::Kind;

// Two boards: P1 identified and programming, P2 silent; a diagnostic of the
// run's, a repeated percent, and the end.
std::vector<ScreenEvent> run()
{
    std::vector<ScreenEvent> events;
    events.push_back(event(K::Start));
    events.push_back(line(K::LineAdded, 0, Stage::Detecting, "Wykrywanie VMC..."));
    events.push_back(line(K::LineAdded, 1, Stage::Detecting, "Wykrywanie VMC..."));
    // The identity travels on the line event itself. The JSON stream has no event of its own for
    // it; it shows up in the rows and in the board's result.
    ScreenEvent identified = line(K::LineReplaced, 0, Stage::Detecting, "Wykrywanie VMC... OK");
    identified.identity = IDENTITY;
    events.push_back(identified);
    // A firmware event carries the version as its text. The plain renderer makes two lines of this
    // one event, version and size.
    ScreenEvent firmware = event(K::Firmware, 0, "3.1");
    firmware.size = 1500;
    events.push_back(firmware);
    // The percent line after this carries the same stage, yet the JSON stream is to hold a single
    // "programming" stage event: a stage is told when it changes.
    events.push_back(line(K::Stage, 0, Stage::Programming, ""));
    events.push_back(
        line(K::LineAdded, 0, Stage::Programming, "Programowanie VMC... 0%", LineKind::Percent));
    // The second 50 changes nothing, so the JSON stream must show one progress event for the two.
    for (int percent : {50, 50}) {
        ScreenEvent progress = event(K::Progress, 0);
        progress.percent = percent;
        events.push_back(progress);
    }
    events.push_back(line(K::LineReplaced, 0, Stage::Programming, "Programowanie VMC... 50%",
                          LineKind::Percent));
    events.push_back(event(K::Diagnostic, 1, "no answer\nat all\n"));
    return events;
}

// The ends and the summary. P2 ends before P1, while the summary lists P1 first, so the table's
// order is seen to come from the summary and not from the order of ending.
std::vector<ScreenEvent> ending(FILE* after)
{
    std::vector<ScreenEvent> events;
    BoardResult silent = result("P2", UpdateOutcome::NoBoard, Stage::Detecting, 2.5);
    ScreenEvent second = event(K::Ended, 1);
    // Copies the result into the event, so the local one can still go into the summary below.
    second.result = std::make_shared<const BoardResult>(silent);
    events.push_back(second);
    BoardResult done = result("P1", UpdateOutcome::Success, Stage::Done, 4);
    done.identity = IDENTITY;
    done.version = "3.1";
    done.versionShown = true;
    done.size = 1500;
    ScreenEvent first = event(K::Ended, 0);
    first.result = std::make_shared<const BoardResult>(done);
    events.push_back(first);
    ScreenEvent finish = event(K::Finish);
    RunSummary summary;
    // No counts are set on the summary. The "1 succeeded, 1 failed" of the JSON end event and of
    // the table has to come from these two results.
    summary.results = {done, silent};
    summary.exitCode = EXIT_NO_BOARD;
    // Longer than either board's own time, so that the run's seconds cannot be mistaken for a
    // board's.
    summary.seconds = 4.25;
    // Text paired with the stream it is for. The tests read that stream separately, to see that it
    // is written there and not among the renderer's output.
    summary.after = {{after, "vmc-update: P2: VMC nie odpowiada\n"}};
    finish.summary = std::make_shared<const RunSummary>(summary);
    events.push_back(finish);
    return events;
}

// What a renderer wrote for the whole run: the events of run() as one batch,
// then each of ending() as a batch of its own.
struct Written {
    std::string out, diagnostics, after;
};

// The renderer is built by the caller's function because it needs the writer's boards and the
// streams made here. It must be added before the first event is applied, or it would miss the
// start.
template <typename Make> Written written(Make make)
{
    FILE* out = tmpfile();
    FILE* diagnostics = tmpfile();
    FILE* after = tmpfile();
    ScreenWriter writer({"P1", "P2"});
    writer.add(make(writer, out, diagnostics));
    for (const ScreenEvent& e : run())
        writer.apply(e);
    writer.batchWritten(false);
    // Here apply()'s answer is passed on, negated, to batchWritten(), whereas the batch before
    // passes a plain false. One batch per event gives the rows renderer one drawing for each.
    for (const ScreenEvent& e : ending(after))
        writer.batchWritten(!writer.apply(e));
    // Read before the streams are closed, since closing a tmpfile() deletes it. The writer is
    // still alive at that point, so a renderer's destructor must not write to them.
    Written w{contents(out), contents(diagnostics), contents(after)};
    fclose(out);
    fclose(diagnostics);
    fclose(after);
    return w;
}

// Shared by the plain and the rows test, which both end with it. The leading line feed sets it
// apart from what was written above.
const char TABLE[] = "\n"
                     "PORT  IDENTYFIKATOR       WERSJA  WYNIK                      CZAS\n"
                     "P1    ..0000000012345678  3.1     OK                         4.0 s\n"
                     "P2    -                   -       BLAD 4: VMC nie odpowiada  2.5 s\n"
                     "VMC: 2, bez bledu: 1, z bledem: 1; kod wyjscia 4\n";

} // namespace

TEST(BenchScreen, TheJsonRendererWritesOneWholeLinePerEvent)
{
    const Written w = written(
        [](ScreenWriter& writer, FILE* out, FILE*) { return jsonRenderer(writer.boards(), out); });
    // The start's time is the clock's: T here.
    std::string json = w.out;
    // The 8 is the length of "time":" with its quotes and colon, so the position is the first
    // character of the value; the replacement then runs up to the closing quote.
    const size_t time = json.find("\"time\":\"") + 8;
    json.replace(time, json.find('"', time) - time, "T");
    // The raw string is broken twice to insert values: the program's version, which jsonString()
    // quotes, so a new version does not break the test, and the identity. P1's result also brings
    // the stage "done", told just before the result.
    EXPECT_EQ(
        json,
        std::string(R"({"schema":1,"event":"start","program":)") + jsonString(PROGRAM_VERSION) +
            R"(,"time":"T","ports":["P1","P2"]}
{"schema":1,"event":"stage","port":"P1","stage":"detecting"}
{"schema":1,"event":"line","port":"P1","line":"Wykrywanie VMC...","replace":false}
{"schema":1,"event":"stage","port":"P2","stage":"detecting"}
{"schema":1,"event":"line","port":"P2","line":"Wykrywanie VMC...","replace":false}
{"schema":1,"event":"line","port":"P1","line":"Wykrywanie VMC... OK","replace":true}
{"schema":1,"event":"firmware","port":"P1","version":"3.1","size":1500}
{"schema":1,"event":"stage","port":"P1","stage":"programming"}
{"schema":1,"event":"line","port":"P1","line":"Programowanie VMC... 0%","replace":false}
{"schema":1,"event":"progress","port":"P1","progress":50}
{"schema":1,"event":"line","port":"P1","line":"Programowanie VMC... 50%","replace":true}
{"schema":1,"event":"diagnostic","port":"P2","text":"no answer\u000aat all"}
{"schema":1,"event":"result","port":"P2","identity":null,"version":null,"size":null,"record_md5":null,"signed_by":null,"outcome":"no_board","exit_code":4,"stage":"detecting","seconds":2.500,"source":"file fw.bin"}
{"schema":1,"event":"stage","port":"P1","stage":"done"}
{"schema":1,"event":"result","port":"P1","identity":")" +
            IDENTITY +
            R"(","version":"3.1","size":1500,"record_md5":null,"signed_by":null,"outcome":"success","exit_code":0,"stage":"done","seconds":4.000,"source":"file fw.bin"}
{"schema":1,"event":"end","exit_code":4,"boards":2,"succeeded":1,"failed":1,"absent":0,"seconds":4.250}
)");
    // The diagnostic went into the stream as an event, so nothing may reach the separate
    // diagnostics output.
    EXPECT_EQ(w.diagnostics, "");
    EXPECT_EQ(w.after, "vmc-update: P2: VMC nie odpowiada\n");
}

TEST(BenchScreen, ThePlainRendererWritesEachLineHeadedByItsPort)
{
    const Written w = written([](ScreenWriter& writer, FILE* out, FILE* diagnostics) {
        return plainRenderer(writer.boards(), out, diagnostics);
    });
    // Stage and progress events leave no line of their own here; the percent shows through the
    // replaced status line, written out as a new line.
    EXPECT_EQ(w.out, std::string("P1: Wykrywanie VMC...\n"
                                 "P2: Wykrywanie VMC...\n"
                                 "P1: Wykrywanie VMC... OK\n"
                                 "P1: FW version: 3.1\n"
                                 "P1: FW size: 1500 B\n"
                                 "P1: Programowanie VMC... 0%\n"
                                 "P1: Programowanie VMC... 50%\n"
                                 "P2: wynik: BLAD 4: VMC nie odpowiada  2.5 s\n"
                                 "P1: wynik: OK  4.0 s\n") +
                         TABLE);
    EXPECT_EQ(w.diagnostics, "P2: no answer\nP2: at all\n");
    EXPECT_EQ(w.after, "vmc-update: P2: VMC nie odpowiada\n");
}

TEST(BenchScreen, TheRowsRendererRedrawsTheRowsInPlace)
{
    const Written w = written([](ScreenWriter& writer, FILE* out, FILE* diagnostics) {
        return rowsRenderer(writer.boards(), out, diagnostics, true, [] { return 80; });
    });
    // Moves the cursor up two lines, one per board, returns to the first column and erases to the
    // end of the screen.
    const std::string up = "\033[2A\r\033[J";
    // Five drawings in all: one at the start, one for the whole batch of run(), and one for each
    // of the three events of ending(). The bar has 20 cells, so 50% fills 10.
    EXPECT_EQ(w.out,
              // The first rows; then, for the diagnostic, the rows erased and
              // drawn again below it, as the batch has left them.
              "P1    -           start          \n"
              "P2    -           start          \n" +
                  up +
                  "P1    ..12345678  programowanie  [##########..........]  50%\n"
                  "P2    -           wykrywanie     Wykrywanie VMC...\n" +
                  // Each board's end, and the last rows.
                  up +
                  "P1    ..12345678  programowanie  [##########..........]  50%\n"
                  "P2    -           wykrywanie     BLAD 4: VMC nie odpowiada  2.5 s\n" +
                  up +
                  "P1    ..12345678  koniec         OK  4.0 s\n"
                  "P2    -           wykrywanie     BLAD 4: VMC nie odpowiada  2.5 s\n" +
                  up +
                  "P1    ..12345678  koniec         OK  4.0 s\n"
                  "P2    -           wykrywanie     BLAD 4: VMC nie odpowiada  2.5 s\n" +
                  TABLE);
    EXPECT_EQ(w.diagnostics, "P2: no answer\nP2: at all\n");
}

namespace {

// Three boards on a terminal: one programming, one waiting with its status
// line, one ended; drawn at each width the list gives, one after another.
std::vector<std::string> rowsAt(const std::vector<int>& widths)
{
    FILE* out = tmpfile();
    ScreenWriter writer({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"});
    size_t drawing = 0;
    // The width is asked for through a function that reads drawing by reference, so changing that
    // variable resizes the terminal. The std::min keeps the index within the list.
    writer.add(rowsRenderer(writer.boards(), out, out, true,
                            [&] { return widths[std::min(drawing, widths.size() - 1)]; }));
    writer.apply(event(K::Start));
    ScreenEvent programming =
        line(K::LineReplaced, 0, Stage::Programming, "Programowanie VMC... 42%", LineKind::Percent);
    programming.identity = IDENTITY;
    writer.apply(line(K::LineAdded, 0, Stage::Programming, "Programowanie VMC... 0%"));
    writer.apply(programming);
    ScreenEvent progress = event(K::Progress, 0);
    progress.percent = 42;
    writer.apply(progress);
    const std::string waiting = "Czekam na uruchomienie VMC...";
    // Downloading is the later stage that the Detecting lines sent below must not undo: the
    // expected rows keep "pobieranie".
    writer.apply(line(K::LineAdded, 1, Stage::Downloading, waiting));
    ScreenEvent ended = event(K::Ended, 2);
    ended.result = std::make_shared<const BoardResult>(
        result("/dev/ttyUSB2", UpdateOutcome::NoBoard, Stage::Detecting, 2.5));
    writer.apply(ended);
    // Each width its own drawing, asked for by a line that changes nothing
    // shown, told with a stage that comes late.
    std::string before = contents(out);
    std::vector<std::string> drawings;
    // Starts at 1 because the first width served the drawing before the loop; a list of n widths
    // thus returns n - 1 drawings.
    for (drawing = 1; drawing < widths.size(); drawing++) {
        writer.apply(line(K::LineAdded, 1, Stage::Detecting, waiting));
        writer.batchWritten(false);
        const std::string now = contents(out);
        // The stream holds everything written so far, so the part already seen is cut off to leave
        // this drawing alone.
        drawings.push_back(now.substr(before.size()));
        before = now;
    }
    fclose(out);
    return drawings;
}

} // namespace

TEST(BenchScreen, RowsTooWideDropTheBarThenTheIdentityThenTheStageNeverThePercent)
{
    struct Case {
        int width;
        const char* rows;
    };
    // A row fills at most one column less than the width. At 56 that is 55: port and stage take 14
    // + 15, the bar with its percent 27, together 56, so the bar goes. At 48 the 25 characters of
    // the outcome no longer fit after 29, so the stage goes, and 14 + 32 = 46 leaves room for the
    // time again.
    const Case cases[] = {
        {80, "/dev/ttyUSB0  ..12345678  programowanie  [########............]  42%\n"
             "/dev/ttyUSB1  -           pobieranie     Czekam na uruchomienie VMC...\n"
             "/dev/ttyUSB2  -           wykrywanie     BLAD 4: VMC nie odpowiada  2.5 s\n"},
        // Every column still fits: the outcome loses its time.
        {72, "/dev/ttyUSB0  ..12345678  programowanie  [########............]  42%\n"
             "/dev/ttyUSB1  -           pobieranie     Czekam na uruchomienie VMC...\n"
             "/dev/ttyUSB2  -           wykrywanie     BLAD 4: VMC nie odpowiada\n"},
        // The bar goes, and with the outcome's text whole the identity too.
        {56, "/dev/ttyUSB0  programowanie   42%\n"
             "/dev/ttyUSB1  pobieranie     Czekam na uruchomienie VMC\n"
             "/dev/ttyUSB2  wykrywanie     BLAD 4: VMC nie odpowiada\n"},
        {48, "/dev/ttyUSB0   42%\n"
             "/dev/ttyUSB1  Czekam na uruchomienie VMC...\n"
             "/dev/ttyUSB2  BLAD 4: VMC nie odpowiada  2.5 s\n"},
        // Nothing left to drop: the last column is cut, never the percent.
        {24, "/dev/ttyUSB0   42%\n"
             "/dev/ttyUSB1  Czekam na\n"
             "/dev/ttyUSB2  BLAD 4: V\n"},
        {20, "/dev/ttyUSB0   42%\n"
             "/dev/ttyUSB1  Czeka\n"
             "/dev/ttyUSB2  BLAD \n"},
        // Narrower than the port and the percent: the port's end.
        {16, "..ttyUSB0   42%\n"
             "..ttyUSB1  Czek\n"
             "..ttyUSB2  BLAD\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // The same width twice: the rows being erased were drawn for this width and did not wrap,
        // so the cursor goes up exactly three lines.
        const std::vector<std::string> drawn = rowsAt({c.width, c.width});
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0], std::string("\033[3A\r\033[J") + c.rows);
    }
}

TEST(BenchScreen, RowsFollowTheTerminalsWidthAsItChanges)
{
    // Made narrower, the terminal has wrapped each row it holds onto two
    // lines: the rows are erased from the first of those.
    const std::vector<std::string> drawn = rowsAt({80, 40, 80});
    ASSERT_EQ(drawn.size(), 2u);
    // Three rows of more than 40 and at most 80 columns take two lines each on the narrower
    // terminal: 3 x 2 = 6 lines up.
    EXPECT_EQ(drawn[0], "\033[6A\r\033[J"
                        "/dev/ttyUSB0   42%\n"
                        "/dev/ttyUSB1  Czekam na uruchomienie VM\n"
                        "/dev/ttyUSB2  BLAD 4: VMC nie odpowiada\n");
    // Rows drawn for 40 columns fit on one line each at 80, so three lines up are enough, and the
    // dropped columns return.
    EXPECT_EQ(drawn[1],
              "\033[3A\r\033[J"
              "/dev/ttyUSB0  ..12345678  programowanie  [########............]  42%\n"
              "/dev/ttyUSB1  -           pobieranie     Czekam na uruchomienie VMC...\n"
              "/dev/ttyUSB2  -           wykrywanie     BLAD 4: VMC nie odpowiada  2.5 s\n");
}

// Goes through the whole OUTCOMES table, so a new outcome is checked as soon as it has a row
// there.
TEST(BenchScreen, EachFailuresTextNamesItsExitCode)
{
    for (const OutcomeRow& row : OUTCOMES) {
        SCOPED_TRACE(row.name);
        // The stage matters for a stopped run, whose text names it: "PRZERWANO: programowanie".
        const BoardResult r = result("P", row.outcome, Stage::Programming, 1);
        const std::string text = outcomeText(r);
        // Seven characters are "BLAD ", one digit and the colon, so the last comparison holds for
        // exit codes of a single digit.
        if (row.exitCode == EXIT_OK)
            EXPECT_EQ(text.substr(0, 2), "OK");
        else if (row.exitCode == EXIT_STOPPED)
            EXPECT_EQ(text, "PRZERWANO: programowanie");
        else
            EXPECT_EQ(text.substr(0, 7), "BLAD " + std::to_string(row.exitCode) + ":");
    }
}

// The type's value is itself a name in the list, "{no_update}", and must come out as it stands,
// while the same name in the closing text is filled in. Values are therefore not searched again.
TEST(OutcomeTexts, AValueFilledInIsTextNeverAName)
{
    // A port's label is the operator's, a record's type the server's.
    EXPECT_EQ(fillIn(outcomeRow(UpdateOutcome::NotFirmware).closing,
                     {{"source", "rekord z serwera"},
                      {"type", "{no_update}"},
                      {"no_update", "serwer nie ma aktualizacji dla tego VMC"},
                      {"port", "{type}"}}),
              "vmc-update: rekord z serwera ma typ \"{no_update}\", nie oprogramowanie (FW): "
              "serwer nie ma aktualizacji dla tego VMC; VMC nie byl programowany");
    // {a} gives 1 and {b} gives "}{", whose braces must not pair with the text around them. {c}
    // has no value and the last brace no end, so both stay as written.
    EXPECT_EQ(fillIn("{a}{b} {c} {", {{"a", "1"}, {"b", "}{"}}), "1}{ {c} {");
}
