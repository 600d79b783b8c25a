// Fuzzes the --file loader of vmc-update with the Intel HEX parser and the
// content tests behind it. The first byte picks the file's name ending and
// the --format; the rest is the file, written to a temporary file and read
// as vmc-update reads it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/local_file.h"
#include "record/firmware.h"
#include "record/record.h"

namespace {

const char* const ENDINGS[] = {".hex", ".bin", ".txt", ".rec"};
const LocalFileFormat FORMATS[] = {LocalFileFormat::Auto, LocalFileFormat::Hex,
                                   LocalFileFormat::Binary, LocalFileFormat::Record};

// A plain array: it outlives every exit handler, unlike a std::string.
char folderName[] = "/tmp/vmc-firmware-fuzz-XXXXXX";

void removeFolder()
{
    for (const char* ending : ENDINGS)
        std::remove((std::string(folderName) + "/firmware" + ending).c_str());
    rmdir(folderName);
}

// Made at the first input and gone when the fuzzer ends (through exit()).
const std::string& folder()
{
    static const std::string path = [] {
        if (!mkdtemp(folderName))
            std::abort();
        std::atexit(removeFolder);
        return std::string(folderName);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = folder() + "/firmware" + ENDINGS[data[0] & 3];
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

    std::string record, error;
    switch (loadFirmwareRecord(path, FORMATS[data[0] >> 2 & 3], record, error)) {
    case LocalFileLoad::Ok:
        if (record.compare(0, 2, "\r\n") != 0 || record.size() >= HTTP_STREAM_SIZE)
            std::abort();
        break;
    case LocalFileLoad::Unreadable:
    case LocalFileLoad::Refused:
        if (error.empty())
            std::abort(); // every refusal says why
        break;
    }
    std::vector<uint8_t> image;
    if (parseIntelHex(content, image, error) && image.size() > MAX_FIRMWARE_BYTES)
        std::abort();
    return 0;
}
