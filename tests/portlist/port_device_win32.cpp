// Test helper (Windows, run under Wine): adds a device of the Ports class
// that says it is a USB serial adapter on a given COM port, or removes it,
// so that vmc-update's port list can be shown reading adapters through
// SetupAPI where no USB device exists. With LATENCY, the device's parameters
// hold a LatencyTimer of that many ms, as FTDI's driver keeps one.
//   port_device add INSTANCE-ID COMn MANUFACTURER DESCRIPTION [LATENCY]
//   port_device remove INSTANCE-ID
#include <windows.h>

#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const GUID PORTS_CLASS = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

int fail(const char* what)
{
    fprintf(stderr, "port_device: %s failed (error %lu)\n", what, GetLastError());
    return 1;
}

bool setText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, const char* text)
{
    return SetupDiSetDeviceRegistryPropertyA(
        set, &device, property, reinterpret_cast<const BYTE*>(text), DWORD(strlen(text) + 1));
}

int addDevice(const char* id, const char* port, const char* maker, const char* description,
              const char* latency)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&PORTS_CLASS, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return fail("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoA(set, id, &PORTS_CLASS, nullptr, nullptr, 0, &device))
        return fail("SetupDiCreateDeviceInfo");
    if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
        return fail("SetupDiRegisterDeviceInfo");
    if (!setText(set, device, SPDRP_MFG, maker) ||
        !setText(set, device, SPDRP_DEVICEDESC, description))
        return fail("SetupDiSetDeviceRegistryProperty");
    HKEY key =
        SetupDiCreateDevRegKeyA(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE)
        return fail("SetupDiCreateDevRegKey");
    LONG written = RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                                  DWORD(strlen(port) + 1));
    if (written == ERROR_SUCCESS && latency) {
        const DWORD ms = DWORD(strtoul(latency, nullptr, 10));
        written = RegSetValueExA(key, "LatencyTimer", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    }
    RegCloseKey(key);
    SetupDiDestroyDeviceInfoList(set);
    return written == ERROR_SUCCESS ? 0 : fail("RegSetValueEx PortName");
}

int removeDevice(const char* id)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&PORTS_CLASS, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (set == INVALID_HANDLE_VALUE || !SetupDiOpenDeviceInfoA(set, id, nullptr, 0, &device))
        return 0; // not there: nothing to remove
    const bool removed = SetupDiRemoveDevice(set, &device);
    SetupDiDestroyDeviceInfoList(set);
    return removed ? 0 : fail("SetupDiRemoveDevice");
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 6 || argc == 7) && strcmp(argv[1], "add") == 0)
        return addDevice(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : nullptr);
    if (argc == 3 && strcmp(argv[1], "remove") == 0)
        return removeDevice(argv[2]);
    fprintf(stderr,
            "usage: port_device add INSTANCE-ID COMn MANUFACTURER DESCRIPTION [LATENCY] | remove "
            "INSTANCE-ID\n");
    return 2;
}
