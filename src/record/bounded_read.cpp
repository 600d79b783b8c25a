// Reading a whole file within a size bound.
#include "record/bounded_read.h"

#include "os/filekind.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Appends up to limit-content.size() more bytes; false on a read error.
bool readUpTo(FILE* file, std::string& content, size_t limit)
{
    char chunk[65536];
    while (content.size() < limit) {
        size_t want = limit - content.size() < sizeof chunk ? limit - content.size() : sizeof chunk;
        size_t n = std::fread(chunk, 1, want, file);
        content.append(chunk, n);
        if (n < want)
            return !std::ferror(file);
    }
    return true;
}

} // namespace

BoundedRead readBoundedFile(const std::string& path, size_t limit, std::string& content,
                            std::string& reason)
{
    content.clear();
    reason.clear();
    // A directory opens on some systems and then reads as an error.
    if (isDirectory(path))
        return BoundedRead::Directory;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        reason = std::strerror(errno);
        return BoundedRead::NotOpened;
    }
    const bool readOk = readUpTo(file, content, limit + 1);
    std::fclose(file);
    if (!readOk)
        return BoundedRead::ReadFailed;
    return content.size() > limit ? BoundedRead::TooLarge : BoundedRead::Ok;
}
