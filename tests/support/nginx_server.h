// The update server (nginx through server/run.sh) on 127.0.0.1 for one test:
// started by the constructor, stopped by the destructor.
#pragma once
#include <cstdint>
#include <string>

class NginxServer {
public:
    // Serves recordsDir (<ID>.txt, default.txt) on the given port; port 0
    // picks a free one. Check running() before use.
    explicit NginxServer(const std::string& recordsDir, uint16_t port = 0);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // False on Windows, where tests that need the server should skip.
    static bool available();

    bool running() const { return started; }
    uint16_t port() const { return serverPort; }
    const std::string& error() const { return failure; } // why it did not start
    const std::string& prefix() const { return prefixDir; }
    std::string accessLog() const; // the requests served so far, one line each

private:
    bool started = false;
    uint16_t serverPort = 0;
    std::string failure;
    std::string prefixDir;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
uint16_t freeLocalPort();
