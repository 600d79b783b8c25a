// HTTP/1.1 GET client of the update server: one connection per call, the
// reply stored raw. The same code runs on WinSock and BSD sockets (netsock.h).
#include "os/http.h"

#include "os/netsock.h"
#include "os/sleep.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

UpdateServer updateServer{VMC_UPDATE_HOST, VMC_UPDATE_PORT};

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t WAIT_SLICE_MS = 100; // ms between looks at the stop flag
constexpr int RECV_CHUNK = 9999;        // most bytes asked of one recv
constexpr size_t MAX_PATH_LENGTH = 998;

// One diagnostic line, handed to whoever watches the call.
void say(const HttpWatch& watch, const char* format, ...)
{
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (watch.diagnostic)
        watch.diagnostic(line);
}

Clock::time_point after(uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits for the socket until `deadline`, looking at the stop flag between slices.
Wait waitUntil(const HttpWatch& watch, net::Socket s, bool forWrite, Clock::time_point deadline)
{
    for (;;) {
        if (watch.stopRequested)
            return Wait::Stopped;
        auto now = Clock::now();
        if (now >= deadline)
            return Wait::TimedOut;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int r = net::wait(s, forWrite, uint32_t(std::min<long long>(left, WAIT_SLICE_MS)));
        if (r > 0)
            return Wait::Ready;
        if (r < 0)
            return Wait::Failed;
    }
}

// The path goes into the request line as it is, so it must not hold bytes
// that would end that line or split it.
bool pathUsable(const char* path)
{
    if (!path)
        return false;
    size_t length = strnlen(path, MAX_PATH_LENGTH + 1);
    if (length > MAX_PATH_LENGTH)
        return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

// The sooner of ms from now and the call's own end.
Clock::time_point within(uint32_t ms, Clock::time_point callEnd)
{
    return std::min(after(ms), callEnd);
}

// Connects within the connect limit. Returns 0, or 2 after saying why.
int connectTo(const HttpWatch& watch, net::Socket s, const sockaddr_in& address,
              Clock::time_point callEnd)
{
    int error = 0;
    if (!net::setBlocking(s, false)) {
        error = net::lastError();
    } else if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = net::lastError();
        if (net::connectPending(error)) {
            switch (waitUntil(watch, s, true, within(watch.limits.connectMs, callEnd))) {
            case Wait::Ready: error = net::pendingError(s); break;
            case Wait::Failed: error = net::lastError(); break;
            case Wait::TimedOut: say(watch, "Timed out connecting to the server.\n"); return 2;
            case Wait::Stopped: say(watch, "Stopped by request.\n"); return 2;
            }
        }
    }
    if (error == 0 && !net::setBlocking(s, true))
        error = net::lastError();
    if (error != 0) {
        say(watch, "connect failed with error: %d\n", error);
        return 2;
    }
    return 0;
}

const size_t NO_LENGTH = size_t(-1);

// The reply's header, once its blank line is in: where the body starts and
// its Content-Length (NO_LENGTH when none is given or it cannot be read).
bool readHeader(const unsigned char* reply, size_t stored, size_t& bodyStart, size_t& length)
{
    const char* text = reinterpret_cast<const char*>(reply);
    const char* end = nullptr;
    for (size_t i = 0; i + 4 <= stored && !end; ++i)
        if (std::memcmp(text + i, "\r\n\r\n", 4) == 0)
            end = text + i;
    if (!end)
        return false;
    bodyStart = size_t(end - text) + 4;
    length = NO_LENGTH;
    const char NAME[] = "\r\ncontent-length:";
    const size_t nameLength = sizeof NAME - 1;
    for (const char* line = text; line + nameLength <= end + 2; ++line) {
        size_t i = 0;
        while (i < nameLength && std::tolower(static_cast<unsigned char>(line[i])) == NAME[i])
            ++i;
        if (i < nameLength)
            continue;
        const char* digits = line + nameLength;
        while (digits < end && (*digits == ' ' || *digits == '\t'))
            ++digits;
        // A length past any buffer reads as the largest there is.
        const size_t most = NO_LENGTH - 1;
        size_t value = 0;
        const char* d = digits;
        for (; d < end && *d >= '0' && *d <= '9'; ++d)
            value = value > (most - 9) / 10 ? most : value * 10 + size_t(*d - '0');
        if (d > digits)
            length = value;
        break;
    }
    return true;
}

// Reads until the server closes, the buffer is full, or a limit runs out.
// Returns 0 when the reading ended normally or on a receive error, 2 when a
// limit ran out, a stop was asked for, or the reply can never fit.
int receive(const HttpWatch& watch, net::Socket s, unsigned char* replyBuf, size_t capacity,
            char* recvBuf, HttpReply& reply, Clock::time_point callEnd)
{
    // The last byte is never written: the reply text always ends within the buffer.
    const size_t room = capacity > 0 ? capacity - 1 : 0;
    size_t& stored = reply.length;
    bool headerRead = false;
    size_t bodyStart = 0, bodyLength = NO_LENGTH;
    const auto replyDeadline = within(watch.limits.replyMs, callEnd);
    while (stored < room) {
        switch (waitUntil(watch, s, false, std::min(after(watch.limits.idleMs), replyDeadline))) {
        case Wait::Ready: break;
        case Wait::TimedOut: say(watch, "Timed out waiting for the server.\n"); return 2;
        case Wait::Stopped: say(watch, "Stopped by request.\n"); return 2;
        case Wait::Failed: say(watch, "recv failed with error: %d\n", net::lastError()); return 0;
        }
        int want = int(std::min<size_t>(RECV_CHUNK, room - stored));
        int n = net::recvBytes(s, recvBuf, want);
        if (n == 0)
            break; // the server closed the connection: the reply is complete
        if (n < 0) {
            say(watch, "recv failed with error: %d\n", net::lastError());
            return 0;
        }
        std::memcpy(replyBuf + stored, recvBuf, size_t(n));
        stored += size_t(n);
        if (!headerRead && (headerRead = readHeader(replyBuf, stored, bodyStart, bodyLength)) &&
            bodyLength != NO_LENGTH && bodyLength > room - bodyStart) {
            // No attempt will ever hold it: reading on only fills the buffer.
            say(watch, "Content-Length %lu is more than the %lu bytes the reply buffer holds.\n",
                static_cast<unsigned long>(bodyLength),
                static_cast<unsigned long>(room - bodyStart));
            reply.tooLarge = true;
            return 2;
        }
    }
    // Whole when it brought as many bytes as its header said. When the
    // buffer is full, the rest of the reply is dropped.
    reply.complete = headerRead && bodyLength != NO_LENGTH && stored - bodyStart == bodyLength;
    return 0;
}

} // namespace

