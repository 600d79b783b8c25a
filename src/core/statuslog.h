// The status log: the operator's only view of a run. cLog appends a line,
// cUpdate replaces the last appended one.
#pragma once

extern int iConsoleCount; // index of the last appended line, -1 while none

void cLog(const char* text);
void cUpdate(const char* text);

// Supplied once per program: the three list operations, with the rules of a
// Windows list box (insert at -1 appends; an index outside the list deletes
// nothing).
void listAdd(const char* text);
void listDelete(int index);
void listInsert(int index, const char* text);
