// The rules of a Windows list box in memory, for the tests' recorded log:
// an index outside the list removes nothing, and an insert at -1 appends.
#pragma once
#include <string>
#include <vector>

class LineList {
public:
    void add(const char* text) { lines.emplace_back(text); }
    bool remove(int index);                  // false when nothing was removed
    int insert(int index, const char* text); // where it went, -1 if refused
    const std::vector<std::string>& all() const { return lines; }

private:
    std::vector<std::string> lines;
};
