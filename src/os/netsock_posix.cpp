// The socket shim on BSD sockets.
#include "os/netsock.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace net {

namespace {

int mapHostError(int herr)
{
    switch (herr) {
    case HOST_NOT_FOUND: return LOOKUP_HOST_NOT_FOUND;
    case TRY_AGAIN: return LOOKUP_TRY_AGAIN;
    case NO_RECOVERY: return LOOKUP_NO_RECOVERY;
    case NO_DATA: return LOOKUP_NO_DATA;
    // Here the resolver's own code says only that the cause is in errno, so errno is read before
    // another call can change it.
    case NETDB_INTERNAL: return errno;
    default: return herr;
    }
}

} // namespace

int startup() { return 0; }

void cleanup() {}

int lastError() { return errno; }

void closeSocket(Socket s) { close(s); }

bool lookUpHost(const char* host, in_addr& address, int& error)
{
    error = 0;
    hostent store{};
    hostent* entry = nullptr;
    int herr = 0;
    std::vector<char> buffer(4096);
    const auto lookUp = [&] {
        return gethostbyname_r(host, &store, buffer.data(), buffer.size(), &entry, &herr);
    };
    // ERANGE means the buffer was too small. It doubles from 4096 bytes up to 1 MiB, and the
    // lambda asks for data() and size() anew each time because resize may move the storage.
    while (lookUp() == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!entry) {
        error = mapHostError(herr);
        return false;
    }
    // The entry points into buffer, so the address has to be copied out before this function
    // returns.
    return firstIPv4(*entry, address);
}

bool setBlocking(Socket s, bool blocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and the others stay set.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}

bool connectPending(int error) { return error == EINPROGRESS; }

int wait(Socket s, bool forWrite, uint32_t ms)
{
    pollfd p{s, short(forWrite ? POLLOUT : POLLIN), 0};
    int n;
    do
        n = poll(&p, 1, int(ms));
    while (n < 0 && errno == EINTR);
    // An error or hang-up on the socket also counts as ready, so after a connect only pendingError
    // tells whether it succeeded.
    return n > 0 ? 1 : n;
}

int pendingError(Socket s)
{
    // Reading SO_ERROR also clears it, so a second call would give 0.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int sendBytes(Socket s, const char* data, int length)
{
    // May send fewer bytes than asked; the count returned says how many went.
    return int(send(s, data, size_t(length), MSG_NOSIGNAL));
}

int recvBytes(Socket s, char* data, int length)
{
    ssize_t n;
    do
        n = recv(s, data, size_t(length), 0);
    while (n < 0 && errno == EINTR);
    return int(n);
}

} // namespace net
