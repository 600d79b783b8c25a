// Serial ports present on this machine that can be opened now.
#pragma once
#include <string>
#include <vector>

struct SerialPortInfo {
    std::string path;  // what ComPort::open takes
    std::string label; // what the operator sees: COM12, /dev/ttyUSB0
    std::string alias; // a stable name where the system has one (/dev/serial/by-id/...)
};

std::vector<SerialPortInfo> listSerialPorts();

// The ComPort name for what an operator typed: on Windows "COM12" becomes
// "\\.\COM12" (needed from COM10 on); elsewhere the path is used as it is.
std::string serialPortPath(const std::string& name);
