// A one-connection TCP server on 127.0.0.1 whose behaviour a test scripts,
// for playing the hostile servers an update client meets.
#pragma once
#include "os/netsock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class ScriptedServer {
public:
    using Script = std::function<void(ScriptedServer&, net::Socket client)>;

    // Listens on `port` (0: any free one) and plays `script` to the first
    // client that connects within 10 s. Check listening() before use.
    explicit ScriptedServer(Script script, uint16_t port = 0);
    ~ScriptedServer(); // waits for the script to end

    bool listening() const { return listener != net::NO_SOCKET; }
    uint16_t port() const { return boundPort; }
    // Waits for the script to end; then request() and accepted() hold.
    void join();
    bool accepted() const { return wasAccepted; }
    const std::string& request() const { return received; }

    // For scripts. Reads the request up to its empty line (or the client's
    // close) into request().
    void readRequest(net::Socket client);
    // Sends everything; false when the client has gone.
    static bool sendAll(net::Socket client, const std::string& bytes);
    // Waits up to `ms` for the client to close, dropping what it sends.
    static bool waitForClose(net::Socket client, uint32_t ms);
    // Makes the close after the script a reset (RST), not an orderly close.
    static void resetOnClose(net::Socket client);

private:
    void run(Script script);

    net::Socket listener = net::NO_SOCKET;
    uint16_t boundPort = 0;
    std::atomic<bool> wasAccepted{false};
    std::string received;
    std::thread thread;
};
