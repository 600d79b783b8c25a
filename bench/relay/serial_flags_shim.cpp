// Loaded with LD_PRELOAD into a program that talks to a pseudo-terminal: the
// serial flags a USB serial driver keeps (TIOCGSERIAL, TIOCSSERIAL), played
// for a terminal whose own driver has none. Like ftdi_sio, the driver sets
// the adapter's latency timer to 1 ms while ASYNC_LOW_LATENCY is set and puts
// its own value back when the flag is cleared; the timer is a file that the
// FTDI relay (ftdi_relay.py --latency-file) reads, so the relay holds bytes
// as the flag says. On a terminal whose driver takes the calls, nothing is
// played.
//   VMC_SERIAL_LATENCY_FILE  the adapter's latency timer in ms, as text
//   VMC_SERIAL_FLAGS_LOG     each call appended: "GET 0x0", "SET 0x2000"
//   VMC_SERIAL_FLAGS_START   the flags the driver starts with (default 0)
//   VMC_SERIAL_FLAGS_REFUSE  a driver that refuses: "get" (TIOCGSERIAL fails,
//                            ENOTTY), "set" (TIOCSSERIAL fails, EPERM), or
//                            "ignore" (TIOCSSERIAL succeeds and changes nothing)
#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Ioctl = int (*)(int, unsigned long, ...);

const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void logCall(const char* what, int flags)
{
    if (const char* path = setting("VMC_SERIAL_FLAGS_LOG"))
        if (FILE* log = std::fopen(path, "a")) {
            std::fprintf(log, "%s 0x%x\n", what, unsigned(flags));
            std::fclose(log);
        }
}

int readLatency(const char* path)
{
    int ms = -1;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%d", &ms) != 1)
            ms = -1;
        std::fclose(f);
    }
    return ms;
}

// Written whole under another name and renamed, so that the relay never
// reads half a number.
void writeLatency(const char* path, int ms)
{
    char temporary[4096];
    std::snprintf(temporary, sizeof temporary, "%s.new", path);
    if (FILE* f = std::fopen(temporary, "w")) {
        std::fprintf(f, "%d\n", ms);
        std::fclose(f);
        std::rename(temporary, path);
    }
}

// The driver's state: its flags, and the latency it keeps while the flag
// holds the timer at 1 ms.
struct Driver {
    int flags = setting("VMC_SERIAL_FLAGS_START")
                    ? int(std::strtol(setting("VMC_SERIAL_FLAGS_START"), nullptr, 0))
                    : 0;
    int ownLatency = -1;
};

int setFlags(Driver& driver, int flags)
{
    const char* refuse = setting("VMC_SERIAL_FLAGS_REFUSE");
    logCall("SET", flags);
    if (refuse && std::strcmp(refuse, "set") == 0) {
        errno = EPERM;
        return -1;
    }
    if (refuse && std::strcmp(refuse, "ignore") == 0)
        return 0;
    const bool wasLow = driver.flags & ASYNC_LOW_LATENCY, low = flags & ASYNC_LOW_LATENCY;
    driver.flags = flags;
    const char* timer = setting("VMC_SERIAL_LATENCY_FILE");
    if (!timer || wasLow == low)
        return 0;
    if (low) {
        driver.ownLatency = readLatency(timer);
        writeLatency(timer, 1);
    } else if (driver.ownLatency >= 0) {
        writeLatency(timer, driver.ownLatency);
    }
    return 0;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const Ioctl real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    static Driver driver;
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int result = real(fd, request, arg);
    if (result == 0 || errno != ENOTTY || (request != TIOCGSERIAL && request != TIOCSSERIAL) ||
        !isatty(fd))
        return result;
    serial_struct* serial = static_cast<serial_struct*>(arg);
    if (request == TIOCSSERIAL)
        return setFlags(driver, serial->flags);
    const char* refuse = setting("VMC_SERIAL_FLAGS_REFUSE");
    logCall("GET", driver.flags);
    if (refuse && std::strcmp(refuse, "get") == 0) {
        errno = ENOTTY;
        return -1;
    }
    std::memset(serial, 0, sizeof *serial);
    serial->type = PORT_16550A; // what ftdi_sio reports
    serial->flags = driver.flags;
    serial->baud_base = 48000000 / 2 / 8;
    return 0;
}
