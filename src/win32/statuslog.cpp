// The status log and the version and size fields are list boxes of the dialog;
// the worker's sends are carried out on the dialog's thread.
#include "win32/app.h"

#include "core/frontend.h"
#include "core/statuslog.h"

#include <cstdio>

void listAdd(const char* text)
{
    SendMessageA(hwndlb, LB_ADDSTRING, (WPARAM)iConsoleCount, (LPARAM)text);
}

void listDelete(int index) { SendMessageA(hwndlb, LB_DELETESTRING, (WPARAM)index, 0); }

void listInsert(int index, const char* text)
{
    SendMessageA(hwndlb, LB_INSERTSTRING, (WPARAM)index, (LPARAM)text);
}

void showVersion(const char* text) { SendMessageA(hwndfw, LB_INSERTSTRING, 0, (LPARAM)text); }

void showSize(const char* text) { SendMessageA(hwndsize, LB_INSERTSTRING, 0, (LPARAM)text); }

// Nobody sees a windowed program's standard output unless it is redirected;
// flushed at once so that a redirected output keeps the line if the process ends.
void showDiagnostic(const char* text)
{
    fputs(text, stdout);
    fflush(stdout);
}
