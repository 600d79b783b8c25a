// ComPort on the Win32 communications API.
#include "os/comport.h"

#include <windows.h>

#include <mutex>

namespace {

// Held while a port's handle is closed, and while a cancel cuts its waits
// short from another thread: a cancel never reaches a closed handle, nor one
// that the system has since given to another file.
std::mutex handleLock;

} // namespace

ComPort::ComPort() : hPort(INVALID_HANDLE_VALUE) {}

ComPort::~ComPort() { close(); }

bool ComPort::isOpen() const { return hPort != INVALID_HANDLE_VALUE; }

bool ComPort::open(const char* name, uint32_t baud)
{
    if (isOpen())
        return false;
    cancelled = false;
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

    // The time-outs are set here once, so that the write bound holds from the
    // start and a port that refuses them is refused; each read sets its own.
    applied = ReadWait{1, 1};
    if (!SetupComm(hPort, 1024, 1024) || !SetCommState(hPort, &dcb) || !applyWait(ReadWait{0, 0})) {
        const DWORD code = GetLastError();
        close();
        return fail(int(code));
    }
    return true;
}

bool ComPort::applyWait(ReadWait wait)
{
    if (wait.totalMs == applied.totalMs && wait.gapMs == applied.gapMs)
        return true;
    COMMTIMEOUTS timeouts;
    if (wait.totalMs == 0) {
        // MAXDWORD alone: the read returns at once with what is there.
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = 0;
    } else {
        timeouts.ReadIntervalTimeout = wait.gapMs; // 0: not used
        timeouts.ReadTotalTimeoutConstant = wait.totalMs;
    }
    timeouts.ReadTotalTimeoutMultiplier = 0;
    // A board that stops reading must not hold a write for ever.
    timeouts.WriteTotalTimeoutMultiplier = WRITE_MULTIPLIER_MS;
    timeouts.WriteTotalTimeoutConstant = WRITE_CONSTANT_MS;
    if (!SetCommTimeouts(hPort, &timeouts))
        return fail(int(GetLastError()));
    applied = wait;
    return true;
}

uint32_t ComPort::read(unsigned char* buffer, uint32_t n, ReadWait wait)
{
    if (!isOpen())
        return 0;
    // Once cancelled, a read waits no longer than a POSIX one looks at the
    // flag: an answer on its way (the exit command's) is still taken.
    if (cancelled && wait.totalMs > CANCELLED_WAIT_MS)
        wait.totalMs = CANCELLED_WAIT_MS;
    if (!applyWait(wait))
        return 0;
    DWORD got = 0;
    ioThread = GetCurrentThreadId();
    if (!ReadFile(hPort, buffer, n, &got, NULL))
        fail(int(GetLastError()));
    else if (got < n)
        fail(int(ERROR_TIMEOUT));
    return got;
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

uint32_t ComPort::drop()
{
    if (!isOpen())
        return 0;
    // The count first: a byte that comes between the two calls is dropped
    // uncounted, as the purge alone would drop it.
    COMSTAT status{};
    DWORD errors = 0;
    const uint32_t dropped = ClearCommError(hPort, &errors, &status) ? status.cbInQue : 0;
    if (!PurgeComm(hPort, PURGE_RXCLEAR))
        fail(int(GetLastError()));
    return dropped;
}

uint32_t ComPort::waitingInput()
{
    COMSTAT status{};
    DWORD errors = 0;
    if (!isOpen() || !ClearCommError(hPort, &errors, &status))
        return 0;
    return status.cbInQue;
}

void ComPort::cancel()
{
    cancelled = true;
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
