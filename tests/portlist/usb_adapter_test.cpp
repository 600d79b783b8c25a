// The USB adapter behind a port: read from a sysfs tree laid out in a
// temporary folder (Linux), from device instance ids (Windows), and a port
// picked by its usb: name.
#include "os/portlist.h"
#ifdef _WIN32
#include "os/portlist_usb_win32.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// A sysfs tree as Linux lays it out: an FTDI adapter (ttyUSB0, a port below
// the USB interface) behind a root hub, a CDC-ACM board without a serial
// number (ttyACM0, the interface itself), a UART on the main board (ttyS0)
// and a tty with no device (ttyS1).
class Sysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vmc-sysfs.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        sys = root + "/sys";
        const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1";
        device(hub, "1d6b", "0002", "Linux Foundation", "xHCI Host Controller", "0000:00:14.0");
        device(hub + "/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A10KXYZ1");
        fs::create_directories(sys + "/" + hub + "/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
        tty("ttyUSB0", "../../../" + hub + "/1-2/1-2:1.0/ttyUSB0");
        device(hub + "/1-3", "2341", "0043", "Arduino (www.arduino.cc)", "", "");
        fs::create_directories(sys + "/" + hub + "/1-3/1-3:1.0");
        tty("ttyACM0", "../../../" + hub + "/1-3/1-3:1.0");
        fs::create_directories(sys + "/devices/pnp0/00:01");
        tty("ttyS0", "../../../devices/pnp0/00:01");
        fs::create_directories(sys + "/class/tty/ttyS1");
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& path, const std::string& text)
    {
        std::ofstream(path) << text << "\n";
    }
    // A USB device folder; an empty text leaves its attribute out.
    void device(const std::string& dir, const char* vid, const char* pid, const std::string& maker,
                const std::string& product, const std::string& serial)
    {
        const std::string d = sys + "/" + dir;
        fs::create_directories(d);
        write(d + "/idVendor", vid);
        write(d + "/idProduct", pid);
        for (auto attribute :
             {std::make_pair("manufacturer", maker), std::make_pair("product", product),
              std::make_pair("serial", serial)})
            if (!attribute.second.empty())
                write(d + "/" + attribute.first, attribute.second);
    }
    void tty(const std::string& name, const std::string& target)
    {
        fs::create_directories(sys + "/class/tty/" + name);
        fs::create_directory_symlink(target, sys + "/class/tty/" + name + "/device");
    }

    std::string root, sys;
};

