// UUCP lock files: the lock of another program is honoured, ours is made
// whole before anyone can see it and removed when the port is closed.
#include "os/uucp_lock.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string uucpLockFolder = "/run/lock";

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
Lock readLock(const std::string& file, int& pid)
{
    pid = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Lock::None : Lock::Held;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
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

bool takeUucpLock(const std::string& devicePath, std::string& file)
{
    releaseUucpLock(file);
    if (uucpLockOwner(devicePath).held)
        return false;
    const std::string own = lockNames(devicePath).front();
    if (own.empty())
        return true; // no such device: opening it says why
    const std::string wanted = lockFile(own);

    // The lock is written whole under a name of its own, then linked to its
    // place: no one ever reads it half written, and of two takers one wins.
    static std::atomic<unsigned> serial{0};
    const std::string temporary = uucpLockFolder + "/LTMP." + std::to_string(getpid()) + "." +
                                  std::to_string(serial.fetch_add(1));
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return true; // no lock folder we may write to: taken without a lock
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
    const bool written = ::write(fd, text, size_t(length)) == length;
    ::close(fd);
    bool taken = false, held = false;
    for (int attempt = 0; written && attempt < 3 && !taken && !held; ++attempt) {
        if (::link(temporary.c_str(), wanted.c_str()) == 0) {
            taken = true;
            break;
        }
        if (errno != EEXIST)
            break; // a folder without hard links: taken without a lock
        int pid = 0;
        switch (readLock(wanted, pid)) {
        case Lock::Held: held = true; break;
        case Lock::Stale: ::unlink(wanted.c_str()); break; // a process that is gone
        case Lock::None: break;                            // released meanwhile
        }
    }
    ::unlink(temporary.c_str());
    if (taken)
        file = wanted;
    return !held;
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
