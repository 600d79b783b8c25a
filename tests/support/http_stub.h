// Stands in for the HTTP client: these tests feed replies by hand.
#pragma once
#include <cstddef>
#include <string>

struct HttpStub {
    std::string reply; // stored as the client would store it
    int result = 0;
    bool complete = true; // as if its Content-Length had come
    std::string path;     // what the last call asked for
    size_t capacity = 0;
};
extern HttpStub httpStub;
