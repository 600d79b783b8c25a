// ComPort on a POSIX serial device (a real UART, a USB adapter or a pty).
#include "os/comport.h"
#include "os/uucp_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

bool speedFor(uint32_t baud, speed_t& speed)
{
    static const struct {
        uint32_t baud;
        speed_t speed;
    } table[] = {
        {1200, B1200},       {2400, B2400},       {4800, B4800},     {9600, B9600},
        {19200, B19200},     {38400, B38400},     {57600, B57600},   {115200, B115200},
        {230400, B230400},   {460800, B460800},   {500000, B500000}, {921600, B921600},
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

// How long one wait on the line may last before the cancel flag is looked at:
// a cancelled read waits no longer than its first slice.
constexpr int STOP_LOOK_MS = int(CANCELLED_WAIT_MS);

// Waits up to waitMs (-1: no limit) for the port to be ready for `events`,
// in slices, so that a cancel ends the wait within STOP_LOOK_MS. The port is
// looked at before the flag, so that an answer already come is never lost to
// a cancel. 1: ready; 0: the time ran out; -1: failed or cancelled, with
// errno set.
int waitFor(int fd, short events, int64_t waitMs, const std::atomic<bool>& cancelled)
{
    for (;;) {
        const int slice = waitMs < 0 || waitMs > STOP_LOOK_MS ? STOP_LOOK_MS : int(waitMs);
        const uint64_t start = nowMs();
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, slice);
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (cancelled) {
            errno = EINTR;
            return -1;
        }
        if (waitMs >= 0) {
            waitMs -= int64_t(nowMs() - start);
            if (waitMs <= 0)
                return 0;
        }
    }
}

// The controlling terminal's device, from /proc (field 7 of stat); 0 if none.
dev_t controllingTerminal()
{
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f)
        return 0;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // The command name in parentheses may hold spaces; the fields after it do not.
    const char* p = nullptr;
    for (const char* c = text; *c; ++c)
        if (*c == ')')
            p = c;
    char state = 0;
    int parent = 0, group = 0, session = 0, tty = 0;
    if (!p || std::sscanf(p + 1, " %c %d %d %d %d", &state, &parent, &group, &session, &tty) != 5)
        return 0;
    return dev_t(unsigned(tty));
}

// The terminal the program runs in: raw mode there would take Ctrl-C away
// and leave the user's shell unusable.
bool isOwnTerminal(int f)
{
    struct stat port {};
    if (fstat(f, &port) != 0 || !S_ISCHR(port.st_mode))
        return false;
    if (port.st_rdev == makedev(5, 0) || port.st_rdev == controllingTerminal()) // /dev/tty
        return true;
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (isatty(stream) && fstat(stream, &st) == 0 && st.st_rdev == port.st_rdev)
            return true;
    }
    return false;
}

// Another program holds the port in exclusive mode (TIOCEXCL). Its open
// refuses everyone else but root: as root the open goes through, and the
// mode is asked for, so that root leaves a held port alone too.
bool heldExclusive(int f)
{
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ioctl(f, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)f;
    return false;
#endif
}

// 8N1, raw, no flow control of any kind, reads governed by poll().
bool configureLine(int fd, uint32_t baud)
{
    speed_t speed;
    termios tio{};
    if (!speedFor(baud, speed)) {
        errno = EINVAL;
        return false;
    }
    if (tcgetattr(fd, &tio) != 0)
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

#ifdef __linux__
// A USB serial adapter holds what the board sends for its latency timer
// (FTDI: 16 ms), and every acknowledgement waits that long. Linux drivers
// that can shorten it (ftdi_sio: to 1 ms) do so while the port's
// ASYNC_LOW_LATENCY flag is set, which any user who may open the port may
// set. True when this call set it. A driver that refuses (a pty), or takes
// the call and ignores it, leaves the port as it was: no failure.
bool askLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY))
        return false;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

// The flag outlives the port's use (until the adapter is unplugged): the
// open that set it clears it again.
void putBackLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || !(serial.flags & ASYNC_LOW_LATENCY))
        return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}
#else
bool askLowLatency(int) { return false; }
void putBackLatency(int) {}
#endif

} // namespace

ComPort::ComPort() : fd(-1), saved(new termios{}) {}

ComPort::~ComPort() { close(); }

bool ComPort::isOpen() const { return fd >= 0; }

