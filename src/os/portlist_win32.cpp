#include "os/portlist.h"

#include "os/comport.h"

#include <cctype>
#include <string>

std::vector<SerialPortInfo> listSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    for (int n = 1; n <= 256; ++n) {
        const std::string label = "COM" + std::to_string(n);
        const std::string path = serialPortPath(label);
        ComPort probe;
        if (probe.open(path.c_str(), 115200, 20))
            ports.push_back({path, label, ""});
    }
    return ports;
}

std::string serialPortPath(const std::string& name)
{
    // COM10 and up exist only in the device namespace; COM1 works there too.
    if (name.size() > 3 && toupper((unsigned char)name[0]) == 'C' && toupper((unsigned char)name[1]) == 'O' &&
        toupper((unsigned char)name[2]) == 'M' && name.find('\\') == std::string::npos)
        return "\\\\.\\" + name;
    return name;
}
