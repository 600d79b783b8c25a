// Replacing the record file: never written in place, never into a node that
// is not a regular file, never through a name someone else could plant.
#include "mkrecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeAll(int fd, const std::string& data)
{
    for (size_t at = 0; at < data.size();) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

} // namespace

bool replaceFile(const std::string& path, const std::string& data, std::string& error)
{
    std::string target = path;
    struct stat info;
    mode_t mode;
    if (lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            // Written through to the link's target, which is then replaced.
            char resolved[PATH_MAX];
            if (!realpath(path.c_str(), resolved) || stat(resolved, &info) != 0) {
                error = path + " is a symbolic link to nothing that exists";
                return false;
            }
            target = resolved;
        }
        if (!S_ISREG(info.st_mode)) {
            error = path + " exists and is not a regular file (a directory, device or pipe): "
                           "it is left as it is";
            return false;
        }
        mode = info.st_mode & 07777;
    } else if (errno == ENOENT) {
        // What a plain create would give.
        mode_t mask = umask(022);
        umask(mask);
        mode = 0666 & ~mask;
    } else {
        error = reason("cannot look at " + path);
        return false;
    }

    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    int fd = mkstemp(&temp[0]); // created exclusively: never an existing node or link
    if (fd < 0) {
        error = reason("cannot create a file in " + dir);
        return false;
    }
    bool ok = writeAll(fd, data) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        error = reason("cannot write " + path);
        unlink(temp.c_str());
        return false;
    }
    return true;
}
