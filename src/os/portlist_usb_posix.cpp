#include "os/portlist.h"

#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

// One sysfs attribute: its first line, at most 126 bytes, as the device
// gave it.
bool readRawAttribute(const std::string& path, std::string& value)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return false;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    value = line.substr(0, 126);
    return true;
}

// An attribute shown as text: what a terminal must not get (control bytes,
// anything past ASCII) becomes '?'.
bool readAttribute(const std::string& path, std::string& value)
{
    std::string raw;
    if (!readRawAttribute(path, raw))
        return false;
    value.clear();
    for (char c : raw)
        value += c >= 0x20 && c < 0x7f ? c : '?';
    return true;
}

bool readId(const std::string& path, uint16_t& id)
{
    std::string text;
    if (!readAttribute(path, text) || text.empty() || text.size() > 4)
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    id = uint16_t(value);
    return *end == '\0';
}

// ftdi_sio's latency_timer: 0 to 255 ms, or 1 while the port's low-latency
// flag is set. -1 when there is none, or it holds anything else.
int readLatency(const std::string& path)
{
    std::string text;
    if (!readAttribute(path, text) || text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int ms = std::atoi(text.c_str());
    return ms <= 255 ? ms : -1;
}

} // namespace

UsbAdapter usbAdapterFromSysfs(const std::string& sysRoot, const std::string& ttyName)
{
    char device[PATH_MAX], top[PATH_MAX];
    if (ttyName.empty() || ttyName.find('/') != std::string::npos ||
        !realpath((sysRoot + "/class/tty/" + ttyName + "/device").c_str(), device) ||
        !realpath(sysRoot.c_str(), top))
        return {};
    // The tty's device is a USB interface (ttyACM) or a port below one
    // (ttyUSB); the USB device with the ids is the first folder above it
    // that has them. A UART on the board or on a PCI card has none.
    const std::string root = top;
    std::string dir = device;
    while (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
           dir[root.size()] == '/') {
        UsbAdapter adapter;
        if (readId(dir + "/idVendor", adapter.vendorId) &&
            readId(dir + "/idProduct", adapter.productId)) {
            readAttribute(dir + "/manufacturer", adapter.manufacturer);
            readAttribute(dir + "/product", adapter.product);
            // Kept as reported: usb: names encode it (usbPortName), so
            // that --port matches it byte for byte.
            readRawAttribute(dir + "/serial", adapter.serial);
            adapter.latencyMs =
                readLatency(sysRoot + "/class/tty/" + ttyName + "/device/latency_timer");
            return adapter;
        }
        dir.erase(dir.rfind('/'));
    }
    return {};
}
