// The USB adapter behind a serial port, and ports picked by their adapter
// ("usb:VID:PID[:SERIAL]"), so that a port is found wherever it is plugged in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SerialPortInfo;

struct UsbAdapter {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer; // as the device or its driver names them; may be empty
    std::string product;
    std::string serial; // as reported: any bytes (usbPortName encodes it)
    // The adapter's latency timer in ms, where its driver shows one: how long
    // the adapter may hold what the board sends before passing it on (FTDI's
    // ftdi_sio on Linux, its LatencyTimer on Windows). -1 where none is shown.
    int latencyMs = -1;
    bool known() const { return vendorId != 0 || productId != 0; }
};

// "usb:0403:6001:A10KXYZ1": what --port takes to pick this adapter's port
// (the serial number left out when the adapter has none). A serial number's
// bytes outside [A-Za-z0-9._-] are written %XX ("$(x)" as "%24%28x%29").
std::string usbPortName(const UsbAdapter& adapter);

// A port name that asks for a USB adapter: it starts with "usb:".
bool isUsbPortName(const std::string& name);

// Reads "usb:VID:PID[:SERIAL]" (ids in hexadecimal, 1 to 4 digits each; %XX
// in SERIAL is the byte XX). False, with the reason, for anything else.
bool parseUsbPortName(const std::string& name, UsbAdapter& wanted, std::string& error);

enum class UsbPortPick { Found, BadName, NoneFound, SeveralFound };

// Picks from ports the one whose adapter has the ids (and the serial number,
// where given; compared without regard to case, as Windows upper-cases it).
// The reason for anything but Found goes to error.
UsbPortPick pickUsbPort(const std::string& name, const std::vector<SerialPortInfo>& ports,
                        SerialPortInfo& picked, std::string& error);

// Every serial port on a USB adapter that the system knows now, whether it
// opens or not (a busy port is found, and the run then says why it fails).
// deviceRoot as for listSerialPorts.
std::vector<SerialPortInfo> usbSerialPorts(const std::string& deviceRoot);

// The adapter behind the port the run opens, as the port list reads it,
// whether the port is named by its device or an alias of it; not known()
// for any other port. Read without touching the port. deviceRoot as for
// listSerialPorts.
UsbAdapter adapterOfPort(const std::string& portPath, const std::string& deviceRoot);

#ifndef _WIN32
// Linux: the adapter behind /dev/NAME from sysfs (sysRoot is "/sys"), found
// by walking up from the tty's device to the USB device that has the ids;
// its latency timer from the tty's device (latency_timer, ftdi_sio's).
// A port on no USB device gives an adapter that is not known().
UsbAdapter usbAdapterFromSysfs(const std::string& sysRoot, const std::string& ttyName);
#endif
