// Thin socket shim: one set of names over WinSock (Windows) and BSD sockets,
// so the HTTP client and the test servers are written once. Error codes are
// WinSock's on Windows and errno values elsewhere; host look-up errors use
// WinSock's numbers on both.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#endif

#include <cstdint>

namespace net {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
#endif
constexpr int SOCKET_FAILED = -1; // SOCKET_ERROR

// Host look-up error codes as WinSock numbers them.
constexpr int LOOKUP_HOST_NOT_FOUND = 11001; // WSAHOST_NOT_FOUND
constexpr int LOOKUP_TRY_AGAIN = 11002;      // WSATRY_AGAIN
constexpr int LOOKUP_NO_RECOVERY = 11003;    // WSANO_RECOVERY
constexpr int LOOKUP_NO_DATA = 11004;        // WSANO_DATA

// WSAStartup(0x0202) on Windows; nothing to start elsewhere.
inline int startup()
{
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(0x0202, &data);
#else
    return 0;
#endif
}

inline void cleanup()
{
#ifdef _WIN32
    WSACleanup();
#endif
}

// The code of the last failed socket call (WSAGetLastError or errno).
inline int lastError()
{
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

inline void closeSocket(Socket s)
{
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
}

// Looks a host up (gethostbyname). Returns its IPv4 address in network byte
// order, or false with the WinSock-numbered error code in `error` (0 when the
// resolver gave no entry without saying why).
class HostLookup {
public:
    bool find(const char* host, in_addr& address, int& error)
    {
        error = 0;
#ifdef _WIN32
        const hostent* entry = gethostbyname(host);
        if (!entry) {
            error = WSAGetLastError();
            return false;
        }
#else
        // The re-entrant form: the scripted test servers and the worker may
        // run on different threads.
        hostent store{};
        hostent* entry = nullptr;
        int herr = 0;
        buffer.resize(4096);
        const auto lookUp = [&] {
            return gethostbyname_r(host, &store, buffer.data(), buffer.size(), &entry, &herr);
        };
        while (lookUp() == ERANGE && buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (!entry) {
            error = mapHostError(herr);
            return false;
        }
#endif
        if (entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
            !entry->h_addr_list[0])
            return false; // no usable IPv4 address: a failed look-up with code 0
        address = *reinterpret_cast<const in_addr*>(entry->h_addr_list[0]);
        return true;
    }

private:
#ifndef _WIN32
    static int mapHostError(int herr)
    {
        switch (herr) {
        case HOST_NOT_FOUND: return LOOKUP_HOST_NOT_FOUND;
        case TRY_AGAIN: return LOOKUP_TRY_AGAIN;
        case NO_RECOVERY: return LOOKUP_NO_RECOVERY;
        case NO_DATA: return LOOKUP_NO_DATA;
        case NETDB_INTERNAL: return errno;
        default: return herr;
        }
    }
    std::vector<char> buffer;
#endif
};

inline bool setBlocking(Socket s, bool blocking)
{
#ifdef _WIN32
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
#else
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
#endif
}

// True when a non-blocking connect has only started (finish it by waiting).
inline bool connectPending(int error)
{
#ifdef _WIN32
    return error == WSAEWOULDBLOCK;
#else
    return error == EINPROGRESS;
#endif
}

// Waits up to `ms` for the socket: for data (or a close) when `forWrite` is
// false, for a finished connect when true. Returns 1 when ready, 0 when the
// time ran out, -1 on error (lastError() tells).
inline int wait(Socket s, bool forWrite, uint32_t ms)
{
#ifdef _WIN32
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed); // a failed connect shows here on Windows
    timeval limit{long(ms / 1000), long(ms % 1000) * 1000};
    int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &limit);
    return n > 0 ? 1 : n;
#else
    pollfd p{s, short(forWrite ? POLLOUT : POLLIN), 0};
    int n;
    do
        n = poll(&p, 1, int(ms));
    while (n < 0 && errno == EINTR);
    return n > 0 ? 1 : n;
#endif
}

// The outcome of a finished non-blocking connect: 0 or the error code.
inline int pendingError(Socket s)
{
    int error = 0;
#ifdef _WIN32
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
#else
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
#endif
    return error;
}

inline int sendBytes(Socket s, const char* data, int length)
{
#ifdef _WIN32
    return send(s, data, length, 0);
#else
    // A peer that has gone must give an error, not SIGPIPE.
    return int(send(s, data, size_t(length), MSG_NOSIGNAL));
#endif
}

inline int recvBytes(Socket s, char* data, int length)
{
#ifdef _WIN32
    return recv(s, data, length, 0);
#else
    ssize_t n;
    do
        n = recv(s, data, size_t(length), 0);
    while (n < 0 && errno == EINTR);
    return int(n);
#endif
}

} // namespace net
