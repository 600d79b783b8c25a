// A one-connection TCP server on 127.0.0.1 whose behaviour a test scripts,
// for playing the hostile servers an update client meets.
#pragma once
#include "os/netsock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ScriptedServer {
public:
    using Script = std::function<void(ScriptedServer&, net::Socket client)>;

    enum class Clients { First, Every };

    // Listens on `port` (0: any free one) and plays `script` to the first
    // client that connects within 10 s, or with Clients::Every to each client
    // in turn until the server is destroyed. Check listening() before use.
    explicit ScriptedServer(Script script, uint16_t port = 0, Clients clients = Clients::First);
    ~ScriptedServer(); // waits for the script to end

    bool listening() const { return listener != net::NO_SOCKET; }
    uint16_t port() const { return boundPort; }
    // Waits for the script to end; then request() and accepted() hold.
    void join();
    // Takes no more clients (Clients::Every), and waits for the one being served.
    void close();
    bool accepted() const { return served > 0; }
    // Clients accepted so far; may be read while the server runs.
    size_t clientCount() const { return served; }
    const std::string& request() const { return received; }
    // With Clients::Every, each client's request in turn, once the server has ended.
    const std::vector<std::string>& requests() const { return all; }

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
    void run(Script script, Clients clients);

    net::Socket listener = net::NO_SOCKET;
    uint16_t boundPort = 0;
    std::atomic<size_t> served{0};
    std::atomic<bool> closing{false};
    std::string received;
    std::vector<std::string> all;
    std::thread thread;
};
