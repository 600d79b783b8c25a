// Serial ports present on this machine, found without opening any.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/portlist_usb.h"

struct SerialPortInfo {
    std::string path;  // what ComPort::open takes
    std::string label; // what the operator sees: COM12, /dev/ttyUSB0
    std::string alias; // a stable name where the system has one (/dev/serial/by-id/...)
    UsbAdapter usb;    // the USB adapter behind the port, where the system knows it
};

// all: every serial port there is. automatic: only those a run may take
// unasked, the ports of USB serial adapters: a fixed UART may be the system
// console, and a port built into the machine is no cable of the bench.
// deviceRoot: on Linux the folder that holds dev/ and sys/, "" for the
// system's own (a test gives a tree laid out the same way); Windows asks the
// system and has no such folder.
enum class PortScope { All, Automatic };
std::vector<SerialPortInfo> listSerialPorts(PortScope scope, const std::string& deviceRoot);

// Whether another program has claimed the port in a way that shows without
// opening it: a UUCP lock file of a live process on Linux; never on Windows,
// where only the open tells.
bool claimedByOther(const std::string& path);

// The ComPort name for what an operator typed: on Windows "COM12" becomes
// "\\.\COM12" (needed from COM10 on); elsewhere the path is used as it is.
std::string serialPortPath(const std::string& name);

#ifdef _WIN32
class ComPort;
// Tries COM1 to COM`last` in increasing order: writes "COM%d" into name,
// opens it with port (the device namespace only from COM10, where it is
// needed), and for each that opened calls found(n) and closes it again.
// Nothing is sent. The dialog finds its ports (up to COM8) this way;
// listSerialPorts opens none.
void probeComPorts(ComPort& port, uint32_t baud, int last, char* name, size_t nameSize,
                   const std::function<void(int)>& found);
#endif
