#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

namespace boardsim {

namespace {

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Absolute deadlines keep the line clock exact however late a wake-up comes.
void sleepUntil(int64_t deadlineNs)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool signalled(int signalFd)
{
    signalfd_siginfo info{};
    return read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

constexpr int64_t LONGEST_SLEEP_NS = 10000000;

std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

Pty::~Pty() { close(); }

bool Pty::open(const std::string& link, std::string& error)
{
    masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd < 0 || grantpt(masterFd) != 0 || unlockpt(masterFd) != 0) {
        error = errorText("cannot make a pseudo-terminal");
        return false;
    }
    char name[128];
    if (ptsname_r(masterFd, name, sizeof name) != 0) {
        error = errorText("cannot name the pseudo-terminal");
        return false;
    }
    slaveName = name;
    slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slaveFd < 0 || tcgetattr(slaveFd, &tio) != 0) {
        error = errorText("cannot open the pseudo-terminal's slave side");
        return false;
    }
    // Raw before anyone can reach it, so nothing is echoed or translated.
    cfmakeraw(&tio);
    if (tcsetattr(slaveFd, TCSANOW, &tio) != 0) {
        error = errorText("cannot set the pseudo-terminal raw");
        return false;
    }
    const int flags = fcntl(masterFd, F_GETFL);
    fcntl(masterFd, F_SETFL, flags | O_NONBLOCK);
    // Our own open came first, so the watch sees only the hosts.
    watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd >= 0 && inotify_add_watch(watchFd, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(watchFd);
        watchFd = -1;
    }

    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    // Link under a temporary name and rename, so the path appears ready in one step.
    const std::string temporary = link + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(name, temporary.c_str()) != 0) {
        error = errorText(("cannot create the link " + temporary).c_str());
        return false;
    }
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        error = errorText(("cannot create the link " + link).c_str());
        unlink(temporary.c_str());
        return false;
    }
    linkPath = link;
    return true;
}

void Pty::close()
{
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (watchFd >= 0)
        ::close(watchFd);
    masterFd = slaveFd = watchFd = -1;
}

