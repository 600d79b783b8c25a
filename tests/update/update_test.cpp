// The whole update run, line by line, for each way a run can end: the
// simulated board's logic on a line in memory, where the run's outcome
// depends on the bytes alone, and vmc-boardsim on a pty for what only a real
// line shows (a whole update end to end, two boards at once, a line that
// never goes quiet); nginx or a scripted server over HTTP.
#include "core/update.h"
#include "os/http.h"
#include "record/build.h"
#include "record/hex.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"
#include "support/recording_frontend.h"
#include "scripted_server.h"
#include "support/boardsim_process.h"
#include "support/memory_line.h"
#include "support/nginx_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

const std::string IDENTITY = [] {
    std::string hex;
    char pair[3];
    for (int i = 0; i < 59; ++i) {
        snprintf(pair, sizeof pair, "%02X", 0x40 + i);
        hex += pair;
    }
    return hex;
}();
// 05 and the first 58 identity bytes.
const std::string ID = "05" + IDENTITY.substr(0, 116);

// The same identity for a board on a line in memory.
std::vector<uint8_t> identityBytes()
{
    std::vector<uint8_t> bytes;
    hexToBytes(IDENTITY.data(), IDENTITY.size(), bytes);
    return bytes;
}

std::vector<uint8_t> firmware(size_t size)
{
    std::mt19937 random{unsigned(size)};
    std::vector<uint8_t> image(size);
    for (auto& b : image)
        b = uint8_t(random());
    return image;
}

std::string record(const std::vector<uint8_t>& image, const std::string& type = "FW")
{
    RecordFields fields;
    fields.type = type;
    fields.desc = "test";
    fields.ver = "2.05";
    std::string body, error;
    EXPECT_TRUE(buildRecord(fields, image, body, error)) << error;
    return body;
}

// A record whose text is laid out by hand, with its sum computed over payload.
std::string handRecord(const std::string& payload)
{
    return "TYPE:FW\r\nDESC:x\r\nVER:1\r\nSUM:" + md5(payload) +
           "\r\nSIZE:" + std::to_string(payload.size()) + "\r\nFILE:" + payload;
}

std::string hexText(const std::vector<uint8_t>& image)
{
    std::string text(2 * image.size() + 1, '\0');
    bytesToHexString(&text[0], image.data(), int(image.size()));
    text.pop_back();
    return text;
}

std::string httpReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Answers successive connections with successive replies (the last repeats),
// and keeps the requests; count() may be read while the run goes on.
class ReplySequenceServer {
public:
    explicit ReplySequenceServer(std::vector<std::string> replies)
        : replies(std::move(replies)),
          server(
              [this](ScriptedServer& s, net::Socket client) {
                  s.readRequest(client);
                  const size_t n = s.clientCount() - 1;
                  ScriptedServer::sendAll(client,
                                          this->replies[std::min(n, this->replies.size() - 1)]);
              },
              0, ScriptedServer::Clients::Every),
          port(server.port())
    {
    }
    size_t count() const { return server.clientCount(); }
    // Every request; the server takes no more clients after this.
    const std::vector<std::string>& requests()
    {
        server.close();
        return server.requests();
    }

private:
    std::vector<std::string> replies;
    ScriptedServer server;

public:
    const uint16_t port;
};

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!BoardsimProcess::available() || !NginxServer::available())
            GTEST_SKIP() << "needs the simulated board and nginx";
        startClean();
        char dir[] = "/tmp/vmc-records-XXXXXX";
        records = mkdtemp(dir);
    }

    void TearDown() override
    {
        if (!records.empty())
            std::system(("rm -rf '" + records + "'").c_str());
    }

    // A fresh update, with a fresh record, and front end for each run: on its
    // own serial port, or on the board's line in memory.
    void startClean(MemoryLine* board = nullptr)
    {
        frontend = RecordingFrontend();
        update = board ? std::make_unique<Update>(frontend, keys, *board)
                       : std::make_unique<Update>(frontend, keys);
    }

    void publish(const std::string& body, const std::string& name = "default")
    {
        std::ofstream(records + "/" + name + ".txt", std::ios::binary) << body;
    }

    UpdateOutcome run(BoardsimProcess& board, uint16_t serverPort)
    {
        updateServer.host = "127.0.0.1";
        updateServer.port = serverPort;
        return runUpdate(*update, "COM3", board.linkPath().c_str());
    }

    // The update made by startClean(&board) runs over the board's line.
    UpdateOutcome run(uint16_t serverPort, const char* portPath = "memory")
    {
        updateServer.host = "127.0.0.1";
        updateServer.port = serverPort;
        return runUpdate(*update, "COM3", portPath);
    }

    std::vector<std::string> boardOptions(std::vector<std::string> more = {})
    {
        more.insert(more.begin(), {"--identity", IDENTITY});
        return more;
    }

    std::string records;
    RecordingFrontend frontend;
    const TrustedKeys keys; // none: records need no signature
    std::unique_ptr<Update> update;
};

