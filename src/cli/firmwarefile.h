// The firmware file of --file, made into the record the run takes instead of
// a download.
#pragma once
#include <string>

enum class FirmwareFile { Ok, Unreadable, Refused };

// An update record is taken as it stands (its sum is checked by the run, as a
// download's is). A raw binary or Intel HEX image goes through vmc-mkrecord's
// own loader and record builder, with the same rules and refusals, as a
// firmware record of version "-". `error` says why when not ok.
FirmwareFile loadFirmwareRecord(const std::string& path, std::string& record, std::string& error);
