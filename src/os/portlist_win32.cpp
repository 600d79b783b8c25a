/*
 * Lists COM ports with the USB adapters behind them, and can also find ports by trying to open
 * them. The listing joins the names from SERIALCOMM with those of the Ports class as numbers, so a
 * port known to both appears once. Lookups by path go through the USB list, and both sides of the
 * comparison pass through serialPortPath.
 */
#include "os/portlist.h"

#include "os/comport.h"
#include "os/portlist_usb_win32.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// 12 for "COM12"; 0 for any other name.
int comNumber(const std::string& name)
{
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
        return 0;
    // A number too long for a long comes back as LONG_MAX and fails the range test, so it also
    // gives 0.
    const long n = std::strtol(name.c_str() + 3, nullptr, 10);
    return n >= 1 && n <= 256 ? int(n) : 0;
}

} // namespace

// The caller's name buffer holds the plain name of the port being tried, and found runs while that
// port is still open. Afterwards the buffer keeps the last name tried, opened or not.
void probeComPorts(ComPort& port, uint32_t baud, int last, char* name, size_t nameSize,
                   const std::function<void(int)>& found)
{
    for (int n = 1; n <= last; ++n) {
        snprintf(name, nameSize, "COM%d", n);
        const bool opened =
            n < 10 ? port.open(name, baud) : port.open(serialPortPath(name).c_str(), baud);
        if (opened) {
            found(n);
            port.close();
        }
    }
}

std::vector<SerialPortInfo> listSerialPorts(PortScope scope, const std::string&)
{
    // The ports the system has (SERIALCOMM) and the Ports-class devices,
    // read without opening any: an open may disturb a program that uses the
    // port. Unasked, only USB serial adapters are taken.
    const auto adapters = usbAdaptersByPort();
    std::set<int> numbers;
    std::vector<std::string> names = serialCommPorts();
    for (const auto& adapter : adapters)
        names.push_back(adapter.first);
    for (const std::string& name : names) {
        const int n = comNumber(name);
        const bool usb = adapters.count("COM" + std::to_string(n)) > 0;
        if (n > 0 && (scope == PortScope::All || usb))
            numbers.insert(n);
    }
    std::vector<SerialPortInfo> ports;
    // The set runs in numeric order, so COM2 comes before COM10.
    for (int n : numbers) {
        const std::string name = "COM" + std::to_string(n);
        auto adapter = adapters.find(name);
        ports.push_back({serialPortPath(name), name, "",
                         adapter == adapters.end() ? UsbAdapter{} : adapter->second});
    }
    return ports;
}

std::vector<SerialPortInfo> usbSerialPorts(const std::string&)
{
    std::vector<SerialPortInfo> ports;
    // The map is ordered by text, so here COM10 comes before COM2.
    for (const auto& adapter : usbAdaptersByPort())
        ports.push_back({serialPortPath(adapter.first), adapter.first, "", adapter.second});
    return ports;
}

UsbAdapter adapterOfPort(const std::string& portPath, const std::string& deviceRoot)
{
    // Each call reads the devices afresh, so the answer fits what is plugged in now.
    for (const SerialPortInfo& port : usbSerialPorts(deviceRoot))
        if (port.path == serialPortPath(portPath))
            return port.usb;
    return {};
}

bool claimedByOther(const std::string&) { return false; }

// COM12 becomes \\.\COM12. A name that already has a backslash is returned as it is, so applying
// this twice changes nothing.
std::string serialPortPath(const std::string& name)
{
    // COM10 and up exist only in the device namespace; COM1 works there too.
    if (name.size() > 3 && toupper((unsigned char)name[0]) == 'C' &&
        toupper((unsigned char)name[1]) == 'O' && toupper((unsigned char)name[2]) == 'M' &&
        name.find('\\') == std::string::npos)
        return "\\\\.\\" + name;
    return name;
}
