// A serial port: one fixed line format (8N1, no flow control, DTR and RTS off
// while open, put back as found at close),
// exact-count reads and writes, and one read time-out T that bounds a read of
// n bytes to T*n+T ms, or T ms of silence once a byte has arrived. A write is
// bounded too (readtimeout.h), and a stop request (the flag the port is
// given) ends any wait on the line within a fraction of a second: the call
// then fails.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#ifdef _WIN32
struct _DCB;
#else
struct termios;
#endif

class ComPort {
public:
    // stopRequested belongs to the run the port serves, and outlives the port.
    explicit ComPort(const std::atomic<bool>& stopRequested);
    ComPort(); // a port no stop request reaches: for probing which ports open
    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    bool open(const char* name, uint32_t baud, uint32_t timeout);
    bool setTimeOut(uint32_t ms);
    bool read(unsigned char* buffer, uint32_t n);
    bool write(const unsigned char* buffer, uint32_t n);
    // Drops every byte received and not yet read, so that the next read sees
    // only what arrives after this call; `dropped`, if given, gets their count.
    bool dropInput(uint32_t* dropped = nullptr);
    // How many bytes have been received and not yet read (0 when closed).
    uint32_t waitingInput();
    bool close();
    bool isOpen() const;
    // Called from another thread once the stop flag is set, to end a wait on
    // the line now. Only Windows needs it: POSIX waits look at the flag.
    void cutWaitsShort();

    // Why the last failed call failed: errno, or GetLastError on Windows;
    // ownTerminal when open refused the terminal the program runs in,
    // claimedByLock when another program's UUCP lock file claims the port
    // (Linux). Kept until the next failure: a front end reads it to tell the
    // user why.
    int lastError() const { return error; }
    static constexpr int ownTerminal = -1;
    static constexpr int claimedByLock = -2;

private:
    bool fail(int code); // keeps code, returns false
    // The platform's half of dropInput: the port is open, dropped is 0.
    bool dropWaiting(uint32_t& dropped);
    const std::atomic<bool>& stopRequested;
    int error = 0;
#ifdef _WIN32
    void* hPort;                            // HANDLE; INVALID_HANDLE_VALUE while closed
    std::atomic<unsigned long> ioThread{0}; // the thread in the last read or write
    std::unique_ptr<_DCB> found;            // the port's state at open, DTR and RTS control
                                            // included, put back at close
#else
    int fd;                         // -1 while closed
    uint32_t timeoutMs;             // T of the read time-out rule
    std::unique_ptr<termios> saved; // the device's settings before open, put back at close
    int foundModemLines = -1;       // DTR and RTS at open (TIOCMGET); -1: the device has none
    std::string lockFile;           // this run's UUCP lock file while the port is open
#endif
};
