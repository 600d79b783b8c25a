// Windows: the USB adapters of the COM ports (portlist_usb_win32.cpp).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "os/portlist_usb.h"

// "COM5" -> its adapter, for every COM port on a USB device Windows knows.
std::map<std::string, UsbAdapter> usbAdaptersByPort();

// The COM ports the system lists in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// ("COM1", "COM12"), read without opening any.
std::vector<std::string> serialCommPorts();

// Reads the ids and serial number from a USB device instance id
// (USB\VID_0403&PID_6001\A10KXYZ1); false for any other device.
bool parseUsbInstanceId(const std::string& id, UsbAdapter& adapter);
