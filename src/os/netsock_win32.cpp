// The socket shim on WinSock.
#include "os/netsock.h"

namespace net {

int startup()
{
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be used until it has
    // succeeded.
    return WSAStartup(0x0202, &data);
}

void cleanup() { WSACleanup(); }

int lastError() { return WSAGetLastError(); }

void closeSocket(Socket s) { closesocket(s); }

// WinSock's gethostbyname keeps its result per thread.
bool lookUpHost(const char* host, in_addr& address, int& error)
{
    error = 0;
    const hostent* entry = gethostbyname(host);
    if (!entry) {
        error = WSAGetLastError();
        return false;
    }
    return firstIPv4(*entry, address);
}

bool setBlocking(Socket s, bool blocking)
{
    // FIONBIO takes the opposite sense of the parameter: a non-zero value turns blocking off.
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

bool connectPending(int error) { return error == WSAEWOULDBLOCK; }

int wait(Socket s, bool forWrite, uint32_t ms)
{
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed); // a failed connect shows here on Windows
    // The limit is split into seconds and microseconds: 10500 ms gives 10 s and 500000 us.
    timeval limit{long(ms / 1000), long(ms % 1000) * 1000};
    // WinSock ignores the first argument. A socket in the failed set also counts in n, so a
    // refused connect returns 1 like a finished one, and pendingError then gives the reason.
    int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &limit);
    return n > 0 ? 1 : n;
}

int pendingError(Socket s)
{
    int error = 0;
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

int sendBytes(Socket s, const char* data, int length) { return send(s, data, length, 0); }

int recvBytes(Socket s, char* data, int length) { return recv(s, data, length, 0); }

} // namespace net
