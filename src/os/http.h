// HTTP/1.1 GET of one path from the update server, stored raw.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct UpdateServer {
    std::string host; // used for the look-up and the Host line
    uint16_t port;
};
extern UpdateServer updateServer; // the compiled-in server unless a front end sets another

// Stores the reply bytes from replyBuf[0] on, at most capacity-1 of them, so
// that the byte after the reply text can always be a zero. Returns 0 when the
// request went out and reading ended, 1 when the socket library fails to
// start, 2 for a failed look-up, socket, connection, send, or time-out.
int http(unsigned char* replyBuf, size_t capacity, const char* path);
