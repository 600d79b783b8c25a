// The whole update run, line by line, for each way a run can end: the
// simulated board on a pty, nginx or a scripted server over HTTP.
#include "core/md5.h"
#include "core/record.h"
#include "core/update.h"
#include "mkrecord.h"
#include "os/http.h"
#include "recording_frontend.h"
#include "support/boardsim_process.h"
#include "support/nginx_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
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
    return "TYPE:FW\r\nDESC:x\r\nVER:1\r\nSUM:" + md5(payload) + "\r\nSIZE:" + std::to_string(payload.size()) +
           "\r\nFILE:" + payload;
}

std::string httpReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Answers successive connections with successive replies (the last repeats),
// and keeps the request lines.
class ReplySequenceServer {
public:
    explicit ReplySequenceServer(std::vector<std::string> replies) : replies(std::move(replies))
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 8);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~ReplySequenceServer()
    {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
    }
    uint16_t port = 0;
    std::vector<std::string> requests;

private:
    void serve()
    {
        for (size_t n = 0;; ++n) {
            int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char chunk[512];
            ssize_t k;
            while (request.find("\r\n\r\n") == std::string::npos && (k = recv(client, chunk, sizeof chunk, 0)) > 0)
                request.append(chunk, size_t(k));
            requests.push_back(request);
            const std::string& reply = replies[std::min(n, replies.size() - 1)];
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    std::vector<std::string> replies;
    int listener;
    std::thread thread;
};

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!BoardsimProcess::available() || !NginxServer::available())
            GTEST_SKIP() << "needs the simulated board and nginx";
        frontend.reset();
        // The record buffers live as long as the program: start each run clean.
        memset(http_stream, 0, sizeof http_stream);
        memset(obraz, 0, sizeof obraz);
        memset(typ, 0, sizeof typ);
        memset(wersja, 0, sizeof wersja);
        memset(info, 0, sizeof info);
        detectionTries = 10000;
        char dir[] = "/tmp/vmc-records-XXXXXX";
        records = mkdtemp(dir);
    }

    void TearDown() override
    {
        if (!records.empty())
            std::system(("rm -rf '" + records + "'").c_str());
    }

    void publish(const std::string& body, const std::string& name = "default")
    {
        std::ofstream(records + "/" + name + ".txt", std::ios::binary) << body;
    }

    UpdateOutcome run(BoardsimProcess& board, uint16_t serverPort)
    {
        updateServer.host = "127.0.0.1";
        updateServer.port = serverPort;
        return runUpdate("COM3", board.linkPath().c_str());
    }

    std::vector<std::string> boardOptions(std::vector<std::string> more = {})
    {
        more.insert(more.begin(), {"--identity", IDENTITY});
        return more;
    }

    std::string records;
};

const Lines SUCCESS = {"Wybrano COM3", "Wykrywanie VMC... OK", "Pobieranie aktualizacji z serwera... OK",
                       "Kasowanie VMC... OK", "Programowanie VMC... OK",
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
    EXPECT_EQ(std::string(id), ID);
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
    BoardsimProcess board(boardOptions({"--fault", "noise"}));
    ASSERT_TRUE(board.running()) << board.error();

    EXPECT_EQ(run(board, server.port()), UpdateOutcome::Success);
    EXPECT_EQ(frontend.log.all(), SUCCESS);
    EXPECT_EQ(std::string(id), ID);
}

