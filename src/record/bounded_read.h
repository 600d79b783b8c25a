// The one way this code reads a whole file that must not be large: a key, a
// record, a firmware image.
#pragma once
#include <cstddef>
#include <string>

// What readBoundedFile found.
enum class BoundedRead {
    Ok,         // content holds the whole file
    TooLarge,   // more than limit bytes: content holds the first limit+1
    NotOpened,  // missing, or not to be opened: reason says why
    Directory,  // a directory, not a file
    ReadFailed, // opened, but a read failed
};

// Reads path from its start, opened once, to its end or to one byte past
// limit, whichever comes first: a pipe or a FIFO gives its bytes once, and a
// device that never ends is cut off. reason is the system's word for a file
// that could not be opened, empty otherwise.
BoundedRead readBoundedFile(const std::string& path, size_t limit, std::string& content,
                            std::string& reason);
