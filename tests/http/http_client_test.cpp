// The HTTP client against scripted servers on 127.0.0.1: the request on the
// wire, how the reply is stored, and every way a server can misbehave.
#include "http_fixture.h"
#include "scripted_server.h"
#include "support/nginx_server.h"
#include "support/wine_differences.h"

#include <algorithm>
#include <thread>

namespace {

#ifdef _WIN32
// The client prints the system's own socket error number, and Winsock numbers differ from errno,
// so the expected lines are built from these constants.
constexpr int REFUSED_CODE = WSAECONNREFUSED;
constexpr int RESET_CODE = WSAECONNRESET;
#else
constexpr int REFUSED_CODE = ECONNREFUSED;
constexpr int RESET_CODE = ECONNRESET;
#endif

// Fills buffers before a call, so that a byte the client wrote shows up. 0xEE lies outside ASCII,
// so neither a scripted reply nor pattern() can produce it.
constexpr unsigned char UNTOUCHED = 0xEE;
const char* const RECORD_PATH = "update.php?id=0123456789ABCDEF";

void sleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Bytes that show a gap or a shift at once.
std::string pattern(size_t size)
{
    // Stepping by 7 modulo 90 visits all 90 characters from '!' to 'z' before repeating, and i /
    // 251 moves the sequence on by one every 251 bytes, so that later stretches differ too. Byte 0
    // is '!', byte 1 is '(', byte 90 is '!' again, and byte 251 is 'Q' where the plain step would
    // give 'P'. There is no CR or LF among them, so a pattern never looks like a finished header.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char('!' + (i * 7 + i / 251) % 90);
    return bytes;
}

std::string requestFor(const std::string& host)
{
    // Compared byte for byte with what the server received, so the order of the header lines
    // counts as well. RECORD_PATH has no leading slash; it is added here.
    return std::string("GET /") + RECORD_PATH + " HTTP/1.1\r\n" + "Host: " + host + "\r\n" +
           "User-Agent: Quillon firmware updater\r\n" + "Connection: close\r\n" + "\r\n";
}

// A server that reads the request, sends `reply` and closes.
ScriptedServer::Script replying(const std::string& reply)
{
    // The reply is captured by value because the script can outlive the argument, as it does when
    // a test passes a string literal.
    return [reply](ScriptedServer& server, net::Socket client) {
        // The request is read even though the reply does not depend on it: closing a socket with
        // unread input can send a reset, which could cost the client the reply.
        server.readRequest(client);
        ScriptedServer::sendAll(client, reply);
    };
}

} // namespace

TEST_F(HttpTest, SendsTheRequestAndStoresTheReplyAsReceived)
{
    const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!";
    ScriptedServer server(replying(reply));
    ASSERT_TRUE(server.listening());
    pointAt(server.port());
    // The reply is 50 bytes long, so 150 of these 200 must still be UNTOUCHED at the end.
    std::vector<unsigned char> buffer(200, UNTOUCHED);

    Outcome got = fetch(buffer, RECORD_PATH);
    // request() refers to a plain string that the script fills in, so it is read after the script
    // has ended.
    server.join();

    // A 404 still gives 0: the status line is stored with the rest, and judging it is left to the
    // caller.
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.printed, "");
    EXPECT_EQ(server.request(), requestFor("127.0.0.1:" + std::to_string(server.port())));
    EXPECT_EQ(text(buffer, 0, reply.size()), reply);
    // No terminator and no clearing: the bytes behind the reply keep what they held.
    EXPECT_EQ(std::count(buffer.begin() + long(reply.size()), buffer.end(), UNTOUCHED),
              long(buffer.size() - reply.size()));
}

TEST_F(HttpTest, HostLineHasNoPortForPortEighty)
{
    // The Host line leaves the port out for 80 alone, so this test needs the real port 80. Binding
    // it can take privileges or fail because another server holds it, hence the skip instead of a
    // failure.
    ScriptedServer server(replying("HTTP/1.1 200 OK\r\n\r\n"), 80);
    if (!server.listening())
        GTEST_SKIP() << "port 80 is not free to this user";
    pointAt(80);
    std::vector<unsigned char> buffer(100, 0);

    EXPECT_EQ(fetch(buffer, RECORD_PATH).result, 0);
    server.join();
    EXPECT_EQ(server.request(), requestFor("127.0.0.1"));
}

