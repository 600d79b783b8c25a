// ComPort on the Win32 communications API.
#include "os/comport.h"
#include "os/readtimeout.h"

#include <windows.h>

#include <mutex>

namespace {

// Held while a port's handle is closed, and while a stop cuts its waits
// short from another thread: a cancel never reaches a closed handle, nor one
// that the system has since given to another file.
std::mutex handleLock;

} // namespace

ComPort::ComPort(const std::atomic<bool>& stopRequested)
    : stopRequested(stopRequested), hPort(INVALID_HANDLE_VALUE)
{
}

ComPort::~ComPort() { close(); }

bool ComPort::isOpen() const { return hPort != INVALID_HANDLE_VALUE; }

bool ComPort::open(const char* name, uint32_t baud, uint32_t timeout)
{
    if (isOpen())
        return false;
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return fail(int(GetLastError()));
    // The state as found, put back at close. Windows cannot read DTR and RTS
    // back (GetCommModemStatus gives only the inputs), so "as found" is what
    // the driver's DCB says of them: their control mode at open.
    found.reset(new DCB{});
    found->DCBlength = sizeof(DCB);
    if (!GetCommState(h, found.get()))
        found.reset();
    ioThread = 0;
    {
        std::lock_guard<std::mutex> held(handleLock);
        hPort = h;
    }

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb); // every field not set below stays 0
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;

    if (!SetupComm(hPort, 1024, 1024) || !SetCommState(hPort, &dcb) || !setTimeOut(timeout)) {
        const DWORD code = GetLastError();
        close();
        return fail(int(code));
    }
    return true;
}

bool ComPort::setTimeOut(uint32_t ms)
{
    if (!isOpen())
        return false;
    const ReadTimeouts t = readTimeoutsFor(ms);
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = t.interval;
    timeouts.ReadTotalTimeoutMultiplier = t.multiplier;
    timeouts.ReadTotalTimeoutConstant = t.constant;
    // A board that stops reading must not hold a write for ever.
    timeouts.WriteTotalTimeoutMultiplier = WRITE_MULTIPLIER_MS;
    timeouts.WriteTotalTimeoutConstant = WRITE_CONSTANT_MS;
    return SetCommTimeouts(hPort, &timeouts) != 0;
}

bool ComPort::read(unsigned char* buffer, uint32_t n)
{
    if (!isOpen())
        return false;
    DWORD got = 0;
    ioThread = GetCurrentThreadId();
    if (!ReadFile(hPort, buffer, n, &got, NULL))
        return fail(int(GetLastError()));
    return got == n || fail(int(ERROR_TIMEOUT));
}

bool ComPort::write(const unsigned char* buffer, uint32_t n)
{
    if (!isOpen())
        return false;
    DWORD sent = 0;
    ioThread = GetCurrentThreadId();
    if (!WriteFile(hPort, buffer, n, &sent, NULL))
        return fail(int(GetLastError()));
    return sent == n || fail(int(ERROR_TIMEOUT));
}

bool ComPort::dropWaiting(uint32_t& dropped)
{
    // The count first: a byte that comes between the two calls is dropped
    // uncounted, as the purge alone would drop it.
    COMSTAT status{};
    DWORD errors = 0;
    if (ClearCommError(hPort, &errors, &status))
        dropped = status.cbInQue;
    return PurgeComm(hPort, PURGE_RXCLEAR) != 0 || fail(int(GetLastError()));
}

uint32_t ComPort::waitingInput()
{
    COMSTAT status{};
    DWORD errors = 0;
    if (!isOpen() || !ClearCommError(hPort, &errors, &status))
        return 0;
    return status.cbInQue;
}

void ComPort::cutWaitsShort()
{
    // The pending read or write on this handle ends at once, whichever
    // thread waits in it: CancelIoEx for the handle, CancelSynchronousIo for
    // the thread that made the last call.
    std::lock_guard<std::mutex> held(handleLock);
    if (!isOpen())
        return;
    CancelIoEx(hPort, NULL);
    if (HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, ioThread)) {
        CancelSynchronousIo(thread);
        CloseHandle(thread);
    }
}

bool ComPort::close()
{
    std::lock_guard<std::mutex> held(handleLock);
    if (isOpen()) {
        if (found)
            SetCommState(hPort, found.get());
        CloseHandle(hPort);
    }
    hPort = INVALID_HANDLE_VALUE;
    found.reset();
    return true;
}
