// ComPort on a POSIX serial device (a real UART, a USB adapter or a pty).
#include "os/comport.h"
#include "os/readtimeout.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

bool speedFor(uint32_t baud, speed_t& speed)
{
    static const struct { uint32_t baud; speed_t speed; } table[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {500000, B500000}, {921600, B921600},
        {1000000, B1000000}, {2000000, B2000000},
    };
    for (const auto& row : table) {
        if (row.baud == baud) {
            speed = row.speed;
            return true;
        }
    }
    return false;
}

uint64_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// 8N1, raw, no flow control of any kind, reads governed by poll().
bool configureLine(int fd, uint32_t baud)
{
    speed_t speed;
    termios tio{};
    if (!speedFor(baud, speed) || tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

ComPort::ComPort() : fd(-1), timeoutMs(0) {}

ComPort::~ComPort() { close(); }

bool ComPort::isOpen() const { return fd >= 0; }

bool ComPort::open(const char* name, uint32_t baud, uint32_t timeout)
{
    if (isOpen())
        return false;
    // Non-blocking only so that the open itself never waits for a carrier.
    int f = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return false;
    // Exclusive use: TIOCEXCL does not stop root, the lock does.
    bool ok = flock(f, LOCK_EX | LOCK_NB) == 0 && isatty(f) && ioctl(f, TIOCEXCL) == 0 &&
              configureLine(f, baud) && fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!ok) {
        ::close(f);
        return false;
    }
    // DTR and RTS off; a pty has no modem lines, so a refusal is no failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(f, TIOCMBIC, &lines);
    fd = f;
    if (!setTimeOut(timeout)) {
        close();
        return false;
    }
    return true;
}

bool ComPort::setTimeOut(uint32_t ms)
{
    if (!isOpen())
        return false;
    timeoutMs = ms;
    return true;
}

bool ComPort::read(unsigned char* buffer, uint32_t n)
{
    if (!isOpen())
        return false;
    // A zero in a field switches that limit off, as COMMTIMEOUTS does.
    const ReadTimeouts t = readTimeoutsFor(timeoutMs);
    const uint64_t total = readTotalLimit(t, n);
    const uint64_t start = nowMs();
    uint64_t lastByte = 0;
    uint32_t got = 0;
    while (got < n) {
        int64_t wait = -1;
        if (total != 0)
            wait = int64_t(start + total) - int64_t(nowMs());
        if (got > 0 && t.interval != 0) {
            int64_t gap = int64_t(lastByte + t.interval) - int64_t(nowMs());
            wait = wait < 0 ? gap : (gap < wait ? gap : wait);
        }
        if (wait < 0 && (total != 0 || (got > 0 && t.interval != 0)))
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, wait > 0x7fffffff ? 0x7fffffff : int(wait));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t k = ::read(fd, buffer + got, n - got);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k <= 0)
            return false; // the line hung up
        got += uint32_t(k);
        lastByte = nowMs();
    }
    return true;
}

bool ComPort::write(const unsigned char* buffer, uint32_t n)
{
    if (!isOpen())
        return false;
    uint32_t done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, buffer + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        done += uint32_t(k);
    }
    return true;
}

bool ComPort::dropInput()
{
    if (!isOpen())
        return false;
    return tcflush(fd, TCIFLUSH) == 0;
}

bool ComPort::close()
{
    if (isOpen()) {
        ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    fd = -1;
    return true;
}

ComPort* comPort = new ComPort;