TEST_F(HttpTest, ServerClosingAtOnceLeavesTheBufferUntouched)
{
    ScriptedServer server(replying(""));
    ASSERT_TRUE(server.listening());
    pointAt(server.port());
    std::vector<unsigned char> buffer(100, UNTOUCHED);

    Outcome got = fetch(buffer, RECORD_PATH);

    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.printed, "");
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), UNTOUCHED), long(buffer.size()));
    EXPECT_EQ(got.failure, HttpFailure::None); // the reply was read to its end: an empty one
}

TEST_F(HttpTest, ReplyInManySmallPiecesIsStoredWithoutGaps)
{
    const std::string reply = pattern(40000);
    // Capturing by reference works because reply is declared before the server: it is destroyed
    // after it, and the server's destructor waits for the script.
    ScriptedServer server([&reply](ScriptedServer& s, net::Socket client) {
        s.readRequest(client);
        size_t sent = 0;
        for (size_t piece = 0; sent < reply.size(); ++piece) {
            // Sizes run from 1 to 97 in a scattered order: 1, 14, 27 and so on up to 92, then 8.
            // The minimum trims the last piece to what is left of the reply.
            size_t size = std::min(reply.size() - sent, 1 + piece * 13 % 97);
            if (!ScriptedServer::sendAll(client, reply.substr(sent, size)))
                return;
            sent += size;
            // Without pauses the system could join the pieces into a few large ones, and the
            // client would hardly have to append.
            if (piece % 40 == 0)
                sleepFor(2); // let the client read what is there
        }
    });
    ASSERT_TRUE(server.listening());
    pointAt(server.port());
    std::vector<unsigned char> buffer(50000, UNTOUCHED);

    Outcome got = fetch(buffer, RECORD_PATH);

    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(text(buffer, 0, reply.size()), reply);
    EXPECT_EQ(buffer[reply.size()], UNTOUCHED);
}

// On Windows a reset fails recv with WSAECONNRESET, and the client says so.
TEST_F(HttpTest, ResetMidReplyKeepsThePartAndSaysSo)
{
    const std::string part = pattern(5000);
    ScriptedServer server([&part](ScriptedServer& s, net::Socket client) {
        s.readRequest(client);
        ScriptedServer::sendAll(client, part);
        // A reset can make the receiving system drop bytes not yet read, so without this pause the
        // stored length could vary between runs.
        sleepFor(300); // the client has the part before the reset arrives
        ScriptedServer::resetOnClose(client);
    });
    ASSERT_TRUE(server.listening());
    pointAt(server.port());
    std::vector<unsigned char> buffer(10000, UNTOUCHED);

    Outcome got = fetch(buffer, RECORD_PATH);

    // A reset after data has come is not a failed call: the result is 0, and the printed line is
    // what tells it from an orderly close.
    EXPECT_EQ(got.result, 0);
    const std::string resetLine = "recv failed with error: " + std::to_string(RESET_CODE) + "\n";
    if (wine::resetIsReported()) {
        EXPECT_EQ(got.printed, resetLine);
    } else { // the reset may read as the server's close there: that line or none
        EXPECT_TRUE(got.printed == resetLine || got.printed.empty()) << got.printed;
    }
    EXPECT_EQ(text(buffer, 0, part.size()), part);
    EXPECT_EQ(buffer[part.size()], UNTOUCHED);
}