const Lines SUCCESS = {"Wybrano COM3",
                       "Wykrywanie VMC... OK",
                       "Pobieranie aktualizacji z serwera... OK",
                       "Kasowanie VMC... OK",
                       "Programowanie VMC... OK",
                       "Aktualizacja oprogramowania zakonczona sukcesem!"};

TEST_F(UpdateRun, WholeUpdateFromNginx)
{
    const auto image = firmware(5000);
    publish(record(image), ID); // the record of this very board
    publish(record(firmware(10), "NOFW"));
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    BoardsimProcess board(boardOptions());
    ASSERT_TRUE(board.running()) << board.error();

    EXPECT_EQ(run(board, server.port()), UpdateOutcome::Success);
    EXPECT_EQ(frontend.log.all(), SUCCESS);
    EXPECT_EQ(frontend.version, "2.05");
    EXPECT_EQ(frontend.size, "5000");
    EXPECT_EQ(std::string(update->identity.text), ID);
    EXPECT_NE(server.accessLog().find("GET /update.php?id=" + ID + " HTTP/1.1"), std::string::npos);
    const auto flash = board.readFlash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST_F(UpdateRun, OtherBytesBeforeTheDetectionAnswerAreDropped)
{
    publish(record(firmware(600)));
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    MemoryLine board({faults::noise()}, identityBytes());
    startClean(&board);

    EXPECT_EQ(run(server.port()), UpdateOutcome::Success);
    EXPECT_EQ(frontend.log.all(), SUCCESS);
    EXPECT_EQ(std::string(update->identity.text), ID);
}

// Two boards of different identities, updated at the same time in one
// process from one server: each run keeps its own port, buffers, record and
// status log, and each board gets its own image.
TEST_F(UpdateRun, TwoBoardsAtOnceEachGetTheirOwnImage)
{
    struct Board {
        std::string identity;
        std::vector<uint8_t> image;
        RecordingFrontend frontend;
        std::unique_ptr<Update> update;
        UpdateOutcome outcome = UpdateOutcome::Stopped;
    } boards[2];
    boards[0].identity = IDENTITY;
    boards[1].identity = std::string(118, 'B');
    boards[0].image = firmware(20000);
    boards[1].image = firmware(30001);
    for (Board& b : boards) {
        b.update = std::make_unique<Update>(b.frontend, keys);
        publish(record(b.image), "05" + b.identity.substr(0, 116));
    }
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    updateServer = UpdateServer{"127.0.0.1", server.port()};
    BoardsimProcess board0({"--identity", boards[0].identity, "--baud", "115200"});
    BoardsimProcess board1({"--identity", boards[1].identity, "--baud", "115200"});
    ASSERT_TRUE(board0.running()) << board0.error();
    ASSERT_TRUE(board1.running()) << board1.error();

    std::thread second([&] {
        boards[1].outcome = runUpdate(*boards[1].update, "COM4", board1.linkPath().c_str());
    });
    boards[0].outcome = runUpdate(*boards[0].update, "COM3", board0.linkPath().c_str());
    second.join();

    BoardsimProcess* sims[2] = {&board0, &board1};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("board " + std::to_string(i));
        Board& b = boards[i];
        EXPECT_EQ(b.outcome, UpdateOutcome::Success);
        EXPECT_EQ(b.frontend.log.all().back(), "Aktualizacja oprogramowania zakonczona sukcesem!");
        EXPECT_EQ(b.frontend.size, std::to_string(b.image.size()));
        EXPECT_EQ(std::string(b.update->identity.text), "05" + b.identity.substr(0, 116));
        const auto flash = sims[i]->readFlash();
        EXPECT_TRUE(flash.size() >= b.image.size() &&
                    std::equal(b.image.begin(), b.image.end(), flash.begin()));
    }
}

