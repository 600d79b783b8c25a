/*
 * Keeps the audit log's file open on Windows and does the raw work under AuditLog::append: looking
 * at the last byte, then writing the line and flushing it. A null handle means no open log, so
 * open must succeed before either of those steps. Errors come back as the system's text with its
 * number.
 */
#include "cli/audit_log.h"

#include <windows.h>

namespace {

std::string systemError(DWORD error)
{
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, text,
                   sizeof text, NULL);
    std::string reason = text;
    // System messages end in a line break, which would split the reason; with no message found,
    // only the " (kod 5)" part is left.
    while (!reason.empty() &&
           (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return reason + " (kod " + std::to_string(error) + ")";
}

} // namespace

AuditLog::~AuditLog()
{
    if (handle)
        CloseHandle(handle);
}

bool AuditLog::isOpen() const { return handle != nullptr; }

bool AuditLog::open(const std::string& path, std::string& error)
{
    name = path;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
    // of the file at once, whatever other processes append. Read too where
    // allowed, to see a line another process left cut short.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Kept in a local until every check has passed: a failed open gives INVALID_HANDLE_VALUE,
    // which is not null and would make isOpen true.
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, share,
                           NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, share, NULL, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        error = systemError(GetLastError());
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        error = "to nie zwykly plik";
        return false;
    }
    handle = h;
    return true;
}

bool AuditLog::writeText(const std::string& text, size_t& written, std::string& error)
{
    DWORD n = 0;
    const bool ok = WriteFile(handle, text.data(), DWORD(text.size()), &n, NULL) != 0;
    // Set before the failure check, since append works out cutShort from it even when the write
    // failed.
    written = n;
    if (!ok) {
        error = systemError(GetLastError());
        return false;
    }
    FlushFileBuffers(handle); // may be refused to an append-only handle: the write stands
    return true;
}

bool AuditLog::endsMidLine()
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || size.QuadPart == 0)
        return false;
    // The offset is split into 32-bit halves: for a size of 4294967297 the last byte is at Offset
    // 0, OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = DWORD(size.QuadPart - 1);
    at.OffsetHigh = DWORD((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD n = 0;
    // Without read access ReadFile fails, and the answer is false.
    return ReadFile(handle, &last, 1, &n, &at) && n == 1 && last != '\n';
}

std::string hostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return "";
    return name;
}