TEST_F(HttpTest, ServerThatNeverClosesEndsAtTheTimeLimit)
{
    struct Case {
        const char* name;
        bool trickle; // sends a byte every 50 ms, so only the whole-reply limit ends it
        double limit; // s
    };
    // These values separate the two cases. The silent server trips the idle limit at 400 ms, well
    // before 1500 ms. The trickling one sends every 50 ms, so the idle limit never runs out and
    // the limit on the whole reply has to end it.
    limits.idleMs = 400;
    limits.replyMs = 1500;
    for (Case c : {Case{"silent", false, 0.4}, Case{"trickling", true, 1.5}}) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([trickle = c.trickle](ScriptedServer& s, net::Socket client) {
            s.readRequest(client);
            if (!trickle) {
                // The 10 s bound lets the script, and with it the server's destructor, finish even
                // if the client never gives up.
                ScriptedServer::waitForClose(client, 10000);
                return;
            }
            // The wait paces the bytes. The loop ends when a send fails or the wait returns
            // anything but 0.
            while (ScriptedServer::sendAll(client, "x") && net::wait(client, false, 50) == 0) {
            }
        });
        ASSERT_TRUE(server.listening());
        pointAt(server.port());
        // About 30 bytes arrive in 1500 ms, so a full buffer cannot be what ends the call.
        std::vector<unsigned char> buffer(100000, 0);

        Outcome got = fetch(buffer, RECORD_PATH);

        EXPECT_EQ(got.result, 2);
        EXPECT_EQ(got.printed, "Timed out waiting for the server.\n");
        EXPECT_EQ(got.failure, HttpFailure::Reply);
        // The 5% allows for coarse timers, and the 3 s below for a busy machine: the silent case
        // must take from 0.38 s to under 3.4 s.
        EXPECT_GE(got.seconds, c.limit * 0.95);
        EXPECT_LT(got.seconds, c.limit + 3);
        if (c.trickle) {
            EXPECT_EQ(buffer[0], 'x'); // what came before the limit is kept
        }
    }
}

TEST_F(HttpTest, ReplyLongerThanTheBufferStopsAtItsLastByte)
{
    const std::string reply = pattern(300000);
    // The buffer is allocated this much larger than the capacity the client is told, so an overrun
    // lands in memory the test can check.
    constexpr size_t guard = 64;
    // With a capacity of 1 there is no room for data at all: capacity - 1 is 0, so nothing may be
    // stored, and the call still returns 0.
    for (size_t capacity : {size_t(256000), size_t(1)}) {
        SCOPED_TRACE(capacity);
        ScriptedServer server(replying(reply));
        ASSERT_TRUE(server.listening());
        pointAt(server.port());
        std::vector<unsigned char> buffer(capacity + guard, UNTOUCHED);

        // The pattern carries no Content-Length, so the client cannot refuse it beforehand; it
        // stores 255999 bytes of the 300000 and reports no error.
        Outcome got = fetch(buffer, RECORD_PATH, capacity);

        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.printed, "");
        EXPECT_EQ(text(buffer, 0, capacity - 1), reply.substr(0, capacity - 1));
        // The buffer's last byte and everything past it are never written.
        EXPECT_EQ(std::count(buffer.begin() + long(capacity - 1), buffer.end(), UNTOUCHED),
                  long(guard + 1));
    }
}

