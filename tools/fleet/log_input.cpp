#include "log_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

const size_t LONGEST_LINE = 64 * 1024;

// A log opened for reading: a regular file up to the size it has now, or a
// pipe from a command, read against a deadline. A named pipe with no writer,
// a device or a file that grows as fast as it is read would hold advance,
// and the site's lock after it, for ever.
class LogInput {
public:
    bool open(const std::string& path, std::string& error)
    {
        name = path;
        fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat info;
        if (fstat(fd, &info) != 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISREG(info.st_mode)) {
            left = info.st_size;
            pipe = false;
            return true;
        }
        // A pipe a command writes into has no name: /proc names it pipe:[N].
        char target[64] = {};
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(self.c_str(), target, sizeof target - 1);
        if (S_ISFIFO(info.st_mode) && n > 0 && std::strncmp(target, "pipe:", 5) == 0) {
            left = MAX_PIPE_BYTES;
            pipe = true;
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(MAX_PIPE_SECONDS);
            return true;
        }
        error = path + (S_ISFIFO(info.st_mode) ? " is a named pipe" : " is not a regular file") +
                ": a log is a file, or a pipe from a command (--access - or <(zcat LOG.gz))";
        return false;
    }
    ~LogInput()
    {
        if (fd > 0)
            close(fd);
    }
    // The next piece into buffer: its size, 0 at the end, -1 on an error.
    ssize_t read(char* buffer, size_t size, std::string& error)
    {
        if (left <= 0) {
            if (pipe && bytesRead >= MAX_PIPE_BYTES) {
                error = name + " goes on past " + std::to_string(MAX_PIPE_BYTES >> 30) +
                        " GiB: read it from a file";
                return -1;
            }
            return 0;
        }
        for (;;) {
            if (pipe && std::chrono::steady_clock::now() >= deadline) {
                error = name + " did not end within " + std::to_string(MAX_PIPE_SECONDS) + " s";
                return -1;
            }
            const ssize_t n =
                ::read(fd, buffer, size_t(std::min<long long>(left, (long long)size)));
            if (n >= 0) {
                left -= n;
                bytesRead += n;
                return n;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = "cannot read " + name + ": " + std::strerror(errno);
                return -1;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd ready = {fd, POLLIN, 0};
            if (!pipe || wait.count() <= 0 ||
                poll(&ready, 1, int(std::min<long long>(wait.count(), 1000))) < 0) {
                if (pipe && wait.count() <= 0)
                    error = name + " did not end within " + std::to_string(MAX_PIPE_SECONDS) + " s";
                else
                    error = "cannot read " + name + ": " + std::strerror(errno);
                return -1;
            }
        }
    }

private:
    std::string name;
    int fd = -1;
    bool pipe = false;
    long long left = 0, bytesRead = 0;
    std::chrono::steady_clock::time_point deadline;
};

} // namespace

bool readLogLines(const std::string& path, const std::function<void(std::string_view)>& line,
                  const std::function<void()>& tooLong, std::string& error)
{
    LogInput in;
    if (!in.open(path, error))
        return false;
    std::vector<char> chunk(1 << 20);
    std::string pending;   // a line cut by the end of a chunk
    bool skipping = false; // inside a line too long to take
    ssize_t n;
    while ((n = in.read(chunk.data(), chunk.size(), error)) > 0) {
        std::string_view data(chunk.data(), size_t(n));
        for (size_t start = 0; start < data.size();) {
            const size_t end = data.find('\n', start);
            const std::string_view piece = data.substr(
                start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (!skipping && pending.size() + piece.size() > LONGEST_LINE) {
                skipping = true;
                pending.clear();
            }
            if (!skipping)
                pending.append(piece);
            if (end == std::string_view::npos)
                break;
            if (skipping)
                tooLong();
            else if (!pending.empty())
                line(pending);
            pending.clear();
            skipping = false;
            start = end + 1;
        }
    }
    if (n < 0)
        return false;
    if (skipping)
        tooLong();
    else if (!pending.empty())
        line(pending);
    return true;
}