TEST_F(Sysfs, AdaptersAreReadFromTheUsbDeviceAboveEachTty)
{
    const UsbAdapter ftdi = usbAdapterFromSysfs(sys, "ttyUSB0");
    EXPECT_EQ(ftdi.vendorId, 0x0403);
    EXPECT_EQ(ftdi.productId, 0x6001);
    EXPECT_EQ(ftdi.manufacturer, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART");
    EXPECT_EQ(ftdi.serial, "A10KXYZ1");
    EXPECT_EQ(usbPortName(ftdi), "usb:0403:6001:A10KXYZ1");

    const UsbAdapter acm = usbAdapterFromSysfs(sys, "ttyACM0");
    EXPECT_EQ(acm.vendorId, 0x2341);
    EXPECT_EQ(acm.productId, 0x0043);
    EXPECT_EQ(acm.product, "");
    EXPECT_EQ(acm.serial, "");
    EXPECT_EQ(usbPortName(acm), "usb:2341:0043");

    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB7", "../class/tty/ttyUSB0", ""})
        EXPECT_FALSE(usbAdapterFromSysfs(sys, name).known()) << name;
}

// The walk up stops at the root it was given: a device link that leads out
// of it finds nothing, even where the folder it reaches has ids. The same
// device laid out inside the root is found, so the nothing is the root's doing.
TEST_F(Sysfs, TheWalkStaysInsideTheRoot)
{
    device("../outside/usb9", "1234", "5678", "Elsewhere", "", "X");
    fs::create_directories(root + "/outside/usb9/9-1:1.0");
    tty("ttyUSB5", root + "/outside/usb9/9-1:1.0");
    EXPECT_FALSE(usbAdapterFromSysfs(sys, "ttyUSB5").known());

    device("devices/usb9", "1234", "5678", "Elsewhere", "", "X");
    fs::create_directories(sys + "/devices/usb9/9-1:1.0");
    tty("ttyUSB6", sys + "/devices/usb9/9-1:1.0");
    const UsbAdapter inside = usbAdapterFromSysfs(sys, "ttyUSB6");
    EXPECT_EQ(inside.vendorId, 0x1234);
    EXPECT_EQ(inside.productId, 0x5678);
    EXPECT_EQ(inside.serial, "X");
}

// The latency timer as ftdi_sio shows it on the tty's device; anything that
// is no timer of 0 to 255 ms is no timer, and a driver without one shows none.
TEST_F(Sysfs, TheLatencyTimerIsReadFromTheTtysDevice)
{
    EXPECT_EQ(usbAdapterFromSysfs(sys, "ttyUSB0").latencyMs, -1);
    EXPECT_EQ(usbAdapterFromSysfs(sys, "ttyACM0").latencyMs, -1);
    const std::string timer =
        sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/latency_timer";
    const struct {
        const char* text;
        int ms;
    } cases[] = {{"16", 16}, {"1", 1}, {"0", 0},    {"255", 255}, {"256", -1},
                 {"-1", -1}, {"", -1}, {"1 6", -1}, {"16ms", -1}};
    for (const auto& c : cases) {
        write(timer, c.text);
        EXPECT_EQ(usbAdapterFromSysfs(sys, "ttyUSB0").latencyMs, c.ms) << c.text;
    }
}

// What a device says about itself reaches the terminal only as printable ASCII.
TEST_F(Sysfs, DeviceTextsAreShownAsPrintableAscii)
{
    const std::string dir = sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    write(dir + "/product", "Evil\x1b]0;title\x07 \xc3\xa9");
    EXPECT_EQ(usbAdapterFromSysfs(sys, "ttyUSB0").product, "Evil?]0;title? ??");
}
#endif

SerialPortInfo port(const char* label, uint16_t vid, uint16_t pid, const char* serial)
{
    SerialPortInfo p{label, label, "", {}};
    p.usb.vendorId = vid;
    p.usb.productId = pid;
    p.usb.serial = serial;
    return p;
}

TEST(UsbPortName, PicksTheOnePortWhoseAdapterMatches)
{
    const std::vector<SerialPortInfo> ports = {
        port("ttyUSB0", 0x0403, 0x6001, "A10KXYZ1"), port("ttyUSB1", 0x0403, 0x6001, "B20"),
        port("ttyACM0", 0x2341, 0x0043, ""), port("ttyS0", 0, 0, ""),
        port("ttyUSB2", 0x1a86, 0x7523, "$(rm x) 100%")};
    // clang-format off
    const struct { const char* name; UsbPortPick pick; const char* label; } cases[] = {
        {"usb:0403:6001:A10KXYZ1", UsbPortPick::Found, "ttyUSB0"},
        {"usb:0403:6001:a10kxyz1", UsbPortPick::Found, "ttyUSB0"},  // Windows upper-cases serials
        {"usb:403:6001:B20", UsbPortPick::Found, "ttyUSB1"},
        {"usb:2341:0043", UsbPortPick::Found, "ttyACM0"},
        {"usb:0403:6001", UsbPortPick::SeveralFound, ""},
        {"usb:0403:6002", UsbPortPick::NoneFound, ""},
        {"usb:2341:0043:X1", UsbPortPick::NoneFound, ""},
        {"usb:0:0", UsbPortPick::NoneFound, ""},                     // a port with no adapter
        {"usb:", UsbPortPick::BadName, ""},
        {"usb:0403", UsbPortPick::BadName, ""},
        {"usb:0403:", UsbPortPick::BadName, ""},
        {"usb:04030:6001", UsbPortPick::BadName, ""},
        {"usb:04g3:6001", UsbPortPick::BadName, ""},
        {"usb:0403:6001:", UsbPortPick::BadName, ""},
        {"usb:1a86:7523:%24%28rm%20x%29%20100%25", UsbPortPick::Found, "ttyUSB2"},  // %XX decoded
        {"usb:1a86:7523:$(rm x) 100%", UsbPortPick::BadName, ""},     // a bare % is no %XX
        {"usb:1a86:7523:%2", UsbPortPick::BadName, ""},
        {"usb:1a86:7523:%zz", UsbPortPick::BadName, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SerialPortInfo picked;
        std::string error;
        EXPECT_EQ(pickUsbPort(c.name, ports, picked, error), c.pick) << c.name;
        if (c.pick == UsbPortPick::Found)
            EXPECT_EQ(picked.label, c.label) << c.name;
        else
            EXPECT_NE(error, "") << c.name;
    }
    SerialPortInfo picked;
    std::string error;
    pickUsbPort("usb:0403:6001", ports, picked, error);
    EXPECT_NE(error.find("ttyUSB0 (usb:0403:6001:A10KXYZ1)"), std::string::npos) << error;
    EXPECT_NE(error.find("ttyUSB1 (usb:0403:6001:B20)"), std::string::npos) << error;
}

// A serial number is whatever the device says: in a name, every byte outside
// [A-Za-z0-9._-] is written %XX, and a name read back gives the same bytes.
TEST(UsbPortName, SerialNumbersAreEncodedIntoWordsNoShellActsOn)
{
    // clang-format off
    const struct { const char* serial; const char* name; } cases[] = {
        {"A10KXYZ1", "usb:0403:6001:A10KXYZ1"},
        {"a.b_c-9", "usb:0403:6001:a.b_c-9"},
        {"$(touch${IFS}/tmp/x)", "usb:0403:6001:%24%28touch%24%7BIFS%7D%2Ftmp%2Fx%29"},
        {"a b;c`d'e\"f", "usb:0403:6001:a%20b%3Bc%60d%27e%22f"},
        {"100%:\x1b\xe9", "usb:0403:6001:100%25%3A%1B%E9"},
    };
    // clang-format on
    for (const auto& c : cases) {
        UsbAdapter adapter;
        adapter.vendorId = 0x0403;
        adapter.productId = 0x6001;
        adapter.serial = c.serial;
        EXPECT_EQ(usbPortName(adapter), c.name) << c.serial;
        UsbAdapter read;
        std::string error;
        ASSERT_TRUE(parseUsbPortName(c.name, read, error)) << c.name << ": " << error;
        EXPECT_EQ(read.serial, c.serial) << c.name;
    }
}

#ifdef _WIN32
TEST(UsbInstanceId, IdsAndSerialNumberOfAUsbDevice)
{
    // clang-format off
    const struct { const char* id; bool usb; uint16_t vid, pid; const char* serial; } cases[] = {
        {"USB\\VID_0403&PID_6001\\A10KXYZ1", true, 0x0403, 0x6001, "A10KXYZ1"},
        {"USB\\VID_2341&PID_0043&REV_0001\\85736323838351F0E1E1", true, 0x2341, 0x0043, "85736323838351F0E1E1"},
        {"USB\\VID_2341&PID_0043\\6&2C5F1A2&0&2", true, 0x2341, 0x0043, ""},  // no serial: made up
        {"USB\\VID_1234&PID_5678&MI_00\\7&1A&0&0000", false, 0, 0, ""},       // one interface
        {"FTDIBUS\\VID_0403+PID_6001+A10KXYZ1A\\0000", false, 0, 0, ""},
        {"ACPI\\PNP0501\\1", false, 0, 0, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        UsbAdapter adapter;
        EXPECT_EQ(parseUsbInstanceId(c.id, adapter), c.usb) << c.id;
        if (c.usb) {
            EXPECT_EQ(adapter.vendorId, c.vid) << c.id;
            EXPECT_EQ(adapter.productId, c.pid) << c.id;
            EXPECT_EQ(adapter.serial, c.serial) << c.id;
        }
    }
}
#endif

} // namespace