// What the client tells of a reply: the bytes it stored, whether they are as
// many as its Content-Length said, and whether that length could ever fit in
// the buffer; a reply that cannot is read no further once its header is in.
TEST_F(HttpTest, AReplyIsToldWholeCutOrTooLargeByItsContentLength)
{
    const std::string body = pattern(1000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
    const std::string fits = head + "1000\r\n\r\n" + body;
    // complete needs an exact match: 1000 body bytes against a stated 999 or 1001, or no stated
    // length, give false, though the result stays 0. Only a length that cannot fit gives 2, even
    // when the bytes really sent would fit, as with 5000 announced for 4096. The 30-digit length
    // exceeds 64 bits and must count as too large, not wrap to a small number. In "filling the
    // buffer" the reply is 1041 bytes and the capacity 1042, since the last byte is never used.
    struct Row {
        const char* name;
        std::string reply;
        size_t capacity;
        int result;
        bool complete, tooLarge;
    };
    // clang-format off
    const Row rows[] = {
        {"whole",                     fits,                                          4096, 0, true,  false},
        {"the name in lower case",    "HTTP/1.1 200 OK\r\ncontent-length:1000\r\n\r\n" + body,
                                                                                     4096, 0, true,  false},
        {"filling the buffer",        fits,                           fits.size() + 1, 0, true,  false},
        {"cut short",                 head + "1001\r\n\r\n" + body,                  4096, 0, false, false},
        {"longer than it says",       head + "999\r\n\r\n" + body,                   4096, 0, false, false},
        {"no Content-Length",         "HTTP/1.1 200 OK\r\n\r\n" + body,                4096, 0, false, false},
        {"beyond the buffer",         head + "5000\r\n\r\n" + body,                  4096, 2, false, true},
        {"beyond any number",         head + "123456789012345678901234567890\r\n\r\n" + body,
                                                                                     4096, 2, false, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(replying(row.reply));
        ASSERT_TRUE(server.listening());
        pointAt(server.port());
        std::vector<unsigned char> buffer(row.capacity, UNTOUCHED);
        HttpReply told;
        const HttpWatch watch{stopRequested, {}};

        // http is called directly because fetch() passes on only the failure from HttpReply, and
        // these rows need its other fields.
        EXPECT_EQ(http(buffer.data(), buffer.size(), RECORD_PATH, watch, &told), row.result);
        EXPECT_EQ(told.complete, row.complete);
        EXPECT_EQ(told.tooLarge, row.tooLarge);
        // How much of a refused reply had arrived by then depends on how the network split it, so
        // no exact length is expected; the bytes that were stored must still be its beginning.
        if (!row.tooLarge) {
            EXPECT_EQ(told.length, std::min(row.reply.size(), row.capacity - 1));
        }
        EXPECT_EQ(text(buffer, 0, told.length), row.reply.substr(0, told.length));
    }
}

TEST_F(HttpTest, RefusedConnectionFailsAtOnce)
{
    pointAt(freeLocalPort());
    std::vector<unsigned char> buffer(100, UNTOUCHED);

    Outcome got = fetch(buffer, RECORD_PATH);

    EXPECT_EQ(got.result, 2);
    EXPECT_EQ(got.printed, "connect failed with error: " + std::to_string(REFUSED_CODE) + "\n");
    EXPECT_EQ(got.failure, HttpFailure::Connect);
    EXPECT_EQ(buffer[0], UNTOUCHED);
}

TEST_F(HttpTest, ConnectThatNeverCompletesEndsAtTheConnectLimit)
{
    // A listener whose accept queue is full drops further connection attempts unanswered.
    ASSERT_EQ(net::startup(), 0);
    // Plain sockets are used because a ScriptedServer would accept its client, and this listener
    // must never accept.
    net::Socket listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
#ifdef _WIN32
    int length = sizeof address;
#else
    socklen_t length = sizeof address;
#endif
    // The bind was to port 0, so the port the system chose is read back into address, which the
    // fillers and pointAt() then use.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<net::Socket> fillers;
    // Even with a backlog of 0 a system may queue a connection or so, hence several fillers.
    for (int i = 0; i < 4; ++i) {
        net::Socket filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // A blocking connect would hang the test itself as soon as the queue was full. For the
        // same reason the result of connect is not looked at: an attempt still in progress is
        // expected.
        net::setBlocking(filler, false);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    // Gives the fillers time to occupy the queue before the client makes its attempt.
    sleepFor(100);
    pointAt(ntohs(address.sin_port));
    limits.connectMs = 500;
    std::vector<unsigned char> buffer(100, 0);

    Outcome got = fetch(buffer, RECORD_PATH);

    // Closed only after the call: closing earlier could free a place in the queue, or have the
    // connection refused instead of left unanswered.
    for (net::Socket filler : fillers)
        net::closeSocket(filler);
    net::closeSocket(listener);
    net::cleanup();

    EXPECT_EQ(got.result, 2);
    EXPECT_EQ(got.printed, "Timed out connecting to the server.\n");
    EXPECT_EQ(got.failure, HttpFailure::Connect);
    EXPECT_GE(got.seconds, 0.45);
    EXPECT_LT(got.seconds, 3.0);
}

TEST_F(HttpTest, PathThatWouldBreakTheRequestLineIsRefused)
{
    // Nothing listens there: a call that got as far as connecting would say so.
    pointAt(freeLocalPort());
    std::vector<unsigned char> buffer(100, UNTOUCHED);
    // A space would end the path early in the request line, CR LF would start a header line of the
    // caller's choosing, and 999 characters are more than the client accepts.
    for (std::string path :
         {std::string("a b"), std::string("x\r\nHost: elsewhere"), std::string(999, 'a')}) {
        SCOPED_TRACE(path.substr(0, 20));
        Outcome got = fetch(buffer, path.c_str());
        EXPECT_EQ(got.result, 2);
        EXPECT_EQ(got.printed, "Bad request path.\n");
    }
    // The three calls share the buffer, so one check after the loop covers them all.
    EXPECT_EQ(buffer[0], UNTOUCHED);
}

TEST_F(HttpTest, UnknownHostIsReportedAndPacesTheNextTry)
{
    // The .invalid domain is reserved and never resolves, so the look-up fails on any network.
    // TearDown puts the real server setting back.
    updateServer = UpdateServer{"no-such-update-server.invalid", 80};
    std::vector<unsigned char> buffer(100, UNTOUCHED);

    Outcome got = fetch(buffer, RECORD_PATH);

    EXPECT_EQ(got.result, 2);
    EXPECT_EQ(got.printed, "Host not found.\n");
    EXPECT_EQ(got.failure, HttpFailure::LookUp);
    // The client pauses for about 10 s after a failed look-up, so that a caller retrying in a loop
    // does not hammer the name server. There is no upper bound because the look-up itself takes a
    // varying time.
    EXPECT_GE(got.seconds, 9.9);
    EXPECT_EQ(buffer[0], UNTOUCHED);
}

TEST_F(HttpTest, StopRequestCutsLongWaitsShort)
{
    // Serves the first case only; the second fails at the look-up and never connects.
    ScriptedServer silent([](ScriptedServer& s, net::Socket client) {
        s.readRequest(client);
        ScriptedServer::waitForClose(client, 20000);
    });
    ASSERT_TRUE(silent.listening());
    struct Case {
        const char* name;
        UpdateServer server;
        const char* printed;
    };
    const Case cases[] = {
        {"waiting for data", {"127.0.0.1", silent.port()}, "Stopped by request.\n"},
        {"pause after a failed look-up",
         {"no-such-update-server.invalid", 80},
         "Host not found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the flag set, which would stop this call before its wait began.
        stopRequested = false;
        updateServer = c.server;
        std::vector<unsigned char> buffer(100, 0);
        std::thread stopper([this] {
            sleepFor(300);
            stopRequested = true;
        });

        Outcome got = fetch(buffer, RECORD_PATH);
        // Joined in each round, since destroying a thread that is still joinable ends the program.
        stopper.join();

        EXPECT_EQ(got.result, 2);
        // In the second case the look-up failure remains the only line: cutting the pause short
        // adds no message of its own.
        EXPECT_EQ(got.printed, c.printed);
        EXPECT_LT(got.seconds, 2.5);
    }
}

// Works on bytes in memory, so it needs neither the fixture nor a server.
TEST(HttpHeader, AValueIsReadFromTheHeaderLinesOnly)
{
    // An empty value means the header was not found. The name must match in full up to the colon,
    // whatever its case, and the search covers what lies between the status line and the empty
    // line. A header without that empty line yields nothing, as its last value might be cut short;
    // a field placed on the very first line is taken for the status line and skipped.
    struct Case {
        const char* name;
        std::string reply;
        std::string value;
    } cases[] = {
        {"as nginx sends it", "HTTP/1.1 200 OK\r\nx-vmc-report: /report\r\n\r\nbody", "/report"},
        {"any case, blanks trimmed", "HTTP/1.1 200 OK\r\nX-VMC-Report: \t/r \r\n\r\n", "/r"},
        {"the first of two", "HTTP/1.1 200 OK\r\nx-vmc-report: /a\r\nx-vmc-report: /b\r\n\r\n",
         "/a"},
        {"a longer name is another header", "HTTP/1.1 200 OK\r\nx-vmc-report-to: /a\r\n\r\n", ""},
        {"in the body only", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nx-vmc-report: /a\r\n", ""},
        {"the header lines never end", "HTTP/1.1 200 OK\r\nx-vmc-report: /a\r\n", ""},
        {"no header lines at all", "x-vmc-report: /a\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(httpHeaderValue(reinterpret_cast<const unsigned char*>(c.reply.data()),
                                  c.reply.size(), "x-vmc-report"),
                  c.value);
    }
}
