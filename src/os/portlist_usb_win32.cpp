// The USB adapter behind each COM port, from the Ports device class through
// SetupAPI. setupapi.dll, cfgmgr32.dll and advapi32.dll are loaded from the
// system folder when a port list is asked for, not imported: a program that
// lists no ports (the dialog) imports nothing new.
#include "os/portlist.h"
#include "os/portlist_usb_win32.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstdlib>

namespace {

// GUID_DEVCLASS_PORTS: the device class of COM and LPT ports.
const GUID PORTS_CLASS = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// DEVPKEY_Device_BusReportedDeviceDesc: the product text the device itself reports.
const DEVPROPKEY BUS_REPORTED_DESC = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

// A DLL that did not load and a function it lacks both end as a null pointer, so callers test the
// pointer alone. Nothing checks the cast: F has to be the true type of the named function.
template <typename F> F procedure(HMODULE dll, const char* name)
{
    return dll ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
}

// Members are initialised in the order they are declared, so the three handles must stay above the
// pointers looked up through them. Pass it by reference: a copy would free the same libraries a
// second time.
struct SetupApi {
    HMODULE dll = LoadLibraryExA("setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE cfgmgr = LoadLibraryExA("cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE advapi = LoadLibraryExA("advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    decltype(&SetupDiGetClassDevsA) getClassDevs =
        procedure<decltype(&SetupDiGetClassDevsA)>(dll, "SetupDiGetClassDevsA");
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo =
        procedure<decltype(&SetupDiEnumDeviceInfo)>(dll, "SetupDiEnumDeviceInfo");
    decltype(&SetupDiOpenDevRegKey) openDevRegKey =
        procedure<decltype(&SetupDiOpenDevRegKey)>(dll, "SetupDiOpenDevRegKey");
    decltype(&SetupDiGetDeviceInstanceIdA) getInstanceId =
        procedure<decltype(&SetupDiGetDeviceInstanceIdA)>(dll, "SetupDiGetDeviceInstanceIdA");
    decltype(&SetupDiGetDeviceRegistryPropertyA) getProperty =
        procedure<decltype(&SetupDiGetDeviceRegistryPropertyA)>(
            dll, "SetupDiGetDeviceRegistryPropertyA");
    decltype(&SetupDiGetDevicePropertyW) getDeviceProperty =
        procedure<decltype(&SetupDiGetDevicePropertyW)>(dll, "SetupDiGetDevicePropertyW");
    decltype(&SetupDiDestroyDeviceInfoList) destroyList =
        procedure<decltype(&SetupDiDestroyDeviceInfoList)>(dll, "SetupDiDestroyDeviceInfoList");
    decltype(&RegQueryValueExA) queryValue =
        procedure<decltype(&RegQueryValueExA)>(advapi, "RegQueryValueExA");
    decltype(&RegCloseKey) closeKey = procedure<decltype(&RegCloseKey)>(advapi, "RegCloseKey");
    decltype(&RegOpenKeyExA) openKey = procedure<decltype(&RegOpenKeyExA)>(advapi, "RegOpenKeyExA");
    decltype(&RegEnumValueA) enumValue =
        procedure<decltype(&RegEnumValueA)>(advapi, "RegEnumValueA");
    decltype(&CM_Get_Parent) getParent =
        procedure<decltype(&CM_Get_Parent)>(cfgmgr, "CM_Get_Parent");
    decltype(&CM_Get_Device_IDA) getDeviceId =
        procedure<decltype(&CM_Get_Device_IDA)>(cfgmgr, "CM_Get_Device_IDA");

    // Covers what usbAdaptersByPort cannot do without. getDeviceProperty, getParent and
    // getDeviceId are left out because busReportedName and findUsbDevice test them and manage with
    // less; openKey and enumValue are tested by serialCommPorts.
    bool usable() const
    {
        return getClassDevs && enumDeviceInfo && openDevRegKey && getInstanceId && getProperty &&
               destroyList && queryValue && closeKey;
    }
    // The function pointers are dead once the libraries are freed, so keys and device sets must be
    // closed before the object goes out of scope.
    ~SetupApi()
    {
        if (dll)
            FreeLibrary(dll);
        if (cfgmgr)
            FreeLibrary(cfgmgr);
        if (advapi)
            FreeLibrary(advapi);
    }
};

// Text a terminal may show: printable ASCII, anything else as '?'.
std::string printable(const std::string& text)
{
    std::string out;
    // Cut to 126 bytes first. Bytes past ASCII fail the test whether char is signed (negative) or
    // not (above 0x7f).
    for (char c : text.substr(0, 126))
        out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

std::string registryText(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    // The call is told of one byte less than the buffer has, so the last zero stays and the text
    // ends even if the stored value has no terminator. Of a REG_MULTI_SZ only the first string is
    // used.
    char text[256] = {};
    DWORD type = 0;
    if (!api.getProperty(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                         sizeof text - 1, nullptr) ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return "";
    return printable(text);
}

std::string busReportedName(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device)
{
    // Sizes here are in bytes: 256 less one 2-byte character leaves 254, which keeps a closing
    // zero. A longer text makes the call fail, and the empty result sends usbAdaptersByPort to the
    // device description instead.
    wchar_t text[128] = {};
    DEVPROPTYPE type = 0;
    if (!api.getDeviceProperty ||
        !api.getDeviceProperty(set, &device, &BUS_REPORTED_DESC, &type,
                               reinterpret_cast<BYTE*>(text), sizeof text - sizeof text[0], nullptr,
                               0) ||
        type != DEVPROP_TYPE_STRING)
        return "";
    std::string out;
    for (const wchar_t* c = text; *c; ++c)
        out += *c >= 0x20 && *c < 0x7f ? char(*c) : '?';
    return out;
}

// The port's device parameters: its COM name, and the latency timer FTDI's
// driver (FTDIBUS) keeps there. Read only: anyone may read the key, only an
// administrator may change it, and nothing here asks for more.
struct PortParameters {
    std::string name;
    int latencyMs = -1;
};

// What cannot be read keeps its default: an empty name, or -1 for the latency. The two values are
// independent, so a port without a LatencyTimer still gets its name.
PortParameters portParameters(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device)
{
    PortParameters port;
    HKEY key = api.openDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // Failure is INVALID_HANDLE_VALUE here, not null, and there is then no key to close.
    if (key == INVALID_HANDLE_VALUE)
        return port;
    char name[32] = {};
    DWORD size = sizeof name - 1, type = 0;
    if (api.queryValue(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        port.name = name;
    DWORD latency = 0;
    // The size is both input and output: the PortName query has overwritten it, so it is set
    // again.
    size = sizeof latency;
    // Taken only as a whole DWORD of at most 255: 16 is kept as 16, while 256 leaves latencyMs at
    // -1.
    if (api.queryValue(key, "LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&latency),
                       &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof latency && latency <= 255)
        port.latencyMs = int(latency);
    api.closeKey(key);
    return port;
}

// From the port's device up to the USB device: a port of FTDI's own driver
// (FTDIBUS\...) or of one interface of a composite device (USB\...&MI_00)
// has the USB device with the serial number as an ancestor.
bool findUsbDevice(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device, UsbAdapter& adapter)
{
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (!api.getInstanceId(set, &device, id, sizeof id, nullptr))
        return false;
    DEVINST node = device.DevInst;
    // Tests the port's own id, then those of up to three ancestors. For an FTDIBUS port level 0
    // fails on the prefix, the parent's id replaces it in the buffer, and level 1 reads
    // USB\VID_0403&PID_6001\A10KXYZ1. Without the cfgmgr32 functions only the port's own id is
    // tried.
    for (int level = 0; level < 4; ++level) {
        if (parseUsbInstanceId(id, adapter))
            return true;
        if (!api.getParent || !api.getDeviceId || api.getParent(&node, node, 0) != CR_SUCCESS ||
            api.getDeviceId(node, id, sizeof id, 0) != CR_SUCCESS)
            return false;
    }
    return false;
}

} // namespace

bool parseUsbInstanceId(const std::string& id, UsbAdapter& adapter)
{
    // USB\VID_0403&PID_6001\A10KXYZ1: the serial number is the last part
    // when the device has one; Windows makes up a part with '&' otherwise.
    if (id.compare(0, 4, "USB\\") != 0)
        return false;
    const size_t second = id.find('\\', 4);
    // In the example above the second backslash is at 21, so 17 characters from 4 give
    // VID_0403&PID_6001. With no second backslash the rest of the id is taken.
    const std::string ids = id.substr(4, second == std::string::npos ? second : second - 4);
    // An interface of a composite device (&MI_) is refused although it has both ids, so that
    // findUsbDevice climbs on to the device that carries the serial number.
    const size_t vid = ids.find("VID_"), pid = ids.find("PID_");
    if (vid == std::string::npos || pid == std::string::npos ||
        ids.find("&MI_") != std::string::npos)
        return false;
    char* end = nullptr;
    // strtoul stops at the first character that is no hex digit, here the '&' before PID_, so the
    // digits need not be cut out first.
    adapter.vendorId = uint16_t(std::strtoul(ids.c_str() + vid + 4, &end, 16));
    adapter.productId = uint16_t(std::strtoul(ids.c_str() + pid + 4, &end, 16));
    const std::string serial = second == std::string::npos ? "" : id.substr(second + 1);
    adapter.serial = serial.find('&') == std::string::npos ? printable(serial) : "";
    // Ids that both read as 0 count as no USB device.
    return adapter.known();
}

// Gives an empty list when the key cannot be opened or a function is missing. Names come in the
// registry's order, unsorted.
std::vector<std::string> serialCommPorts()
{
    std::vector<std::string> ports;
    SetupApi api;
    HKEY key = nullptr;
    if (!api.openKey || !api.enumValue || !api.closeKey ||
        api.openKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
        return ports;
    // The bound ends the loop even if some error other than ERROR_NO_MORE_ITEMS comes back for
    // every index.
    for (DWORD i = 0; i < 1024; ++i) {
        char name[256], port[32] = {};
        // Both sizes are overwritten by each call, so they are set anew every turn. One byte of
        // port is held back for the closing zero.
        DWORD nameSize = sizeof name, portSize = sizeof port - 1, type = 0;
        const LONG r = api.enumValue(key, i, name, &nameSize, nullptr, &type,
                                     reinterpret_cast<BYTE*>(port), &portSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        // An entry that fails or is not text is passed over without ending the list.
        if (r == ERROR_SUCCESS && type == REG_SZ)
            ports.push_back(port);
    }
    api.closeKey(key);
    return ports;
}

std::map<std::string, UsbAdapter> usbAdaptersByPort()
{
    std::map<std::string, UsbAdapter> adapters;
    SetupApi api;
    if (!api.usable())
        return adapters;
    // Present devices only: an adapter that was unplugged is not listed.
    HDEVINFO set = api.getClassDevs(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return adapters;
    SP_DEVINFO_DATA device{};
    // SetupAPI refuses the structure unless its size is filled in before the first call.
    device.cbSize = sizeof device;
    for (DWORD i = 0; api.enumDeviceInfo(set, i, &device); ++i) {
        const PortParameters port = portParameters(api, set, device);
        const std::string& name = port.name;
        UsbAdapter adapter;
        // Drops LPT ports, which share the class, and ports whose name could not be read, as an
        // empty name does not match either.
        if (name.compare(0, 3, "COM") != 0 || !findUsbDevice(api, set, device, adapter))
            continue;
        // findUsbDevice fills in the ids and the serial number from the USB device; the latency
        // and the texts come from the port's own device.
        adapter.latencyMs = port.latencyMs;
        adapter.manufacturer = registryText(api, set, device, SPDRP_MFG);
        adapter.product = busReportedName(api, set, device);
        if (adapter.product.empty())
            adapter.product = registryText(api, set, device, SPDRP_DEVICEDESC);
        // Should two devices carry the same COM name, the later one replaces the earlier.
        adapters[name] = adapter;
    }
    api.destroyList(set);
    return adapters;
}
