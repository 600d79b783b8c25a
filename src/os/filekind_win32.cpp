/*
 * Decides from a single attribute query by path.
 */
#include "os/filekind.h"

#include <windows.h>

bool isDirectory(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has every bit set, FILE_ATTRIBUTE_DIRECTORY too.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
