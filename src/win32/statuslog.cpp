// The dialog as a front end: the status log and the version and size fields
// are list boxes of the dialog, and the worker's sends are carried out on the
// dialog's thread. Progress is read by the dialog's timer, not pushed.
// Which list calls each event makes is the adapter's (listbox_frontend.h).
#include "win32/app.h"

#include "core/listbox_frontend.h"

#include <cstdio>

namespace {

class DialogFrontEnd : public ListBoxFrontEnd {
public:
    void listAdd(int index, const char* text) override
    {
        SendMessageA(hwndlb, LB_ADDSTRING, (WPARAM)index, (LPARAM)text);
        showLastLine();
    }
    void listDelete(int index) override { SendMessageA(hwndlb, LB_DELETESTRING, (WPARAM)index, 0); }
    void listInsert(int index, const char* text) override
    {
        SendMessageA(hwndlb, LB_INSERTSTRING, (WPARAM)index, (LPARAM)text);
        showLastLine();
    }
    void showVersion(const char* text) override
    {
        SendMessageA(hwndfw, LB_INSERTSTRING, 0, (LPARAM)text);
    }
    void showSize(const char* text) override
    {
        SendMessageA(hwndsize, LB_INSERTSTRING, 0, (LPARAM)text);
    }
    void progressChanged(int) override {} // the 5 ms timer copies update.progress
    // Nobody sees a windowed program's standard output unless it is
    // redirected; flushed at once so that a redirected output keeps the line
    // if the process ends.
    void diagnostic(const char* text) override
    {
        fputs(text, stdout);
        fflush(stdout);
    }
    // Set before the button is enabled: a press on it must close the dialog.
    void runEnded(UpdateOutcome) override
    {
        finished = 1;
        EnableWindow(hwndbutt, TRUE);
        SetWindowTextA(hwndbutt, "Zamknij");
    }

private:
    // The list shows six lines and a run has more; the last one says how it
    // went, so it stays in view: the list scrolls as far as its last line.
    // The first design left the list at its top, where a refused block's
    // verdict sat out of sight below "Programowanie VMC... OK".
    void showLastLine()
    {
        const LRESULT count = SendMessageA(hwndlb, LB_GETCOUNT, 0, 0);
        if (count > 0)
            SendMessageA(hwndlb, LB_SETTOPINDEX, (WPARAM)(count - 1), 0);
    }
};

DialogFrontEnd dialogFrontEnd;
// The keys built into the program; a bad one leaves every record refused.
const TrustedKeys dialogKeys = builtInTrustedKeys();

} // namespace

// Defined here, after the front end it reports to and the keys it trusts:
// all three exist before WinMain.
Update update{dialogFrontEnd, dialogKeys};
