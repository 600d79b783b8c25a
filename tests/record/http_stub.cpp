// Stands in for the HTTP client: these tests feed replies by hand.
#include "http_stub.h"

#include "os/http.h"
#include "record/record.h"

HttpStub httpStub;

int http(unsigned char* replyBuf, size_t capacity, const char* path)
{
    httpStub.path = path;
    httpStub.capacity = capacity;
    if (replyBuf == http_stream)
        storeReply(reinterpret_cast<const unsigned char*>(httpStub.reply.data()),
                   httpStub.reply.size());
    return httpStub.result;
}
