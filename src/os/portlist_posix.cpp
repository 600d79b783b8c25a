#include "os/portlist.h"

#include "os/comport.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <glob.h>
#include <map>

namespace {

// /dev/serial/by-id/NAME -> /dev/ttyUSB0 and the like.
std::map<std::string, std::string> byIdNames()
{
    std::map<std::string, std::string> names;
    const std::string dir = portListRoot + "/dev/serial/by-id/";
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
std::vector<std::string> devicePaths(const char* pattern)
{
    std::vector<std::string> paths;
    glob_t g{};
    if (glob((portListRoot + "/dev/" + pattern).c_str(), 0, nullptr, &g) == 0)
        paths.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    globfree(&g);
    std::sort(paths.begin(), paths.end(), naturalLess);
    return paths;
}

UsbAdapter adapterOf(const std::string& path)
{
    return usbAdapterFromSysfs(portListRoot + "/sys", path.substr(path.rfind('/') + 1));
}

} // namespace

std::vector<SerialPortInfo> listSerialPorts(PortScope scope)
{
    std::vector<SerialPortInfo> ports;
    const auto aliases = byIdNames();
    for (const char* pattern : {"ttyS*", "ttyUSB*", "ttyACM*"}) {
        if (scope == PortScope::Automatic && std::string(pattern) == "ttyS*")
            continue; // never tried unasked: it may be the system console
        for (const std::string& path : devicePaths(pattern)) {
            // A ttyS with no UART behind it fails to open: not listed.
            ComPort probe;
            if (!probe.open(path.c_str(), 115200))
                continue;
            auto alias = aliases.find(path);
            ports.push_back(
                {path, path, alias == aliases.end() ? "" : alias->second, adapterOf(path)});
        }
    }
    return ports;
}

std::vector<SerialPortInfo> usbSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    for (const char* pattern : {"ttyUSB*", "ttyACM*", "ttyS*"})
        for (const std::string& path : devicePaths(pattern)) {
            UsbAdapter usb = adapterOf(path);
            if (usb.known())
                ports.push_back({path, path, "", usb});
        }
    return ports;
}

std::string serialPortPath(const std::string& name) { return name; }
