// What a path names, as far as reading a small file needs to know.
#pragma once
#include <string>

// True when path names a directory (following links); false for anything
// else, a path that does not exist among them.
bool isDirectory(const std::string& path);
