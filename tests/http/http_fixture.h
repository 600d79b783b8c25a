// Shared set-up of the HTTP client tests: points the client at a local port
// and puts the server setting back afterwards; each test has its own limits
// and stop flag.
#pragma once
#include "os/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

class HttpTest : public ::testing::Test {
protected:
    void TearDown() override { updateServer = savedServer; }

    static void pointAt(uint16_t port) { updateServer = UpdateServer{"127.0.0.1", port}; }

    struct Outcome {
        int result;
        std::string printed; // the diagnostic lines the call handed to the front end
        double seconds;
        HttpFailure failure; // where the call said it failed (HttpReply)
    };

    // Calls http with `capacity` (all of the buffer when 0), capturing its
    // diagnostic lines; stopRequested is the flag the call watches, limits
    // its time limits.
    Outcome fetch(std::vector<unsigned char>& buffer, const char* path, size_t capacity = 0)
    {
        std::string printed;
        const HttpWatch watch{stopRequested, [&printed](const char* line) { printed += line; },
                              limits};
        auto start = std::chrono::steady_clock::now();
        HttpReply reply;
        int result = http(buffer.data(), capacity ? capacity : buffer.size(), path, watch, &reply);
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        return Outcome{result, printed, spent.count(), reply.failure};
    }

    std::atomic<bool> stopRequested{false};
    HttpLimits limits;

    static std::string text(const std::vector<unsigned char>& buffer, size_t from, size_t count)
    {
        return std::string(buffer.begin() + long(from), buffer.begin() + long(from + count));
    }

private:
    UpdateServer savedServer = updateServer;
};
