// A serial port as a byte line (byteline.h): one fixed line format (8N1, no
// flow control, DTR and RTS off while open, put back as found at close; on
// Linux the driver's low latency asked for while open),
// reads that wait as each call says, bounded writes, and a cancel that ends
// any wait within a fraction of a second.
#pragma once
#include "os/byteline.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#ifdef _WIN32
struct _DCB;
#else
struct termios;
#endif

class ComPort : public ByteLine {
public:
    ComPort();
    ~ComPort() override;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    bool open(const char* name, uint32_t baud) override;
    bool close() override;
    uint32_t read(unsigned char* buffer, uint32_t n, ReadWait wait) override;
    bool write(const unsigned char* buffer, uint32_t n) override;
    uint32_t drop() override;
    void cancel() override;
    void pause(uint32_t ms) override;
    uint64_t clockMs() override;

    bool isOpen() const;
    // How many bytes have been received and not yet read (0 when closed).
    uint32_t waitingInput();

    // Why the last failed call failed: errno, or GetLastError on Windows;
    // ownTerminal when open refused the terminal the program runs in,
    // claimedByLock when another program's UUCP lock file claims the port,
    // lockNotMade when no lock could be made in a lock folder this user may
    // write to (Linux). Kept until the next failure: a front end reads it to
    // tell the user why.
    int lastError() const { return error; }
    static constexpr int ownTerminal = -1;
    static constexpr int claimedByLock = -2;
    static constexpr int lockNotMade = -3;

private:
    bool fail(int code); // keeps code, returns false
    int error = 0;
    // Set by cancel, cleared by open: every wait on the line looks at it.
    std::atomic<bool> cancelled{false};
#ifdef _WIN32
    bool applyWait(ReadWait wait);          // the COMMTIMEOUTS for a read with this wait
    void* hPort;                            // HANDLE; INVALID_HANDLE_VALUE while closed
    std::atomic<unsigned long> ioThread{0}; // the thread in the last read or write
    ReadWait applied{0, 0};                 // the read wait the port's time-outs now give
    std::unique_ptr<_DCB> found;            // the port's state at open, DTR and RTS control
                                            // included, put back at close
#else
    int fd;                         // -1 while closed
    std::unique_ptr<termios> saved; // the device's settings before open, put back at close
    int foundModemLines = -1;       // DTR and RTS at open (TIOCMGET); -1: the device has none
    std::string lockFile;           // this run's UUCP lock file while the port is open
    bool lowLatencySet = false;     // open set the driver's low-latency flag: close clears it
#endif
};
