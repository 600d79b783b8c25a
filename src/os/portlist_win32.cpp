#include "os/portlist.h"

#include "os/comport.h"
#include "os/portlist_usb_win32.h"

#include <cctype>
#include <cstdio>
#include <string>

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

std::vector<SerialPortInfo> listSerialPorts(PortScope)
{
    std::vector<SerialPortInfo> ports;
    ComPort probe;
    char name[8];
    const auto adapters = usbAdaptersByPort();
    probeComPorts(probe, 115200, 256, name, sizeof name, [&](int) {
        auto adapter = adapters.find(name);
        ports.push_back({serialPortPath(name), name, "",
                         adapter == adapters.end() ? UsbAdapter{} : adapter->second});
    });
    return ports;
}

std::vector<SerialPortInfo> usbSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    for (const auto& adapter : usbAdaptersByPort())
        ports.push_back({serialPortPath(adapter.first), adapter.first, "", adapter.second});
    return ports;
}

std::string serialPortPath(const std::string& name)
{
    // COM10 and up exist only in the device namespace; COM1 works there too.
    if (name.size() > 3 && toupper((unsigned char)name[0]) == 'C' &&
        toupper((unsigned char)name[1]) == 'O' && toupper((unsigned char)name[2]) == 'M' &&
        name.find('\\') == std::string::npos)
        return "\\\\.\\" + name;
    return name;
}