TEST_F(UpdateRun, RunsThatEndBeforeProgramming)
{
    publish(record(firmware(100), "BOOT-fw")); // "FW" only in lower case: not firmware
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    struct Case {
        const char* name;
        std::vector<boardsim::Fault> faults;
        UpdateOutcome outcome;
        Lines lines;
    } cases[] = {
        {"silent board",
         {faults::silent()},
         UpdateOutcome::NoBoard,
         {"Wybrano COM3", "Czekam na uruchomienie VMC...", "Brak odpowiedzi z urzadzenia",
          "Wykrywanie VMC... BLAD!"}},
        {"short identity",
         {faults::shortId()},
         UpdateOutcome::NoBoard,
         {"Wybrano COM3", "Wykrywanie VMC... OK", "Brak odpowiedzi z urzadzenia"}},
        {"not firmware",
         {},
         UpdateOutcome::NotFirmware,
         {"Wybrano COM3", "Wykrywanie VMC... OK", "Pobieranie aktualizacji z serwera... (#1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLine board(c.faults, identityBytes());
        startClean(&board);
        update->detectionTries = 5;
        EXPECT_EQ(run(server.port()), c.outcome);
        EXPECT_EQ(frontend.log.all(), c.lines);
        EXPECT_TRUE(frontend.version.empty());
        EXPECT_TRUE(board.flashAtExit().empty()); // nothing was programmed
    }

    MemoryLine board;
    startClean(&board);
    EXPECT_EQ(runUpdate(*update, "COM0", MemoryLine::MISSING), UpdateOutcome::PortNotOpened);
    EXPECT_EQ(frontend.log.all(),
              Lines({"Wybrano COM0", "Czekam na uruchomienie VMC...", "Wykrywanie VMC... BLAD!"}));
}

TEST_F(UpdateRun, BoardThatRefusesABlockEndsWithTheErrorLine)
{
    publish(record(firmware(1500)));
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    MemoryLine board({faults::nak(3)}, identityBytes());
    startClean(&board);

    EXPECT_EQ(run(server.port()), UpdateOutcome::NotAcknowledged);
    EXPECT_EQ(frontend.log.all().back(), "Aktualizacja oprogramowania zakonczona bledem!");
    for (const std::string& line : frontend.log.all())
        EXPECT_EQ(line.find("sukcesem"), std::string::npos);
}

TEST_F(UpdateRun, ImageTextThatIsNotHexadecimalNeverReachesTheBoard)
{
    // clang-format off
    std::string payload = "00112233" "4G" "5566"; // the sum matches, the text is damaged
    // clang-format on
    publish(handRecord(payload));
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    MemoryLine board({}, identityBytes());
    startClean(&board);

    EXPECT_EQ(run(server.port()), UpdateOutcome::BadImage);
    EXPECT_EQ(frontend.log.all(),
              Lines({"Wybrano COM3", "Wykrywanie VMC... OK",
                     "Pobieranie aktualizacji z serwera... OK", "Bledny obraz oprogramowania"}));
    EXPECT_EQ(frontend.size, "7");
    EXPECT_TRUE(board.flashAtExit().empty());
    EXPECT_FALSE(board.got('e'));
}

TEST_F(UpdateRun, DownloadIsRepeatedUntilTheSumMatches)
{
    const auto image = firmware(700);
    std::string good = record(image);
    std::string wrongSum = good;
    wrongSum.replace(wrongSum.find("SUM:") + 4, 32, std::string(32, '0'));
    // A SIZE out of range in a reply cut short (fewer bytes than its
    // Content-Length) is a failed attempt too; a whole one would end the run.
    std::string hugeSize = handRecord("00");
    hugeSize.replace(hugeSize.find("SIZE:2"), 6, "SIZE:300000");
    std::string cutHugeSize = httpReply(hugeSize + std::string(100, '0'));
    cutHugeSize.resize(cutHugeSize.size() - 100);
    ReplySequenceServer server({httpReply(wrongSum), cutHugeSize, httpReply(good)});
    MemoryLine board({}, identityBytes());
    startClean(&board);

    EXPECT_EQ(run(server.port), UpdateOutcome::Success);
    EXPECT_EQ(frontend.log.all(), SUCCESS);
    // Attempts 1 and 2 were replaced by attempt 3, then by the OK line.
    for (const char* attempt : {"(#1)", "(#2)", "(#3)"}) {
        bool seen = false;
        for (const std::string& op : frontend.operations)
            seen = seen ||
                   op == std::string("insert 2 Pobieranie aktualizacji z serwera... ") + attempt;
        EXPECT_TRUE(seen) << attempt;
    }
    const std::vector<std::string>& requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /update.php?id=" + ID + " HTTP/1.1");
    const auto flash = board.flashAtExit();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// Runs that a probe with hostile servers and boards found wrong, each with its
// status lines, its outcome, the size shown and what the board's flash holds.
TEST_F(UpdateRun, HostileServersAndBoards)
{
    std::string longWrongSum = record(firmware(149999));
    longWrongSum.replace(longWrongSum.find("SUM:") + 4, 32, std::string(32, '0'));
    const auto shortImage = firmware(20000);
    // One text served whole with a wrong sum, then cut by SIZE to 4000
    // characters but carrying the sum of the whole text.
    const std::string whole = hexText(firmware(3000));
    const auto recordOf = [&whole](const std::string& sum, size_t size) {
        return "TYPE:FW\r\nDESC:x\r\nVER:1\r\nSUM:" + sum + "\r\nSIZE:" + std::to_string(size) +
               "\r\nFILE:" + whole;
    };
    const auto image = firmware(1500); // e, A, three blocks (the fifth command is the last), E
    std::vector<uint8_t> lastBlockRefused(image.begin(), image.begin() + 1024);
    lastBlockRefused.resize(1500, 0xFF);
    const Lines damaged = {"Wybrano COM3", "Wykrywanie VMC... OK",
                           "Pobieranie aktualizacji z serwera... OK",
                           "Bledny obraz oprogramowania"};
    const Lines notBootLoader = {"Wybrano COM3", "Wykrywanie VMC... OK",
                                 "Brak odpowiedzi z urzadzenia", "Wykrywanie VMC... BLAD!"};

    struct Case {
        const char* name;
        std::vector<std::string> bodies; // one per request, the last repeats
        std::vector<boardsim::Fault> boardFaults;
        size_t stopAtRequest; // the run is stopped then; a run ending by itself never gets there
        UpdateOutcome outcome;
        Lines lines;
        std::string size;             // the size shown
        bool noAnswerLine;            // some "Brak odpowiedzi" line was written
        std::vector<uint8_t> flashed; // what the flash begins with; empty: never erased
    } cases[] = {
        {"a failed long record, then a good short one",
         {longWrongSum, record(shortImage)},
         {},
         3,
         UpdateOutcome::Success,
         SUCCESS,
         "20000",
         false,
         shortImage},
        {"SIZE 4000 over a longer text with that text's sum",
         {recordOf(std::string(32, '0'), whole.size()), recordOf(md5(whole), 4000)},
         {},
         3,
         UpdateOutcome::Stopped,
         {"Wybrano COM3", "Wykrywanie VMC... OK", "Pobieranie aktualizacji z serwera... (#3)"},
         "",
         false,
         {}},
        {"detection answered 60 ms late",
         {record(image)},
         {faults::slowDetect(60)},
         2,
         UpdateOutcome::Success,
         SUCCESS,
         "1500",
         false,
         image},
        {"detection answered 150 ms late: several answers still owed",
         {record(image)},
         {faults::slowDetect(150)},
         2,
         UpdateOutcome::Success,
         SUCCESS,
         "1500",
         false,
         image},
        // A boot loader says nothing after its identity: this is no boot loader.
        {"two CRs after the identity",
         {record(image)},
         {faults::afterId({0x0D, 0x0D}), faults::nak(5)},
         2,
         UpdateOutcome::NotBootLoader,
         notBootLoader,
         "",
         true,
         {}},
        {"STX-framed traffic instead of a boot loader",
         {record(image)},
         {faults::traffic(10)},
         2,
         UpdateOutcome::NotBootLoader,
         notBootLoader,
         "",
         true,
         {}},
        {"SIZE 1", {handRecord("A")}, {}, 2, UpdateOutcome::BadImage, damaged, "0", false, {}},
        {"SIZE 0", {handRecord("")}, {}, 2, UpdateOutcome::BadImage, damaged, "0", false, {}},
        {"odd SIZE",
         {handRecord("0011223")},
         {},
         2,
         UpdateOutcome::BadImage,
         damaged,
         "3",
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> replies;
        for (const std::string& body : c.bodies)
            replies.push_back(httpReply(body));
        ReplySequenceServer server(replies);
        MemoryLine board(c.boardFaults, identityBytes());
        startClean(&board);

        std::atomic<bool> ended{false};
        std::thread stopper([&] {
            while (!ended && server.count() < c.stopAtRequest)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!ended)
                update->requestStop();
        });
        EXPECT_EQ(run(server.port), c.outcome);
        ended = true;
        stopper.join();

        EXPECT_EQ(frontend.log.all(), c.lines);
        EXPECT_EQ(frontend.size, c.size);
        bool noAnswer = false;
        for (const std::string& op : frontend.operations)
            noAnswer = noAnswer || op.find("Brak odpowiedzi") != std::string::npos;
        EXPECT_EQ(noAnswer, c.noAnswerLine);
        const auto flash = board.flashAtExit();
        if (c.flashed.empty()) {
            EXPECT_TRUE(flash.empty());
            EXPECT_TRUE(board.onlyDetection());
        } else {
            EXPECT_TRUE(flash.size() >= c.flashed.size() &&
                        std::equal(c.flashed.begin(), c.flashed.end(), flash.begin()));
        }
    }
}

// Failed downloads are paced: attempts start 1 s, 2 s, 4 s, 8 s, then 10 s
// apart. What an attempt took counts, so a failed look-up, which the HTTP
// client pauses after by itself, is not paused twice. A stop ends any wait.
TEST_F(UpdateRun, FailedDownloadsArePacedAndAStopEndsTheWait)
{
    ReplySequenceServer closing({""}); // reads the request and closes at once
    struct Case {
        const char* name;
        UpdateServer server;
        uint32_t lookupPauseMs;
        int windowMs;
        int leastAttempts, mostAttempts;
    } cases[] = {
        {"a server that closes at once", {"127.0.0.1", closing.port}, 10000, 10000, 3, 6},
        // Attempts at 0, 3 and 6 s; pausing the look-up's 3 s and then the
        // run's own 1 s and 2 s would give only two.
        {"a failed look-up with a pause of 3 s",
         {"no-such-update-server.invalid", 80},
         3000,
         7500,
         3,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLine board({}, identityBytes());
        startClean(&board);
        updateServer = c.server;
        update->httpLimits.lookupPauseMs = c.lookupPauseMs;

        UpdateOutcome outcome = UpdateOutcome::Success;
        std::thread runner([&] { outcome = runUpdate(*update, "COM3", "memory"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(c.windowMs));
        update->requestStop();
        const auto stopped = std::chrono::steady_clock::now();
        runner.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));

        EXPECT_EQ(outcome, UpdateOutcome::Stopped);
        int attempts = 0;
        for (const std::string& op : frontend.operations)
            attempts += op.rfind("insert", 0) == 0 && op.find("serwera... (#") != std::string::npos;
        EXPECT_GE(attempts, c.leastAttempts);
        EXPECT_LE(attempts, c.mostAttempts);
        EXPECT_TRUE(board.flashAtExit().empty());
    }
}

// While --max-time runs out between attempts, each wait tells why the last
// attempt failed, read from the reply this attempt stored and no further:
// a status line cut short over an older, longer reply is no status.
TEST_F(UpdateRun, TheWaitForTheServerTellsWhyTheLastAttemptFailed)
{
    struct Case {
        const char* name;
        std::vector<std::string> replies; // one an attempt
        DownloadFailure failure;
        int httpStatus; // 0 but with ErrorStatus
    } cases[] = {
        {"an error status",
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
         DownloadFailure::ErrorStatus,
         404},
        {"a status line and nothing more", {"HTTP/1.1 503"}, DownloadFailure::ErrorStatus, 503},
        {"a connection closed at once", {""}, DownloadFailure::NoReply, 0},
        {"200 and no record",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         DownloadFailure::SumMismatch,
         0},
        {"a status that is no number",
         {"HTTP/1.1 4x4 Odd\r\n\r\n"},
         DownloadFailure::SumMismatch,
         0},
        {"a status cut short over an older reply's",
         {"HTTP/1.1 503 Busy\r\n\r\n", "HTTP/1.1 40"},
         DownloadFailure::SumMismatch,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySequenceServer server(c.replies);
        MemoryLine board({}, identityBytes());
        startClean(&board);
        updateServer = {"127.0.0.1", server.port};
        // Attempts at 0, 1 s...: one for each reply, the pause after the last
        // cut short by --max-time.
        const int attempts = int(c.replies.size());
        RunOptions options;
        options.maxSeconds = uint32_t(attempts);

        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(runUpdate(*update, "COM3", "memory", options), UpdateOutcome::DownloadTimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(attempts + 1));
        std::vector<Waiting> waits;
        for (const Waiting& wait : frontend.waits)
            if (wait.what == Waiting::For::Server)
                waits.push_back(wait);
        ASSERT_FALSE(waits.empty());
        const Waiting& last = waits.back();
        EXPECT_EQ(last.attempts, attempts);
        EXPECT_EQ(int(last.lastFailure), int(c.failure));
        EXPECT_EQ(last.httpStatus, c.httpStatus);
        EXPECT_EQ(last.leftMs, 0u);
        EXPECT_GE(last.waitedMs, uint32_t(attempts) * 1000 - 100);
        EXPECT_TRUE(board.flashAtExit().empty());
    }
}

// A board on a pty of the test's own that answers the first detection byte
// with 02 and an identity, and from then on never stops sending 0x55.
class BabblingBoard {
public:
    BabblingBoard()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = ptsname(master);
        // Raw from the start, so that nothing sent is echoed back as if the
        // host had sent it, before the host opens the line or after it closes it.
        const int slave = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        if (slave >= 0 && tcgetattr(slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
        }
        if (slave >= 0)
            close(slave);
        thread = std::thread([this] { serve(); });
    }
    ~BabblingBoard()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        close(master);
    }
    // Every byte the host sent, read once the run has ended.
    std::string received()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        return input;
    }
    std::string path;

private:
    void serve()
    {
        bool identified = false;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            unsigned char in[64];
            ssize_t n = read(master, in, sizeof in);
            if (n > 0)
                input.append(reinterpret_cast<const char*>(in), size_t(n));
            if (!identified && n > 0 && memchr(in, 'd', size_t(n))) {
                std::string answer = "\x02" + std::string(59, '\x40');
                identified = write(master, answer.data(), answer.size()) > 0;
            } else if (identified) {
                const unsigned char babble = 0x55;
                (void)!write(master, &babble, 1);
            }
        }
    }
    int master = -1;
    std::atomic<bool> done{false};
    std::string input;
    std::thread thread;
};

// A device that never stops sending after what looked like an identity is
// no boot loader: the run ends before the erase, with the lines of a board
// that does not answer, and the device gets nothing but 'd'.
TEST_F(UpdateRun, ABoardThatNeverStopsSendingCannotHoldTheRun)
{
    ReplySequenceServer server({httpReply(record(firmware(600)))});
    BabblingBoard board;
    ASSERT_FALSE(board.path.empty());
    updateServer = UpdateServer{"127.0.0.1", server.port};

    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        update->requestStop(); // a run still waiting after 10 s is held
    });
    const auto start = std::chrono::steady_clock::now();
    const UpdateOutcome outcome = runUpdate(*update, "COM3", board.path.c_str());
    const auto took = std::chrono::steady_clock::now() - start;
    ended = true;
    watchdog.join();

    EXPECT_EQ(outcome, UpdateOutcome::NotBootLoader);
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(frontend.log.all(),
              Lines({"Wybrano COM3", "Wykrywanie VMC... OK", "Brak odpowiedzi z urzadzenia",
                     "Wykrywanie VMC... BLAD!"}));
    EXPECT_EQ(server.count(), 0u);
    const std::string received = board.received();
    EXPECT_TRUE(!received.empty() && received.find_first_not_of('d') == std::string::npos)
        << received;
}

} // namespace

