// UUCP lock files: the lock of another program is honoured, ours is made
// whole before anyone can see it and removed when the port is closed.
#include "os/uucp_lock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string uucpLockFolder = "/run/lock";
int uucpLockTakeoverPauseMs = 0;

namespace {

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names of the lock files that may claim a device: its own name first
// (empty when the device is not there), then the name it was given by (a
// link such as /dev/serial/by-id/...), when that differs.
std::vector<std::string> lockNames(const std::string& devicePath)
{
    std::vector<std::string> names(1);
    char resolved[PATH_MAX];
    if (realpath(devicePath.c_str(), resolved))
        names.front() = baseName(resolved);
    const std::string given = baseName(devicePath);
    if (!given.empty() && given != names.front())
        names.push_back(given);
    return names;
}

std::string lockFile(const std::string& name) { return uucpLockFolder + "/LCK.." + name; }

enum class Lock { None, Stale, Held };

// What a lock file says: its process id as ASCII digits (HDB), or as a
// binary int of 4 bytes (the older form). A lock without a readable id is
// taken as held: it may be another program's, half written.
Lock readLockAt(int fd, int& pid)
{
    pid = 0;
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n == 4 && (text[0] < '0' || text[0] > '9') && text[0] != ' ') {
        std::memcpy(&pid, text, sizeof pid);
    } else if (n > 0) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && value > 0 && value <= INT_MAX)
            pid = int(value);
    }
    if (pid <= 0) {
        pid = 0;
        return Lock::Held;
    }
    // Another board of this program holds it too: held.
    if (pid == int(getpid()) || kill(pid, 0) == 0 || errno == EPERM)
        return Lock::Held;
    return Lock::Stale;
}

int openLock(const std::string& file)
{
    return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

Lock readLock(const std::string& file, int& pid)
{
    pid = 0;
    const int fd = openLock(file);
    if (fd < 0)
        return errno == ENOENT ? Lock::None : Lock::Held;
    const Lock lock = readLockAt(fd, pid);
    ::close(fd);
    return lock;
}

// Our lock, written whole under a temporary name in the lock folder. The
// folder is everyone's to write, so the name is one no one can know
// beforehand, and the file is made new (O_EXCL) and never through a link: a
// name someone has planted is stepped around with another. -1 with errno
// when none can be made.
int makeTemporaryLock(std::string& name)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != ssize_t(sizeof random))
            return -1;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
        name = uucpLockFolder + "/LTMP." + std::to_string(getpid()) + "." + suffix;
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        // Readable by every program that asks who holds the port, whatever the umask.
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
        if (fchmod(fd, 0644) == 0 && ::write(fd, text, size_t(length)) == length)
            return fd;
        const int error = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

// Why no temporary lock could be made: there is no lock folder, or none this
// user may write to. Then there is no lock to take, and none to honour from
// this user either.
bool noFolderToLockIn(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
           error == EROFS;
}

// Waits a while for our turn at taking over a stale lock (a flock on it):
// true once we have it; false when another taker keeps it that long, and so
// wins, or when the file cannot be locked (errno is then not EWOULDBLOCK).
bool waitForTurn(int fd)
{
    for (int waited = 0; waited < 5000; waited += 10) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        usleep(10 * 1000);
    }
    errno = EWOULDBLOCK;
    return false;
}

enum class Takeover { Replaced, Held, Gone, Failed };

// Replaces the stale lock at `wanted` with our whole lock at `temporary`.
//
// Of two takers that both judged it stale, one only may replace it, and the
// other must never remove the lock the first put there. No lock on the
// folder is needed (it is root's, and open to all): the takers take turns by
// a flock on the stale file itself. Under it each checks again that the name
// still leads to that very file (its open descriptor keeps the inode from
// being reused) and that its process is still gone; the first then renames
// its lock over it, so that the name never stands empty. The stale file is
// removed only this way, by a taker holding its flock, since its owner is
// gone: the second taker finds the name leading elsewhere, replaces nothing,
// and links again, which meets the first one's lock.
Takeover takeOverStale(const std::string& wanted, const std::string& temporary)
{
    const int fd = openLock(wanted);
    if (fd < 0)
        return errno == ENOENT ? Takeover::Gone : Takeover::Held;
    Takeover result = Takeover::Held;
    int pid = 0;
    struct stat found {};
    struct stat named {};
    if (fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && readLockAt(fd, pid) == Lock::Stale) {
        if (!waitForTurn(fd))
            result = errno == EWOULDBLOCK ? Takeover::Held : Takeover::Failed;
        else if (lstat(wanted.c_str(), &named) != 0 || named.st_dev != found.st_dev ||
                 named.st_ino != found.st_ino)
            result = Takeover::Gone; // replaced or released meanwhile
        else if (readLockAt(fd, pid) == Lock::Stale) {
            if (uucpLockTakeoverPauseMs > 0)
                usleep(useconds_t(uucpLockTakeoverPauseMs) * 1000);
            // Fails where the stale lock is another user's in a sticky folder.
            result = ::rename(temporary.c_str(), wanted.c_str()) == 0 ? Takeover::Replaced
                                                                      : Takeover::Failed;
        }
    }
    ::close(fd); // and the flock with it
    return result;
}

} // namespace

UucpLockOwner uucpLockOwner(const std::string& devicePath)
{
    UucpLockOwner owner;
    for (const std::string& name : lockNames(devicePath)) {
        int pid = 0;
        if (name.empty())
            continue;
        if (readLock(lockFile(name), pid) == Lock::Held) {
            owner.held = true;
            owner.pid = pid;
            owner.file = lockFile(name);
            return owner;
        }
    }
    return owner;
}

UucpLockTaking takeUucpLock(const std::string& devicePath, std::string& file)
{
    releaseUucpLock(file);
    if (uucpLockOwner(devicePath).held)
        return UucpLockTaking::Held;
    const std::string own = lockNames(devicePath).front();
    if (own.empty())
        return UucpLockTaking::Taken; // no such device: opening it says why
    const std::string wanted = lockFile(own);

    // The lock is written whole under a name of its own, then linked to its
    // place: no one ever reads it half written, and of two takers one wins.
    std::string temporary;
    const int fd = makeTemporaryLock(temporary);
    if (fd < 0)
        return noFolderToLockIn(errno) ? UucpLockTaking::Taken : UucpLockTaking::NotMade;
    ::close(fd);
    UucpLockTaking result = UucpLockTaking::NotMade;
    bool renamed = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (::link(temporary.c_str(), wanted.c_str()) == 0) {
            result = UucpLockTaking::Taken;
            break;
        }
        if (errno != EEXIST)
            break; // a folder without hard links, or no room
        const Takeover takeover = takeOverStale(wanted, temporary);
        if (takeover == Takeover::Replaced) {
            result = UucpLockTaking::Taken;
            renamed = true;
            break;
        }
        if (takeover != Takeover::Gone) {
            result = takeover == Takeover::Held ? UucpLockTaking::Held : UucpLockTaking::NotMade;
            break;
        }
        // Released or taken meanwhile: link again, to find which.
    }
    if (!renamed)
        ::unlink(temporary.c_str());
    if (result == UucpLockTaking::Taken)
        file = wanted;
    return result;
}

void releaseUucpLock(std::string& file)
{
    if (file.empty())
        return;
    int pid = 0;
    readLock(file, pid);
    if (pid == int(getpid()))
        ::unlink(file.c_str());
    file.clear();
}