bool Pty::hostPresent()
{
    if (watchFd < 0)
        return true;
    alignas(inotify_event) char buffer[4096];
    bool overflow = false, lastClosed = false;
    ssize_t n;
    while ((n = read(watchFd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++hosts;
            if ((event->mask & IN_CLOSE) && hosts > 0)
                lastClosed = --hosts == 0;
            if (event->mask & IN_Q_OVERFLOW)
                overflow = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (overflow)
        return true; // lost count: better to talk to nobody than to drop a host
    if (lastClosed && hosts == 0) {
        tcflush(slaveFd, TCIFLUSH);
        ioctl(slaveFd, TIOCNXCL);
    }
    return hosts > 0;
}

void Pty::removeLink()
{
    if (linkPath.empty())
        return;
    char target[256];
    const ssize_t n = readlink(linkPath.c_str(), target, sizeof target - 1);
    if (n >= 0) {
        target[n] = '\0';
        if (slaveName == target)
            unlink(linkPath.c_str());
    }
    linkPath.clear();
}

namespace {

// Closing the master throws away what the host has not read yet, so give the
// host a moment to take the last answer first. The pty hands bytes over to
// the slave side a little later than the write, hence the pause before each look.
void waitForHostToRead(int slave)
{
    const int64_t giveUp = nowNs() + 2000000000;
    int pending = 0;
    do {
        sleepUntil(nowNs() + 10000000);
    } while (ioctl(slave, FIONREAD, &pending) == 0 && pending > 0 && nowNs() < giveUp);
}

} // namespace

int serve(Pty& pty, int signalFd, Board& board, const ServeConfig& config)
{
    // One 8N1 character is 10 bit times; rounded up so the line is never faster.
    const int64_t byteNs = config.baud ? (10000000000LL + config.baud - 1) / config.baud : 0;
    // While paced, read at most about this far ahead of the line clock.
    const size_t chunk = byteNs ? 32 : 4096;
    const int64_t readAhead = static_cast<int64_t>(chunk) * byteNs;
    // A host that writes and never reads stops being read from here on.
    const size_t maxQueued = 1 << 20;

    struct Pending {
        uint8_t byte;
        int64_t ready; // when the byte that asked for it had fully arrived
    };
    std::deque<Pending> queued; // answer bytes not yet on the wire
    std::vector<uint8_t> wire;  // bytes whose time has come, not yet taken by the pty
    size_t wireDone = 0;
    int64_t rxFree = 0; // when the host's last byte so far has fully arrived
    int64_t txFree = 0; // when our last byte so far has fully left
    After finish = After::Nothing;
    bool deaf = false;       // stop-reading: the host's bytes stay where they are
    int64_t nextChatter = 0; // when the board next sends bytes of its own; 0: not yet due
    std::vector<uint8_t> answer;
    uint8_t buffer[4096];
    const int master = pty.master();
    // The default 50 us of timer slack would show on every exchange at high rates.
    if (byteNs)
        prctl(PR_SET_TIMERSLACK, 1UL);

    for (;;) {
        if (signalled(signalFd))
            return 0;
        const bool host = pty.hostPresent();
        const int64_t now = nowNs();

        const bool canRead = finish == After::Nothing && !deaf && queued.size() < maxQueued;
        bool tookInput = false;
        if (canRead && rxFree - now <= readAhead) {
            const ssize_t n = read(master, buffer, chunk);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::perror("vmc-boardsim: reading the line");
                return 1;
            }
            for (ssize_t i = 0; i < n && finish == After::Nothing; ++i) {
                // Back-to-back bytes follow each other on the line clock; a byte
                // after a pause starts when it was seen.
                const int64_t due = std::max(now, rxFree) + byteNs;
                rxFree = due;
                answer.clear();
                const After after = board.take(buffer[i], answer);
                if (after == After::Exited && config.exited)
                    config.exited(board);
                const int64_t ready = due + static_cast<int64_t>(board.answerDelayMs()) * 1000000;
                for (uint8_t b : answer)
                    queued.push_back({b, ready});
                if (after == After::HangUp || (after == After::Exited && config.once))
                    finish = after;
                deaf = deaf || after == After::StopReading;
            }
            tookInput = n > 0;
        }

        const int64_t chatterNs = static_cast<int64_t>(board.chatterIntervalMs()) * 1000000;
        if (chatterNs > 0 && board.chattering() && finish == After::Nothing) {
            if (nextChatter == 0)
                nextChatter = now + chatterNs;
            if (now >= nextChatter) {
                answer.clear();
                board.chatter(answer);
                for (uint8_t b : answer)
                    queued.push_back({b, now});
                nextChatter = std::max(nextChatter + chatterNs, now);
            }
        }

        if (wire.empty()) {
            while (!queued.empty()) {
                const int64_t end = std::max(txFree, queued.front().ready) + byteNs;
                if (end > now)
                    break;
                wire.push_back(queued.front().byte);
                txFree = end;
                queued.pop_front();
            }
        }
        if (!host) { // on the line with nobody listening: lost, as on a real one
            wire.clear();
            wireDone = 0;
        }
        if (wireDone < wire.size()) {
            const ssize_t n = write(master, wire.data() + wireDone, wire.size() - wireDone);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::perror("vmc-boardsim: writing the line");
                return 1;
            }
            if (n > 0)
                wireDone += static_cast<size_t>(n);
            if (wireDone == wire.size()) {
                wire.clear();
                wireDone = 0;
            }
        }
        const bool blocked = !wire.empty(); // the host is not reading: wait until it does

        if (finish != After::Nothing && queued.empty() && !blocked) {
            waitForHostToRead(pty.slave());
            pty.close();
            return 0;
        }
        if (tookInput)
            continue;

        int64_t deadline = nextChatter != 0 ? nextChatter : INT64_MAX;
        if (!blocked && !queued.empty())
            deadline = std::min(deadline, std::max(txFree, queued.front().ready) + byteNs);
        if (canRead && rxFree - now > readAhead)
            deadline = std::min(deadline, rxFree - readAhead);
        if (deadline != INT64_MAX) {
            // An answer held back for long must not keep the host's bytes or
            // a signal waiting: look again at least every 10 ms.
            sleepUntil(std::min(deadline, now + LONGEST_SLEEP_NS));
            continue;
        }
        // Idle: block until the host writes, the pty takes more, or a signal comes.
        pollfd fds[3] = {{master, 0, 0}, {signalFd, POLLIN, 0}, {pty.watch(), POLLIN, 0}};
        if (canRead)
            fds[0].events |= POLLIN;
        if (blocked)
            fds[0].events |= POLLOUT;
        if (poll(fds, pty.watch() >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) {
            std::perror("vmc-boardsim: waiting on the line");
            return 1;
        }
    }
}

} // namespace boardsim