// The report a run sends a server that asks for one: its request as the
// server gets it, for each way a run ends; nothing to a server that does not
// ask, or names a location it may not; and a report location that fails
// changes nothing the run told, and holds it no more than 5 s.
class ReportRun : public UpdateRun {
protected:
    // A record reply that asks for reports at `path` (none: asks for none).
    static std::string askingReply(const std::string& body, const char* path)
    {
        std::string reply = httpReply(body);
        if (path)
            reply.insert(reply.find("\r\n") + 2, std::string("x-vmc-report: ") + path + "\r\n");
        return reply;
    }

    // The request line a run with this record and outcome reports, up to
    // its seconds, which vary.
    static std::string reportStart(const std::string& body, const char* outcome, const char* ver)
    {
        return "GET /report?id=" + ID + "&md5=" + md5(body) + "&outcome=" + outcome +
               "&stage=done&ver=" + ver + "&seconds=";
    }

    static std::string requestLine(const std::string& request)
    {
        return request.substr(0, request.find("\r\n"));
    }
};

TEST_F(ReportRun, TheServerThatAsksGetsOneReportOfHowTheRunEnded)
{
    const std::string plain = record(firmware(1500));
    // A VER of any bytes goes percent-encoded: none may end the field or the line.
    std::string oddVersion = plain;
    oddVersion.replace(oddVersion.find("VER:2.05"), 8, "VER:v 1&a=b%");
    struct Case {
        const char* name;
        const std::string& body;
        std::vector<boardsim::Fault> faults;
        bool report; // RunOptions::report (--no-report)
        UpdateOutcome outcome;
        const char* reported; // the outcome's name in the report; null: no report
        const char* ver;      // as the report spells it
    } cases[] = {
        {"programmed", plain, {}, true, UpdateOutcome::Success, "success", "2.05"},
        {"a block refused",
         plain,
         {faults::nak(3)},
         true,
         UpdateOutcome::NotAcknowledged,
         "not_acknowledged",
         "2.05"},
        {"--no-report", plain, {}, false, UpdateOutcome::Success, nullptr, ""},
        {"a version of any bytes",
         oddVersion,
         {},
         true,
         UpdateOutcome::Success,
         "success",
         "v%201%26a%3Db%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySequenceServer server({askingReply(c.body, "/report"),
                                    "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"});
        MemoryLine board(c.faults, identityBytes());
        startClean(&board);
        updateServer = UpdateServer{"127.0.0.1", server.port};
        RunOptions options;
        options.report = c.report;
        EXPECT_EQ(runUpdate(*update, "COM3", "memory", options), c.outcome);
        EXPECT_EQ(frontend.log.all().back(),
                  c.outcome == UpdateOutcome::Success
                      ? SUCCESS.back()
                      : "Aktualizacja oprogramowania zakonczona bledem!");
        const std::vector<std::string>& requests = server.requests();
        if (!c.reported) {
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(update->reported, ReportSent::NotAsked);
            continue;
        }
        ASSERT_EQ(requests.size(), 2u);
        const std::string line = requestLine(requests[1]);
        const std::string start = reportStart(c.body, c.reported, c.ver);
        EXPECT_EQ(line.substr(0, start.size()), start) << line;
        // The seconds the run took, as the audit log gives them, then the
        // rest of the request as a record request has it.
        const size_t end = line.find(' ', start.size());
        EXPECT_NEAR(std::stod(line.substr(start.size(), end - start.size())), update->runSeconds,
                    0.001)
            << line;
        EXPECT_EQ(line.substr(end), " HTTP/1.1");
        EXPECT_EQ(requests[1].substr(line.size()),
                  requests[0].substr(requestLine(requests[0]).size()));
        EXPECT_EQ(update->reported, ReportSent::Taken);
    }
}

