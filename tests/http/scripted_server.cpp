/*
 * Plays a test's script to real loopback clients on a separate thread. The constructor binds and
 * listens before it starts that thread, so the port is known and early clients queue until run
 * accepts them. run closes each socket once the script returns. The request texts have no lock, so
 * read them only after join or close; the client count and the closing flag are atomic.
 */
#include "scripted_server.h"

ScriptedServer::ScriptedServer(Script script, uint16_t port, Clients clients)
{
    net::startup(); // held for the server's life: the client starts and ends its own
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == net::NO_SOCKET)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
#ifdef _WIN32
    int length = sizeof address;
#else
    socklen_t length = sizeof address;
#endif
    // With port 0 the system picks one, and getsockname writes it back into address.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        net::closeSocket(listener);
        listener = net::NO_SOCKET;
        return;
    }
    boundPort = ntohs(address.sin_port);
    thread = std::thread(&ScriptedServer::run, this, std::move(script), clients);
}

ScriptedServer::~ScriptedServer()
{
    close();
    if (listener != net::NO_SOCKET)
        net::closeSocket(listener);
    net::cleanup();
}

void ScriptedServer::close()
{
    // Only the Clients::Every loop looks at this flag, at least every 50 ms while idle; with
    // Clients::First the join can last until the 10 s wait for a client runs out.
    closing = true;
    join();
}

void ScriptedServer::join()
{
    if (thread.joinable())
        thread.join();
}

void ScriptedServer::run(Script script, Clients clients)
{
    if (clients == Clients::First) {
        if (net::wait(listener, false, 10000) <= 0)
            return;
        net::Socket client = accept(listener, nullptr, nullptr);
        if (client == net::NO_SOCKET)
            return;
        ++served;
        script(*this, client);
        net::closeSocket(client);
        return;
    }
    while (!closing) {
        const int ready = net::wait(listener, false, 50);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        net::Socket client = accept(listener, nullptr, nullptr);
        if (client == net::NO_SOCKET)
            return;
        // The last client's empty line would otherwise end readRequest before it read anything.
        received.clear();
        ++served;
        script(*this, client);
        net::closeSocket(client);
        all.push_back(received);
    }
}

void ScriptedServer::readRequest(net::Socket client)
{
    char chunk[1024];
    // Searching all the bytes so far finds an empty line split between two reads.
    while (received.find("\r\n\r\n") == std::string::npos) {
        if (net::wait(client, false, 5000) <= 0)
            return;
        int n = net::recvBytes(client, chunk, sizeof chunk);
        if (n <= 0)
            return;
        received.append(chunk, size_t(n));
    }
}

bool ScriptedServer::sendAll(net::Socket client, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        int n = net::sendBytes(client, bytes.data() + sent, int(bytes.size() - sent));
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool ScriptedServer::waitForClose(net::Socket client, uint32_t ms)
{
    char chunk[1024];
    // Each chunk starts the wait of ms anew, and a receive error counts as a close.
    while (net::wait(client, false, ms) > 0)
        if (net::recvBytes(client, chunk, sizeof chunk) <= 0)
            return true;
    return false;
}

void ScriptedServer::resetOnClose(net::Socket client)
{
    linger hard{};
    hard.l_onoff = 1;
    // Zero linger time makes closeSocket in run drop unsent data and reset the connection.
    hard.l_linger = 0;
    setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}
