#include "cli/local_file.h"

#include "record/build.h"
#include "record/firmware.h"
#include "record/record.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace {

const char BOM[] = "\xEF\xBB\xBF";
const char* const RECORD_STARTS[] = {"TYPE:", "DESC:", "VER:", "SUM:", "SIZE:", "FILE:", "HTTP/"};

// A record file starts with one of its fields, as vmc-mkrecord writes it, or
// with the status line of a saved server reply; a byte-order mark before it
// does no harm, as the reader looks for the fields after the start.
bool isRecord(const std::string& content, size_t from)
{
    for (const char* field : RECORD_STARTS)
        if (content.compare(from, std::char_traits<char>::length(field), field) == 0)
            return true;
    return false;
}

// The same start in another case: a record the updater would never read.
bool isRecordInLowerCase(const std::string& content, size_t from)
{
    std::string start = content.substr(from, 6);
    for (char& c : start)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return isRecord(start, 0);
}

} // namespace

LocalFileLoad loadFirmwareRecord(const std::string& path, LocalFileFormat format,
                                 std::string& record, std::string& error)
{
    // Enough for the largest record and the largest Intel HEX text; no more,
    // so a device or a huge file is not read whole.
    const size_t limit = std::max(HTTP_STREAM_SIZE, MAX_HEX_TEXT_BYTES);
    std::string content;
    if (!readFirmwareFile(path, limit, content, error))
        return LocalFileLoad::Unreadable;
    const size_t from = content.compare(0, 3, BOM) == 0 ? 3 : 0;
    // A served record has the reply's header lines before its first field,
    // and the record reader looks for fields after the start: a line end
    // stands in for them.
    record = "\r\n";
    if (format == LocalFileFormat::Record ||
        (format == LocalFileFormat::Auto && isRecord(content, from))) {
        if (content.size() + record.size() >= HTTP_STREAM_SIZE) {
            error = path + ": a record larger than the updater's reply buffer";
            return LocalFileLoad::Refused;
        }
        record += content;
        return LocalFileLoad::Ok;
    }
    if (format == LocalFileFormat::Auto && isRecordInLowerCase(content, from)) {
        error = path + " looks like an update record, but the updater reads field names only in "
                       "upper case (TYPE:, VER:, SUM:, SIZE:, FILE:)";
        return LocalFileLoad::Refused;
    }
    std::vector<uint8_t> image;
    std::string body;
    RecordFields fields;
    fields.ver = "-";
    const ImageFormat imageFormat = format == LocalFileFormat::Hex      ? ImageFormat::Hex
                                    : format == LocalFileFormat::Binary ? ImageFormat::Binary
                                                                        : ImageFormat::Auto;
    if (!firmwareFromContent(path, content, image, error, imageFormat) ||
        !buildRecord(fields, image, body, error))
        return LocalFileLoad::Refused;
    record += body;
    return LocalFileLoad::Ok;
}
