#include "os/portlist.h"

#include <cctype>
#include <cstdio>

std::string portListRoot;

std::string usbPortName(const UsbAdapter& adapter)
{
    char ids[16];
    snprintf(ids, sizeof ids, "%04X:%04X", unsigned(adapter.vendorId), unsigned(adapter.productId));
    return "usb:" + std::string(ids) + (adapter.serial.empty() ? "" : ":" + adapter.serial);
}

bool isUsbPortName(const std::string& name) { return name.compare(0, 4, "usb:") == 0; }

namespace {

bool parseId(const std::string& text, uint16_t& id)
{
    if (text.empty() || text.size() > 4)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 16 + unsigned(isdigit(static_cast<unsigned char>(c))
                                          ? c - '0'
                                          : tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    id = uint16_t(value);
    return true;
}

bool sameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

bool parseUsbPortName(const std::string& name, UsbAdapter& wanted, std::string& error)
{
    // The serial number is everything after the third colon: it may hold one.
    const size_t vid = 4, pid = name.find(':', vid);
    const size_t serial = pid == std::string::npos ? pid : name.find(':', pid + 1);
    wanted = UsbAdapter{};
    if (!isUsbPortName(name) || pid == std::string::npos ||
        !parseId(name.substr(vid, pid - vid), wanted.vendorId) ||
        !parseId(name.substr(pid + 1, serial == std::string::npos ? serial : serial - pid - 1),
                 wanted.productId) ||
        (serial != std::string::npos && serial + 1 == name.size())) {
        error = "oczekiwano usb:VID:PID albo usb:VID:PID:NUMER (VID i PID szesnastkowo, np. "
                "usb:0403:6001), nie " +
                name;
        return false;
    }
    if (serial != std::string::npos)
        wanted.serial = name.substr(serial + 1);
    return true;
}

UsbPortPick pickUsbPort(const std::string& name, const std::vector<SerialPortInfo>& ports,
                        SerialPortInfo& picked, std::string& error)
{
    UsbAdapter wanted;
    if (!parseUsbPortName(name, wanted, error))
        return UsbPortPick::BadName;
    std::vector<const SerialPortInfo*> found;
    for (const SerialPortInfo& port : ports)
        if (port.usb.known() && port.usb.vendorId == wanted.vendorId &&
            port.usb.productId == wanted.productId &&
            (wanted.serial.empty() || sameText(port.usb.serial, wanted.serial)))
            found.push_back(&port);
    if (found.size() == 1) {
        picked = *found.front();
        return UsbPortPick::Found;
    }
    if (found.empty()) {
        error =
            "zaden port nie ma adaptera " + name + " (vmc-update --list-ports pokazuje adaptery)";
        return UsbPortPick::NoneFound;
    }
    error = "adapter " + name + " ma kilka portow:";
    for (const SerialPortInfo* port : found)
        error += " " + port->label + " (" + usbPortName(port->usb) + ")";
    error += "; podaj numer seryjny albo port";
    return UsbPortPick::SeveralFound;
}
