// The audit log of --log: one JSON line per board run, appended to a file
// that other runs of vmc-update may be appending to at the same time.
#pragma once
#include "cli/board_result.h"

#include <mutex>
#include <string>

class AuditLog {
public:
    AuditLog() = default;
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    // Opens the file for appending, creating it when missing. False, with the
    // reason in `error`, when it cannot be written to.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const;

    // Appends the board's line and flushes it to the disk. The line goes out
    // in one write to a file opened for appending only, so that lines from
    // several processes never mix. A line cut short before it (a full disk,
    // a file-size limit; of this process or another) is ended first, so that
    // this one stands on its own line. False, with the reason, when it failed.
    bool append(const BoardResult& result, std::string& error);

    const std::string& path() const { return name; }

private:
    // By platform: one write of text; written gets how many bytes went out.
    bool writeText(const std::string& text, size_t& written, std::string& error);
    // By platform: whether the file's last byte is there and not a line
    // end; false when it cannot be read (then only this process's own cut
    // lines are known, through cutShort).
    bool endsMidLine();
    std::mutex lock;
    std::string name;
    bool cutShort = false; // this process's last write left part of a line
#ifdef _WIN32
    void* handle = nullptr; // HANDLE
#else
    int fd = -1;
#endif
};

// This machine's name, for the log.
std::string hostName();
