// Thin socket shim: one set of names over WinSock (netsock_win32.cpp) and BSD
// sockets (netsock_posix.cpp), so the HTTP client and the test servers are
// written once. Error codes are WinSock's on Windows and errno values
// elsewhere; host look-up errors use WinSock's numbers on both.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

struct hostent;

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
int startup();
void cleanup();

// The code of the last failed socket call (WSAGetLastError or errno).
int lastError();

void closeSocket(Socket s);

// Looks a host up (gethostbyname; its re-entrant form where there is one, as
// runs and test servers may look up on several threads). Gives its IPv4
// address in network byte order, or false with the WinSock-numbered error
// code in `error` (0 when the resolver gave no entry without saying why).
bool lookUpHost(const char* host, in_addr& address, int& error);
// The first IPv4 address of a look-up's entry; false (a failed look-up with
// code 0) when it holds none.
bool firstIPv4(const hostent& entry, in_addr& address);

bool setBlocking(Socket s, bool blocking);

// True when a non-blocking connect has only started (finish it by waiting).
bool connectPending(int error);

// Waits up to `ms` for the socket: for data (or a close) when `forWrite` is
// false, for a finished connect when true. Returns 1 when ready, 0 when the
// time ran out, -1 on error (lastError() tells).
int wait(Socket s, bool forWrite, uint32_t ms);

// The outcome of a finished non-blocking connect: 0 or the error code.
int pendingError(Socket s);

// send and recv; a peer that has gone gives an error, never SIGPIPE.
int sendBytes(Socket s, const char* data, int length);
int recvBytes(Socket s, char* data, int length);

} // namespace net
