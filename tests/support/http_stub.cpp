// Stands in for the HTTP client: these tests feed replies by hand.
#include "support/http_stub.h"

#include <algorithm>
#include <cstring>

#include "os/http.h"

HttpStub httpStub;

int http(unsigned char* replyBuf, size_t capacity, const char* path, const HttpWatch&,
         HttpReply* reply)
{
    httpStub.path = path;
    httpStub.capacity = capacity;
    // As the client stores a reply: from the first byte, never the last
    // byte of the buffer, no terminator, the rest untouched.
    const size_t length = capacity == 0 ? 0 : std::min(httpStub.reply.size(), capacity - 1);
    std::memcpy(replyBuf, httpStub.reply.data(), length);
    if (reply) {
        *reply = HttpReply{};
        reply->length = length;
        reply->complete = httpStub.complete;
    }
    return httpStub.result;
}
