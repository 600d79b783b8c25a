/*
 * Writes a USB adapter as a port name, reads such a name back, and picks the one port in a
 * caller's list that a name asks for. Serial numbers are escaped on the way out and unescaped on
 * the way in, so the two directions have to change together. Picking parses the name first, then
 * compares ids and serial number with each port's adapter, and succeeds only on a single match.
 * Failures come back as a result value with a Polish message for the operator; nothing here asks
 * the system for ports.
 */
#include "os/portlist.h"

#include <cctype>
#include <cstdio>

namespace {

// A serial number is whatever the device reports. In a name it keeps only
// letters, digits, '.', '_' and '-': every other byte is written %XX, so that
// no shell, completion or terminal takes the name for more than a word.
std::string encodedSerial(const std::string& serial)
{
    std::string out;
    for (const char c : serial) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // isalnum follows the locale and may accept bytes past ASCII, so the second test holds the
        // result to ASCII letters and digits.
        if (isalnum(byte) && byte < 0x80) {
            out += c;
        } else if (c == '.' || c == '_' || c == '-') {
            out += c;
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", unsigned(byte));
            out += escaped;
        }
    }
    return out;
}

int hexDigit(char c)
{
    // The ctype functions are undefined for negative values, which a plain char past ASCII can be.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!isxdigit(byte))
        return -1;
    return isdigit(byte) ? c - '0' : tolower(byte) - 'a' + 10;
}

// The serial number a name gives: %XX taken back to its byte. False for a
// '%' without two hexadecimal digits after it.
bool decodedSerial(const std::string& text, std::string& serial)
{
    serial.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            serial += text[i];
            continue;
        }
        // Both digits must lie inside the text. For "%24" at i = 0, 2 < 3 holds, high is 2 and low
        // is 4, giving byte 36, '$'; "%2" fails the test and is refused.
        const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        if (low < 0)
            return false;
        serial += char(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace

std::string usbPortName(const UsbAdapter& adapter)
{
    char ids[16];
    snprintf(ids, sizeof ids, "%04X:%04X", unsigned(adapter.vendorId), unsigned(adapter.productId));
    return "usb:" + std::string(ids) +
           (adapter.serial.empty() ? "" : ":" + encodedSerial(adapter.serial));
}

bool isUsbPortName(const std::string& name) { return name.compare(0, 4, "usb:") == 0; }

namespace {

bool parseId(const std::string& text, uint16_t& id)
{
    // Four digits at most, so the value cannot exceed 0xFFFF and the cast below loses nothing.
    if (text.empty() || text.size() > 4)
        return false;
    unsigned value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return false;
        value = value * 16 + unsigned(digit);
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
    // Bytes outside [A-Za-z0-9._-] come as %XX (usbPortName).
    const size_t vid = 4, pid = name.find(':', vid);
    // For "usb:0403:6001:A1", pid is 8 and serial is 13, both positions of colons. Without a third
    // colon serial is npos and the product id runs to the end of the name.
    const size_t serial = pid == std::string::npos ? pid : name.find(':', pid + 1);
    wanted = UsbAdapter{};
    // The order matters: the prefix and second colon are checked before any substr, which would
    // throw on a name shorter than its start position. A third colon with nothing after it is
    // refused. On failure, wanted may already hold the ids that were read.
    if (!isUsbPortName(name) || pid == std::string::npos ||
        !parseId(name.substr(vid, pid - vid), wanted.vendorId) ||
        !parseId(name.substr(pid + 1, serial == std::string::npos ? serial : serial - pid - 1),
                 wanted.productId) ||
        (serial != std::string::npos &&
         (serial + 1 == name.size() || !decodedSerial(name.substr(serial + 1), wanted.serial)))) {
        error = "oczekiwano usb:VID:PID albo usb:VID:PID:NUMER (VID i PID szesnastkowo, np. "
                "usb:0403:6001), nie " +
                name;
        return false;
    }
    return true;
}

UsbPortPick pickUsbPort(const std::string& name, const std::vector<SerialPortInfo>& ports,
                        SerialPortInfo& picked, std::string& error)
{
    UsbAdapter wanted;
    if (!parseUsbPortName(name, wanted, error))
        return UsbPortPick::BadName;
    // Holds pointers into the caller's list, so they are good only while ports is unchanged.
    std::vector<const SerialPortInfo*> found;
    for (const SerialPortInfo& port : ports)
        if (port.usb.known() && port.usb.vendorId == wanted.vendorId &&
            port.usb.productId == wanted.productId &&
            (wanted.serial.empty() || sameText(port.usb.serial, wanted.serial)))
            found.push_back(&port);
    if (found.size() == 1) {
        // picked is written only here; with any other result the caller's value stays as it was.
        picked = *found.front();
        return UsbPortPick::Found;
    }
    if (found.empty()) {
        error =
            "zaden port nie ma adaptera " + name + " (vmc-update --list-ports pokazuje adaptery)";
        return UsbPortPick::NoneFound;
    }
    error = "adapter " + name + " ma kilka portow:";
    // Each candidate is shown with its full usb: name, so the operator can copy one that includes
    // the serial number.
    for (const SerialPortInfo* port : found)
        error += " " + port->label + " (" + usbPortName(port->usb) + ")";
    error += "; podaj numer seryjny albo port";
    return UsbPortPick::SeveralFound;
}
