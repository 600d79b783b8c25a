#include "os/portlist.h"

#include "os/uucp_lock.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <glob.h>
#include <map>
#include <sys/stat.h>

namespace {

// /dev/serial/by-id/NAME -> /dev/ttyUSB0 and the like.
std::map<std::string, std::string> byIdNames(const std::string& root)
{
    std::map<std::string, std::string> names;
    const std::string dir = root + "/dev/serial/by-id/";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[PATH_MAX];
        if (realpath((dir + e->d_name).c_str(), target))
            names[target] = dir + e->d_name;
    }
    closedir(d);
    return names;
}

// ttyS2 before ttyS10.
bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = a.find_first_of("0123456789"), j = b.find_first_of("0123456789");
    if (i == std::string::npos || j == std::string::npos || a.compare(0, i, b, 0, j) != 0)
        return a < b;
    return std::atol(a.c_str() + i) < std::atol(b.c_str() + j);
}

// The device nodes a pattern names, ttyS2 before ttyS10.
std::vector<std::string> devicePaths(const std::string& root, const char* pattern)
{
    std::vector<std::string> paths;
    glob_t g{};
    if (glob((root + "/dev/" + pattern).c_str(), 0, nullptr, &g) == 0)
        paths.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    globfree(&g);
    std::sort(paths.begin(), paths.end(), naturalLess);
    return paths;
}

std::string ttyName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

UsbAdapter adapterOf(const std::string& root, const std::string& path)
{
    return usbAdapterFromSysfs(root + "/sys", ttyName(path));
}

// A port is there when its device node is one and the kernel has hardware
// behind it, all read without opening the device: an open raises DTR, which
// resets many devices, and may disturb a program that uses the port. The
// serial core registers ttyS nodes for UARTs that are not there, with type 0.
bool present(const std::string& root, const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const std::string tty = root + "/sys/class/tty/" + ttyName(path);
    if (stat((tty + "/device").c_str(), &st) != 0)
        return false;
    std::ifstream type(tty + "/type");
    int uart = -1;
    return !(type >> uart) || uart != 0;
}

} // namespace

std::vector<SerialPortInfo> listSerialPorts(PortScope scope, const std::string& deviceRoot)
{
    std::vector<SerialPortInfo> ports;
    const auto aliases = byIdNames(deviceRoot);
    for (const char* pattern : {"ttyS*", "ttyUSB*", "ttyACM*"}) {
        for (const std::string& path : devicePaths(deviceRoot, pattern)) {
            if (!present(deviceRoot, path))
                continue;
            auto alias = aliases.find(path);
            SerialPortInfo port{path, path, alias == aliases.end() ? "" : alias->second,
                                adapterOf(deviceRoot, path)};
            // Unasked, only USB serial adapters: a fixed UART may be the
            // system console, and a port of the machine's own is no bench cable.
            if (scope == PortScope::All || port.usb.known())
                ports.push_back(port);
        }
    }
    return ports;
}

std::vector<SerialPortInfo> usbSerialPorts(const std::string& deviceRoot)
{
    std::vector<SerialPortInfo> ports;
    for (const char* pattern : {"ttyUSB*", "ttyACM*", "ttyS*"})
        for (const std::string& path : devicePaths(deviceRoot, pattern)) {
            UsbAdapter usb = adapterOf(deviceRoot, path);
            if (usb.known())
                ports.push_back({path, path, "", usb});
        }
    return ports;
}

UsbAdapter adapterOfPort(const std::string& portPath, const std::string& deviceRoot)
{
    // Asked for the port's own name (ttyUSB0), then for the device behind
    // it when the name is an alias (/dev/serial/by-id/...).
    UsbAdapter adapter = adapterOf(deviceRoot, portPath);
    char resolved[PATH_MAX];
    if (!adapter.known() && realpath(portPath.c_str(), resolved))
        adapter = adapterOf(deviceRoot, resolved);
    return adapter;
}

bool claimedByOther(const std::string& path) { return uucpLockOwner(path).held; }

std::string serialPortPath(const std::string& name) { return name; }
