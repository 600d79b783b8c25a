// The HTTP client against the update server itself (nginx with server/):
// the reply is stored whole and raw, and the server's reply suits a client
// that reads until the connection closes.
#include "http_fixture.h"
#include "support/nginx_server.h"

#include <filesystem>
#include <fstream>

namespace {

// An id has 118 characters, here 100 + 18; the cases below drop or add a single one.
const std::string BOARD_ID = std::string(100, 'A') + "0123456789ABCDEF01";
// Well formed but without a file in the records folder, so default.txt answers it.
const std::string OTHER_ID = std::string(118, 'B');
const std::string BOARD_RECORD = "TYPE:FW\r\nDESC:test board\r\nVER:1.2\r\n"
                                 "SUM:0123456789abcdef0123456789abcdef\r\nSIZE:4\r\nFILE:C0DE";
const std::string DEFAULT_RECORD = "TYPE:NONE\r\nSIZE:0\r\nFILE:";

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    // Binary mode keeps each CRLF as given, and the temporary stream closes with the statement, so
    // the file is complete before the server starts.
    std::ofstream(path, std::ios::binary) << bytes;
}

class NginxHttpTest : public HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        // A skip leaves SetUp here, yet TearDown still runs, with no server and an empty records
        // path.
        if (!NginxServer::available())
            GTEST_SKIP() << "the update server runs only in the Linux tests";
        records = std::filesystem::temp_directory_path() /
                  ("vmc-records-" + std::to_string(freeLocalPort()));
        std::filesystem::create_directories(records);
        writeFile(records / (BOARD_ID + ".txt"), BOARD_RECORD);
        writeFile(records / "default.txt", DEFAULT_RECORD);
        server = std::make_unique<NginxServer>(records.string());
        ASSERT_TRUE(server->running()) << server->error();
        pointAt(server->port());
        // A server that kept the connection open would end the call with 2.
        limits.idleMs = 3000;
    }
    void TearDown() override
    {
        // The server goes before the folder whose path it was given.
        server.reset();
        if (!records.empty())
            std::filesystem::remove_all(records);
        HttpTest::TearDown();
    }

    std::filesystem::path records;
    std::unique_ptr<NginxServer> server;
};

} // namespace

TEST_F(NginxHttpTest, StoresTheWholeReplyWithTheBoardsRecord)
{
    std::vector<unsigned char> buffer(256000, 0);
    const std::string path = "update.php?id=" + BOARD_ID;

    Outcome got = fetch(buffer, path.c_str());
    // The string stops at the first zero byte, so the buffer's zero fill ends it, as long as the
    // reply is shorter than the buffer.
    std::string reply(reinterpret_cast<const char*>(buffer.data()));

    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.printed, "");
    size_t headEnd = reply.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << reply;
    // The + 2 keeps the last header's CRLF, so searches for a whole header line can match that one
    // too.
    std::string head = reply.substr(0, headEnd + 2);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_EQ(reply.substr(headEnd + 4), BOARD_RECORD);
    // The record has 90 bytes and no closing CRLF, so this looks for "Content-Length: 90".
    EXPECT_NE(head.find("Content-Length: " + std::to_string(BOARD_RECORD.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/plain\r\n"), std::string::npos);
    // Chunk sizes would end up among the record's bytes, since nothing strips them from a raw
    // reply.
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos);
    // No header may pass for a record field.
    for (const char* name : {"TYPE:", "DESC:", "VER:", "SUM:", "SIZE:", "FILE:"})
        EXPECT_EQ(head.find(name), std::string::npos) << name;

    std::string log = server->accessLog();
    EXPECT_NE(log.find("\"GET /" + path + " HTTP/1.1\" 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("\"Quillon firmware updater\""), std::string::npos) << log;
}

TEST_F(NginxHttpTest, AnswersEveryIdWithoutReachingOtherFiles)
{
    struct Case {
        std::string id;
        const char* status;
        std::string body; // empty: anything but a record
    };
    // Wrong case, 117 characters, 119 characters and a path prefix are each refused. "default"
    // names a file that exists, so its 400 shows that the id cannot pick that file directly.
    const Case cases[] = {
        {OTHER_ID, "HTTP/1.1 200 OK\r\n", DEFAULT_RECORD},
        {std::string(118, 'b'), "HTTP/1.1 400 ", ""},
        {BOARD_ID.substr(1), "HTTP/1.1 400 ", ""},
        {BOARD_ID + "0", "HTTP/1.1 400 ", ""},
        {"../" + BOARD_ID, "HTTP/1.1 400 ", ""},
        {"default", "HTTP/1.1 400 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<unsigned char> buffer(10000, 0);
        Outcome got = fetch(buffer, ("update.php?id=" + c.id).c_str());
        std::string reply(reinterpret_cast<const char*>(buffer.data()));
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply;
        size_t headEnd = reply.find("\r\n\r\n");
        // Without this stop, npos + 4 would wrap round to 3 and pass most of the head off as the
        // body.
        ASSERT_NE(headEnd, std::string::npos);
        std::string body = reply.substr(headEnd + 4);
        if (!c.body.empty()) {
            EXPECT_EQ(body, c.body);
        } else {
            // Both records open with TYPE:, so its absence shows that neither was sent.
            EXPECT_EQ(body.find("TYPE:"), std::string::npos) << body;
        }
    }
}
