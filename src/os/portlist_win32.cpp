#include "os/portlist.h"

#include "os/comport.h"

#include <cctype>
#include <cstdio>
#include <string>

void probeComPorts(ComPort& port, uint32_t baud, int last, char* name, size_t nameSize,
                   const std::function<void(int)>& found)
{
    for (int n = 1; n <= last; ++n) {
        snprintf(name, nameSize, "COM%d", n);
        const bool opened =
            n < 10 ? port.open(name, baud, 20) : port.open(serialPortPath(name).c_str(), baud, 20);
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
    probeComPorts(probe, 115200, 256, name, sizeof name, [&](int) {
        ports.push_back({serialPortPath(name), name, ""});
    });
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
