// For tests only, loaded with LD_PRELOAD: modem lines for terminals that have
// none (pseudo-terminals), so that a test sees what a program does to DTR and
// RTS. VMC_FAKE_MODEM_LINES names a file holding the lines as a decimal
// number (TIOCM_* bits). The modem-line ioctls of a terminal whose driver
// refuses them read and change that number instead, and each change is
// appended to the file's name with ".log" as "SET <number>".
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Ioctl = int (*)(int, unsigned long, ...);

int readLines(const char* path)
{
    int lines = 0;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%d", &lines) != 1)
            lines = 0;
        std::fclose(f);
    }
    return lines;
}

void writeLines(const char* path, int lines)
{
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%d\n", lines);
        std::fclose(f);
    }
    if (FILE* log = std::fopen((std::string(path) + ".log").c_str(), "a")) {
        std::fprintf(log, "SET %d\n", lines);
        std::fclose(log);
    }
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const Ioctl real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int result = real(fd, request, arg);
    const int error = errno;
    const char* path = std::getenv("VMC_FAKE_MODEM_LINES");
    const bool modemLines =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (result == 0 || !modemLines || !path || !isatty(fd)) {
        errno = error;
        return result;
    }
    int* value = static_cast<int*>(arg);
    const int lines = readLines(path);
    switch (request) {
    case TIOCMGET: *value = lines; return 0;
    case TIOCMSET: writeLines(path, *value); return 0;
    case TIOCMBIS: writeLines(path, lines | *value); return 0;
    default: writeLines(path, lines & ~*value); return 0;
    }
}
