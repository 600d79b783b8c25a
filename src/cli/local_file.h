// The firmware file of --file, made into the record the run takes instead of
// a download.
#pragma once
#include <string>

// What --format says the --file file is: an image in one of the record
// library's ImageFormats, or a record; Auto tells by content and name.
enum class LocalFileFormat { Auto, Hex, Binary, Record };

// What loading the --file file gave.
enum class LocalFileLoad { Ok, Unreadable, Refused };

// An update record is taken as it stands (its sum is checked by the run, as a
// download's is). A raw binary or Intel HEX image goes through the record
// library's loader and record builder (vmc-mkrecord's, with the same rules
// and refusals), as a firmware record of version "-". The file is opened once and read to its
// end within the size bound, so a pipe or a FIFO works. `error` says why when
// not ok.
LocalFileLoad loadFirmwareRecord(const std::string& path, LocalFileFormat format,
                                 std::string& record, std::string& error);
