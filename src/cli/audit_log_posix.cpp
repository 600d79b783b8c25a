#include "cli/audit_log.h"

#include "os/portlist.h"
#include "os/portlist_usb.h"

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
    // The port list's reader, asked for the port's own name (ttyUSB0), then
    // for the device behind it when the name is an alias (/dev/serial/by-id/...).
    const auto serialOf = [](const std::string& path) {
        const size_t slash = path.rfind('/');
        return usbAdapterFromSysfs(portListRoot + "/sys", path.substr(slash + 1)).serial;
    };
    std::string serial = serialOf(portPath);
    char resolved[PATH_MAX];
    if (serial.empty() && realpath(portPath.c_str(), resolved))
        serial = serialOf(resolved);
    return serial;
}
