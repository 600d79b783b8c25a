// HTTP/1.1 GET of one path from the update server, stored raw.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct UpdateServer {
    std::string host; // used for the look-up and the Host line
    uint16_t port;
};
extern UpdateServer updateServer; // the compiled-in server unless a front end sets another

// Time limits of one call, in ms, so that a server that never answers or never
// closes cannot hold the caller for good. Tests lower them.
struct HttpLimits {
    uint32_t connectMs = 5000;      // to finish connecting
    uint32_t idleMs = 10000;        // each wait for more data
    uint32_t replyMs = 60000;       // the whole reply, from the request sent
    uint32_t lookupPauseMs = 10000; // pause after a failed look-up: paces the caller's retries
    uint32_t wholeMs = 0;           // the whole call once its socket is made; 0: no such bound
};

// Who one call answers to: the stop flag it looks at between waits, where
// its diagnostic lines go (each ends in a line feed; the client itself never
// prints), and how long it may wait.
struct HttpWatch {
    const std::atomic<bool>& stopRequested;
    std::function<void(const char*)> diagnostic;
    HttpLimits limits = HttpLimits();
};

// Where a call that got no reply failed, for a caller that says why.
enum class HttpFailure {
    None,    // the request went out and reading ended
    LookUp,  // the server's name was not found
    Connect, // no socket, or no connection within the limit
    Reply,   // connected, but the request or the reply did not get through
};

// What one call stored, for a caller that asks.
struct HttpReply {
    size_t length = 0;     // bytes stored from replyBuf[0]
    bool complete = false; // a Content-Length was read, and the server closed after just as many
    bool tooLarge = false; // its Content-Length says the reply can never fit in the buffer
    HttpFailure failure = HttpFailure::None;
};

// Stores the reply bytes from replyBuf[0] on, at most capacity-1 of them, so
// that the byte after the reply text can always be a zero. Returns 0 when the
// request went out and reading ended, 1 when the socket library fails to
// start, 2 for a failed look-up, socket, connection, send, or time-out. A
// reply whose Content-Length is more than the buffer can hold is read no
// further once its header is in (2, reply->tooLarge).
int http(unsigned char* replyBuf, size_t capacity, const char* path, const HttpWatch& watch,
         HttpReply* reply = nullptr);

// The value of the reply's header line `name` (matched in any case), the
// blanks around it trimmed; empty when there is no such line, or when the
// header lines do not end within `length` bytes. The first line of that name
// counts. The value is outside input: the caller checks it.
std::string httpHeaderValue(const unsigned char* reply, size_t length, const char* name);
