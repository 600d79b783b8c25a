#include "cli/firmwarefile.h"

#include "core/record.h"
#include "mkrecord.h"

#include <fstream>
#include <initializer_list>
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
    // No more than the reply buffer holds: a device or a huge file is not
    // read whole.
    std::string content(HTTP_STREAM_SIZE, '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(&content[0], std::streamsize(content.size()));
    content.resize(size_t(file.gcount()));
    if (!file.is_open() || file.bad()) {
        error = "cannot read " + path;
        return FirmwareFile::Unreadable;
    }
    // A served record has the reply's header lines before its first field,
    // and the record reader looks for fields after the start: a line end
    // stands in for them.
    record = "\r\n";
    if (isRecord(content)) {
        if (content.size() + record.size() >= HTTP_STREAM_SIZE) {
            error = path + ": a record larger than the updater's reply buffer";
            return FirmwareFile::Refused;
        }
        record += content;
        return FirmwareFile::Ok;
    }
    std::vector<uint8_t> image;
    std::string body;
    RecordFields fields;
    fields.ver = "-";
    if (!loadFirmware(path, image, error) || !buildRecord(fields, image, body, error))
        return FirmwareFile::Refused;
    record += body;
    return FirmwareFile::Ok;
}
