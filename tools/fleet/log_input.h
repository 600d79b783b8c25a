// Reading a log: the reader under the fleet report, knowing nothing of what
// the lines say. A log is a regular file, read up to the size it had when
// opened (lines written meanwhile wait for the next run), or a pipe from a
// command (standard input as "-", /dev/fd/N as bash's <(...) gives it), read
// for at most MAX_PIPE_SECONDS and MAX_PIPE_BYTES; anything else (a named
// pipe, a device) is refused, since it may never end, and with it the
// command that reads it.
#pragma once
#include <functional>
#include <string>
#include <string_view>

constexpr long long MAX_PIPE_SECONDS = 600;
constexpr long long MAX_PIPE_BYTES = 64LL << 30;

// Each line of the log, without its line end, to line; a line longer than
// 64 KiB goes to tooLong instead. False, with why, when the log cannot be
// opened or read, is not one to read, or goes on past its bound.
bool readLogLines(const std::string& path, const std::function<void(std::string_view)>& line,
                  const std::function<void()>& tooLong, std::string& error);
