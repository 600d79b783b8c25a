#include "cli/audit_log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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
    // Not blocking on a FIFO without a reader; a log is a regular file.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                0644);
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

bool AuditLog::writeLine(const std::string& line, std::string& error)
{
    // One write: with O_APPEND the system puts the whole line at the end of
    // the file at once, whatever other processes append.
    ssize_t written;
    do
        written = write(fd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written != ssize_t(line.size())) {
        error = written < 0 ? std::strerror(errno) : "zapisano tylko czesc wiersza";
        return false;
    }
    if (fdatasync(fd) != 0 && errno != EINVAL) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string adapterSerial(const std::string& portPath)
{
    // A USB serial device: /sys/class/tty/NAME/device is its interface; the
    // USB device above it has the serial number, where the adapter has one.
    char resolved[PATH_MAX];
    if (!realpath(portPath.c_str(), resolved))
        return "";
    const char* slash = std::strrchr(resolved, '/');
    const std::string device = "/sys/class/tty/" + std::string(slash ? slash + 1 : resolved);
    char sysPath[PATH_MAX];
    if (!realpath((device + "/device").c_str(), sysPath))
        return "";
    std::string dir = sysPath;
    for (int up = 0; up < 4 && dir.size() > 1; up++) {
        std::ifstream serial(dir + "/serial");
        std::string value;
        if (serial && std::getline(serial, value) && !value.empty())
            return value;
        dir.erase(dir.rfind('/'));
    }
    return "";
}
