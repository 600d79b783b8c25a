#include "cli/audit_log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AuditLog::~AuditLog()
{
    if (fd >= 0)
        close(fd);
}

bool AuditLog::isOpen() const { return fd >= 0; }

bool AuditLog::open(const std::string& path, std::string& error)
{
    name = path;
    // Not blocking on a FIFO without a reader; a log is a regular file. Read
    // too where allowed, to see a line another process left cut short.
    const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    fd = ::open(path.c_str(), O_RDWR | flags, 0644);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "to nie zwykly plik";
        close(fd);
        fd = -1;
        return false;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    return true;
}

bool AuditLog::writeText(const std::string& text, size_t& written, std::string& error)
{
    // One write: with O_APPEND the system puts the whole line at the end of
    // the file at once, whatever other processes append. Past a file-size
    // limit (SIGXFSZ ignored) or on a full disk it writes part, or fails.
    ssize_t n;
    do
        n = write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    written = n > 0 ? size_t(n) : 0;
    if (n < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (fdatasync(fd) != 0 && errno != EINVAL) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool AuditLog::endsMidLine()
{
    struct stat st {};
    char last = '\n';
    return fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
           last != '\n';
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}