int http(unsigned char* replyBuf, size_t capacity, const char* path, const HttpWatch& watch,
         HttpReply* replyInfo)
{
    HttpReply unasked;
    HttpReply& reply = replyInfo ? *replyInfo : unasked;
    reply = HttpReply{};
    char request[10000];
    char recvBuf[10000];
    std::memset(request, 0, sizeof request);
    std::memset(recvBuf, 0, sizeof recvBuf);

    if (!pathUsable(path)) {
        say(watch, "Bad request path.\n");
        return 2;
    }

    int started = net::startup();
    if (started != 0) {
        say(watch, "WSAStartup failed with error: %d\n", started);
        net::cleanup();
        return 1;
    }

    in_addr hostAddress{};
    int lookupError = 0;
    if (!net::lookUpHost(updateServer.host.c_str(), hostAddress, lookupError)) {
        // A look-up that fails without a code is treated as any other failure.
        if (lookupError == net::LOOKUP_HOST_NOT_FOUND)
            say(watch, "Host not found.\n");
        else if (lookupError == net::LOOKUP_NO_DATA)
            say(watch, "No data record found.\n");
        else
            say(watch, "Function failed with error: %ld\n", long(lookupError));
        net::cleanup();
        reply.failure = HttpFailure::LookUp;
        if (lookupError != net::LOOKUP_NO_DATA)
            sleepUnlessStopped(watch.limits.lookupPauseMs, watch.stopRequested);
        return 2;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(updateServer.port);
    address.sin_addr = hostAddress;

    net::Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == net::NO_SOCKET) {
        say(watch, "Server: Error at socket(), error code: %ld\n", long(net::lastError()));
        net::cleanup();
        reply.failure = HttpFailure::Connect;
        return 2;
    }

    char pathBuf[1000];
    std::memset(pathBuf, 0, sizeof pathBuf);
    std::snprintf(pathBuf, sizeof pathBuf, "/%s", path);
    // HTTP wants the port in the Host line whenever it is not the default one.
    char portSuffix[8] = "";
    if (updateServer.port != 80)
        std::snprintf(portSuffix, sizeof portSuffix, ":%u", unsigned(updateServer.port));
    int length = std::snprintf(request, sizeof request,
                               "GET %s HTTP/1.1\r\n"
                               "Host: %s%s\r\n"
                               "User-Agent: Quillon firmware updater\r\n"
                               "Connection: close\r\n"
                               "\r\n",
                               pathBuf, updateServer.host.c_str(), portSuffix);
    if (length < 0 || size_t(length) >= sizeof request) {
        say(watch, "Request too long.\n"); // only a host name of thousands of bytes gets here
        net::closeSocket(s);
        net::cleanup();
        return 2;
    }

    // A bound on the whole call, when asked for, cuts every wait after this.
    const Clock::time_point callEnd =
        watch.limits.wholeMs ? after(watch.limits.wholeMs) : Clock::time_point::max();
    int result = connectTo(watch, s, address, callEnd);
    if (result != 0)
        reply.failure = HttpFailure::Connect;
    if (result == 0 &&
        net::sendBytes(s, request, int(std::strlen(request))) == net::SOCKET_FAILED) {
        say(watch, "send() failed with error: %d\n", net::lastError());
        result = 2;
    }
    if (result == 0)
        result = receive(watch, s, replyBuf, capacity, recvBuf, reply, callEnd);
    if (result != 0 && reply.failure == HttpFailure::None)
        reply.failure = HttpFailure::Reply;

    net::closeSocket(s);
    net::cleanup();
    return result;
}

std::string httpHeaderValue(const unsigned char* reply, size_t length, const char* name)
{
    size_t bodyStart = 0, contentLength = 0;
    if (!readHeader(reply, length, bodyStart, contentLength))
        return "";
    const char* text = reinterpret_cast<const char*>(reply);
    const size_t nameLength = std::strlen(name);
    // Each line after the status line, up to the blank line that ends them.
    for (size_t at = 0; at + 2 < bodyStart;) {
        const char* lineEnd =
            static_cast<const char*>(std::memchr(text + at, '\n', bodyStart - at));
        const size_t end = lineEnd ? size_t(lineEnd - text) : bodyStart;
        const size_t start = at;
        at = end + 1;
        if (start == 0 || end - start < nameLength + 1 || text[start + nameLength] != ':')
            continue;
        size_t i = 0;
        while (i < nameLength && std::tolower(static_cast<unsigned char>(text[start + i])) ==
                                     std::tolower(static_cast<unsigned char>(name[i])))
            ++i;
        if (i < nameLength)
            continue;
        size_t from = start + nameLength + 1, to = end;
        while (from < to && (text[from] == ' ' || text[from] == '\t'))
            ++from;
        while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r'))
            --to;
        return std::string(text + from, to - from);
    }
    return "";
}