bool ComPort::open(const char* name, uint32_t baud)
{
    if (isOpen())
        return false;
    cancelled = false;
    // A port another program has claimed is not even opened: the open alone
    // raises DTR, which resets many devices.
    switch (takeUucpLock(name, lockFile)) {
    case UucpLockTaking::Held: return fail(claimedByLock);
    case UucpLockTaking::NotMade: return fail(lockNotMade);
    case UucpLockTaking::Taken: break;
    }
    // Non-blocking: the open never waits for a carrier, and no read or write
    // can block beyond the waits below, which a cancel cuts short.
    int f = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
        const int code = errno;
        releaseUucpLock(lockFile);
        return fail(code);
    }
    if (isOwnTerminal(f)) {
        ::close(f);
        releaseUucpLock(lockFile);
        return fail(ownTerminal);
    }
    if (heldExclusive(f)) {
        ::close(f);
        releaseUucpLock(lockFile);
        return fail(EBUSY);
    }
    // Exclusive use: TIOCEXCL does not stop root, the lock does (and
    // heldExclusive above keeps root off a port held that way). The settings
    // are saved before they are changed, to be put back at close.
    const bool savedOk =
        flock(f, LOCK_EX | LOCK_NB) == 0 && isatty(f) && tcgetattr(f, saved.get()) == 0;
    if (!savedOk || ioctl(f, TIOCEXCL) != 0 || !configureLine(f, baud)) {
        const int code = errno;
        if (savedOk) {
            tcsetattr(f, TCSANOW, saved.get());
            ioctl(f, TIOCNXCL);
        }
        ::close(f);
        releaseUucpLock(lockFile);
        return fail(code);
    }
    // DTR and RTS off, as they were found put back at close; a pty has no
    // modem lines, so a refusal is no failure.
    int found = 0;
    foundModemLines = ioctl(f, TIOCMGET, &found) == 0 ? found & (TIOCM_DTR | TIOCM_RTS) : -1;
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(f, TIOCMBIC, &lines);
    lowLatencySet = askLowLatency(f);
    fd = f;
    return true;
}

uint32_t ComPort::read(unsigned char* buffer, uint32_t n, ReadWait wait)
{
    if (!isOpen())
        return 0;
    const uint64_t start = nowMs();
    uint64_t lastByte = 0;
    uint32_t got = 0;
    while (got < n) {
        // What is left of the whole wait, or of the gap after the last byte.
        int64_t left = int64_t(start + wait.totalMs) - int64_t(nowMs());
        if (got > 0 && wait.gapMs != 0)
            left = std::min(left, int64_t(lastByte + wait.gapMs) - int64_t(nowMs()));
        // With no time left, the bytes already there are still taken.
        const int ready = left > 0 ? waitFor(fd, POLLIN, left, cancelled) : 1;
        if (ready <= 0) {
            fail(ready == 0 ? ETIMEDOUT : errno);
            return got;
        }
        ssize_t k = ::read(fd, buffer + got, n - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && errno == EAGAIN) {
            if (left > 0)
                continue;
            fail(ETIMEDOUT);
            return got;
        }
        if (k <= 0) {
            fail(k == 0 ? EIO : errno); // 0: the line hung up
            return got;
        }
        got += uint32_t(k);
        lastByte = nowMs();
    }
    return got;
}

bool ComPort::write(const unsigned char* buffer, uint32_t n)
{
    if (!isOpen())
        return false;
    const uint64_t giveUp = nowMs() + writeTotalLimit(n);
    uint32_t done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, buffer + done, n - done);
        if (k > 0) {
            done += uint32_t(k);
            continue;
        }
        if (k == 0 || (errno != EINTR && errno != EAGAIN))
            return fail(k == 0 ? EIO : errno);
        // The line takes no more: a board that stopped reading, or a full
        // buffer. Wait for room, within the write's bound.
        const int64_t left = int64_t(giveUp) - int64_t(nowMs());
        const int ready = left > 0 ? waitFor(fd, POLLOUT, left, cancelled) : 0;
        if (ready <= 0)
            return fail(ready == 0 ? ETIMEDOUT : errno);
    }
    return true;
}

uint32_t ComPort::drop()
{
    // Read away rather than flush, so that the caller learns how many there
    // were. With VMIN and VTIME 0 an empty line reads as 0 bytes.
    uint32_t dropped = 0;
    unsigned char away[256];
    while (isOpen()) {
        const ssize_t k = ::read(fd, away, sizeof away);
        if (k > 0) {
            dropped += uint32_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && errno != EAGAIN)
            fail(errno);
        break;
    }
    return dropped;
}

uint32_t ComPort::waitingInput()
{
    int count = 0;
    if (!isOpen() || ioctl(fd, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return uint32_t(count);
}

// An atomic store alone, so that a signal handler may call it: every wait
// looks at the flag at least every STOP_LOOK_MS.
void ComPort::cancel() { cancelled = true; }

bool ComPort::close()
{
    if (isOpen()) {
        if (foundModemLines >= 0) {
            int raise = foundModemLines, drop = ~foundModemLines & (TIOCM_DTR | TIOCM_RTS);
            ioctl(fd, TIOCMBIS, &raise);
            ioctl(fd, TIOCMBIC, &drop);
        }
        if (lowLatencySet)
            putBackLatency(fd);
        tcsetattr(fd, TCSANOW, saved.get());
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        releaseUucpLock(lockFile);
    }
    fd = -1;
    foundModemLines = -1;
    lowLatencySet = false;
    return true;
}