TEST_F(ReportRun, AServerThatDoesNotAskOrNamesABadLocationGetsNoReport)
{
    const std::string body = record(firmware(600));
    const std::string tooLong = "/" + std::string(999, 'a');
    struct Case {
        const char* name;
        const char* path; // the header's value; null: no header
    } cases[] = {
        {"no header", nullptr},
        {"an absolute URL", "http://elsewhere.example/report"},
        {"a way up", "/report/../etc"},
        {"a relative path", "report"},
        {"a control character", "/rep\x1bort"},
        {"a space and a second field", "/report HTTP/1.1\r\nX: y"},
        {"1,000 characters", tooLong.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySequenceServer server({askingReply(body, c.path)});
        MemoryLine board({}, identityBytes());
        startClean(&board);
        EXPECT_EQ(run(server.port), UpdateOutcome::Success);
        const std::vector<std::string>& requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // Byte for byte the request a board has always sent.
        EXPECT_EQ(requests[0], "GET /update.php?id=" + ID +
                                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                                   "\r\nUser-Agent: Quillon firmware updater\r\nConnection: "
                                   "close\r\n\r\n");
        EXPECT_EQ(update->reported, ReportSent::NotAsked);
    }
}

TEST_F(ReportRun, AFailingReportLocationChangesNothingAndEndsWithinFiveSeconds)
{
    const std::string body = record(firmware(600));
    enum class Fault { Hangs, Answers500, Resets, StoppedWhileItWaits };
    struct Case {
        const char* name;
        Fault fault;
        double leastSeconds, mostSeconds; // the report's time; the most with a wide margin
    } cases[] = {
        {"hangs", Fault::Hangs, 4.5, 7.0},
        {"answers 500", Fault::Answers500, 0, 7.0},
        {"resets", Fault::Resets, 0, 7.0},
        {"Ctrl-C while it waits", Fault::StoppedWhileItWaits, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> over{false}, endedFirst{false};
        ScriptedServer server(
            [&](ScriptedServer& s, net::Socket client) {
                s.readRequest(client);
                if (s.clientCount() == 1) {
                    ScriptedServer::sendAll(client, askingReply(body, "/report"));
                    return;
                }
                // The report comes once the front end has heard the run's end.
                endedFirst = frontend.ended.has_value();
                if (c.fault == Fault::Answers500) {
                    ScriptedServer::sendAll(client,
                                            "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n");
                    return;
                }
                if (c.fault == Fault::Resets) {
                    ScriptedServer::resetOnClose(client);
                    return;
                }
                if (c.fault == Fault::StoppedWhileItWaits)
                    update->requestStop();
                while (!over)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            },
            0, ScriptedServer::Clients::Every);
        MemoryLine board({}, identityBytes());
        startClean(&board);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(server.port()), UpdateOutcome::Success);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() -
            update->runSeconds;
        over = true;
        server.close();
        EXPECT_EQ(server.clientCount(), 2u);
        EXPECT_TRUE(endedFirst);
        EXPECT_EQ(frontend.log.all(), SUCCESS);
        EXPECT_EQ(frontend.diagnostics, ""); // the report's failure tells the operator nothing
        EXPECT_EQ(update->reported, ReportSent::Failed);
        EXPECT_GE(seconds, c.leastSeconds);
        EXPECT_LT(seconds, c.mostSeconds);
    }
}
