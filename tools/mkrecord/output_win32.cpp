// Replacing the record file: a new file made exclusively beside the target,
// then moved over it; an existing path must be a regular file.
#include "mkrecord.h"

#include <windows.h>

namespace {

// Asks for no access rights, so a file the caller may not read can still be queried;
// FILE_FLAG_BACKUP_SEMANTICS lets a directory open too, to be turned down by its attribute. A path
// that cannot be opened counts as not regular.
bool isRegularFile(const std::string& path)
{
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                   !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(file);
    return regular;
}

} // namespace

bool replaceFile(const std::string& path, const std::string& data, std::string& error)
{
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && !isRegularFile(path)) {
        error = path + " exists and is not a regular file: it is left as it is";
        return false;
    }
    // The colon counts as a separator: "C:rec.txt" gives dir "C:" and base "rec.txt", so the first
    // temporary name is "C:.rec.txt.PID-0", in the target's own directory.
    size_t slash = path.find_last_of("\\/:");
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string temp;
    // Only a name already taken moves on to the next number; any other error would recur, so it
    // ends the loop.
    for (unsigned n = 0; file == INVALID_HANDLE_VALUE && n < 100; n++) {
        temp = dir + "." + base + "." + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(n);
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file beside " + path;
        return false;
    }
    DWORD written = 0;
    // A size too big for DWORD is cut by the cast, then fails the comparison with written.
    bool ok =
        data.empty() || (WriteFile(file, data.data(), DWORD(data.size()), &written, nullptr) &&
                         written == data.size());
    // ok stands last so that flush and close run even after a failed write: the handle shares
    // nothing, and must be closed before the move or delete.
    ok = FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    if (!ok || !MoveFileExA(temp.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temp.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}
