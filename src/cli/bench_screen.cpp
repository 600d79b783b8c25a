#include "cli/bench_screen.h"

#include "cli/console.h"

#include <atomic>

namespace {

// How often the writer redraws the rows when nothing else wakes it.
const auto REDRAW = std::chrono::milliseconds(100);

} // namespace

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

BenchScreen::BenchScreen(const std::vector<std::string>& ports, FILE* human, FILE* events)
    : screen(ports), stageQueued(ports.size(), Stage::Idle), lastQueued(ports.size(), 0)
{
    for (size_t i = 0; i < ports.size(); i++)
        frontEnds.push_back(std::make_unique<BoardFrontEnd>(*this, i));
    if (events)
        screen.add(jsonRenderer(screen.boards(), events));
    // Rows that do not fit on the screen cannot be redrawn in place.
    if (human && isTerminal(human) && int(ports.size()) < terminalHeight(human)) {
        const bool onScreen = human == stderr || isTerminal(stderr);
        screen.add(rowsRenderer(screen.boards(), human, stderr, onScreen,
                                [human] { return terminalWidth(human); }));
    } else {
        screen.add(plainRenderer(screen.boards(), human, stderr));
    }
    writer = std::thread([this] { writerLoop(); });
}

// Unless the writer is done already, a Finish without a summary ends its loop. It is put in the
// queue directly because push() would take the same lock again. The lock is released before the
// join, as the writer needs it to finish; the join lasts as long as any output that is blocked.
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
        for (const ScreenEvent& e : batch)
            finishing = !screen.apply(e) || finishing;
        batch.clear();
        screen.batchWritten(finishing);
    }
    std::lock_guard<std::mutex> held(lock);
    done = true;
    allWritten.notify_all();
}

// Waits without limit until giveUp() first returns true, which fixes the deadline once; later
// answers do not move it. The loop wakes at least every 50 ms to ask again. giveUp() is called
// with the lock held, so it must not queue events.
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
    // A copy, so the writer never reads the caller's own result while another thread may change
    // it.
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

void BenchScreen::finish(RunSummary summary)
{
    ScreenEvent e;
    e.kind = ScreenEvent::Kind::Finish;
    e.summary = std::make_shared<const RunSummary>(std::move(summary));
    push(std::move(e));
}
