// The status log: the operator's only view of a run. cLog appends a line,
// cUpdate replaces the last appended one.
#pragma once
#include <string>
#include <vector>

extern int iConsoleCount; // index of the last appended line, -1 while none

void cLog(const char* text);
void cUpdate(const char* text);

// Supplied once per program: the three list operations, with the rules of a
// Windows list box (insert at -1 appends; an index outside the list deletes
// nothing).
void listAdd(const char* text);
void listDelete(int index);
void listInsert(int index, const char* text);

// The same list rules in memory, for front ends that have no list box.
class LineList {
public:
    void add(const char* text) { lines.emplace_back(text); }
    bool remove(int index);                   // false when nothing was removed
    int insert(int index, const char* text);  // where it went, -1 if refused
    const std::vector<std::string>& all() const { return lines; }

private:
    std::vector<std::string> lines;
};