TEST_F(UpdateRun, RunsThatEndBeforeProgramming)
{
    publish(record(firmware(100), "BOOT-fw")); // "FW" only in lower case: not firmware
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    struct Case {
        const char* name;
        std::vector<std::string> boardOptions;
        UpdateOutcome outcome;
        Lines lines;
    } cases[] = {
        {"silent board", {"--fault", "silent"}, UpdateOutcome::NoBoard,
         {"Wybrano COM3", "Czekam na uruchomienie VMC...", "Brak odpowiedzi z urzadzenia", "Wykrywanie VMC... BLAD!"}},
        {"short identity", {"--fault", "short-id"}, UpdateOutcome::NoBoard,
         {"Wybrano COM3", "Wykrywanie VMC... OK", "Brak odpowiedzi z urzadzenia"}},
        {"not firmware", {}, UpdateOutcome::NotFirmware,
         {"Wybrano COM3", "Wykrywanie VMC... OK", "Pobieranie aktualizacji z serwera... (#1)"}},
    };
    detectionTries = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frontend.reset();
        BoardsimProcess board(boardOptions(c.boardOptions));
        ASSERT_TRUE(board.running()) << board.error();
        EXPECT_EQ(run(board, server.port()), c.outcome);
        EXPECT_EQ(frontend.log.all(), c.lines);
        EXPECT_TRUE(frontend.version.empty());
        EXPECT_TRUE(board.readFlash().empty()); // nothing was programmed
    }

    frontend.reset();
    EXPECT_EQ(runUpdate("COM0", "/nonexistent/COM0"), UpdateOutcome::PortNotOpened);
    EXPECT_EQ(frontend.log.all(), Lines({"Wybrano COM0", "Czekam na uruchomienie VMC...", "Wykrywanie VMC... BLAD!"}));
}

TEST_F(UpdateRun, BoardThatRefusesABlockEndsWithTheErrorLine)
{
    publish(record(firmware(1500)));
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    BoardsimProcess board(boardOptions({"--fault", "nak=3"}));
    ASSERT_TRUE(board.running()) << board.error();

    EXPECT_EQ(run(board, server.port()), UpdateOutcome::NotAcknowledged);
    EXPECT_EQ(frontend.log.all().back(), "Aktualizacja oprogramowania zakonczona bledem!");
    for (const std::string& line : frontend.log.all())
        EXPECT_EQ(line.find("sukcesem"), std::string::npos);
}

TEST_F(UpdateRun, ImageTextThatIsNotHexadecimalNeverReachesTheBoard)
{
    std::string payload = "00112233" "4G" "5566"; // the sum matches, the text is damaged
    publish(handRecord(payload));
    NginxServer server(records);
    ASSERT_TRUE(server.running()) << server.error();
    BoardsimProcess board(boardOptions({"-v"}));
    ASSERT_TRUE(board.running()) << board.error();

    EXPECT_EQ(run(board, server.port()), UpdateOutcome::BadImage);
    EXPECT_EQ(frontend.log.all(), Lines({"Wybrano COM3", "Wykrywanie VMC... OK",
                                         "Pobieranie aktualizacji z serwera... OK", "Bledny obraz oprogramowania"}));
    EXPECT_EQ(frontend.size, "7");
    EXPECT_TRUE(board.readFlash().empty());
    board.stop();
    EXPECT_EQ(board.log().find("erase"), std::string::npos) << board.log();
}

TEST_F(UpdateRun, DownloadIsRepeatedUntilTheSumMatches)
{
    const auto image = firmware(700);
    std::string good = record(image);
    std::string wrongSum = good;
    wrongSum.replace(wrongSum.find("SUM:") + 4, 32, std::string(32, '0'));
    std::string hugeSize = handRecord("00");
    hugeSize.replace(hugeSize.find("SIZE:2"), 6, "SIZE:300000");
    ReplySequenceServer server({httpReply(wrongSum), httpReply(hugeSize), httpReply(good)});
    BoardsimProcess board(boardOptions());
    ASSERT_TRUE(board.running()) << board.error();

    EXPECT_EQ(run(board, server.port), UpdateOutcome::Success);
    EXPECT_EQ(frontend.log.all(), SUCCESS);
    // Attempts 1 and 2 were replaced by attempt 3, then by the OK line.
    for (const char* attempt : {"(#1)", "(#2)", "(#3)"}) {
        bool seen = false;
        for (const std::string& op : frontend.operations)
            seen = seen || op == std::string("insert 2 Pobieranie aktualizacji z serwera... ") + attempt;
        EXPECT_TRUE(seen) << attempt;
    }
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.requests[0].substr(0, server.requests[0].find("\r\n")),
              "GET /update.php?id=" + ID + " HTTP/1.1");
    const auto flash = board.readFlash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

} // namespace
