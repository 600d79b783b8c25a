#include "cli/firmwarefile.h"

#include "mkrecord.h"

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace {

// A record file starts with one of its fields, as vmc-mkrecord writes it, or
// with the status line of a saved server reply.
bool isRecord(const std::string& content)
{
    for (const char* field : {"TYPE:", "DESC:", "VER:", "SUM:", "SIZE:", "FILE:", "HTTP/"})
        if (content.compare(0, std::char_traits<char>::length(field), field) == 0)
            return true;
    return false;
}

} // namespace

FirmwareFile loadFirmwareRecord(const std::string& path, std::string& record, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file || file.bad()) {
        error = "cannot read " + path;
        return FirmwareFile::unreadable;
    }
    // A served record has the reply's header lines before its first field,
    // and the record reader looks for fields after the start: a line end
    // stands in for them.
    record = "\r\n";
    if (isRecord(content)) {
        record += content;
        return FirmwareFile::ok;
    }
    std::vector<uint8_t> image;
    std::string body;
    RecordFields fields;
    fields.ver = "-";
    if (!loadFirmware(path, image, error) || !buildRecord(fields, image, body, error))
        return FirmwareFile::refused;
    record += body;
    return FirmwareFile::ok;
}
