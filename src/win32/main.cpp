// vmc-updater.exe: the program entry and the main dialog. The dialog builds
// its controls, lists the ports, starts one update run on a worker thread and
// follows its progress on a timer.
#include "win32/app.h"
#include "win32/resource.h"

#include "core/update.h"
#include "os/dllsearch.h"

#include <commctrl.h>
#include <process.h>

#include <cinttypes>
#include <cstdio>
#include <initializer_list>

HINSTANCE hInst;
HWND hwndpb, hwndlb, hwndfw, hwndsize, Combo, hwndbutt;

namespace {

const DWORD LIST_STYLE =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;

HWND createControl(HWND dialog, DWORD exStyle, const char* className, const char* text, DWORD style,
                   int x, int y, int width, int height, int id)
{
    return CreateWindowExA(exStyle, className, text, style, x, y, width, height, dialog,
                           (HMENU)(INT_PTR)id, hInst, NULL);
}

void setIcons(HWND dialog)
{
    HICON icon = LoadIconA(hInst, MAKEINTRESOURCEA(IDI_APP));
    SendMessageA(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);
    icon = LoadIconA(hInst, MAKEINTRESOURCEA(IDI_APP));
    SendMessageA(dialog, WM_SETICON, ICON_BIG, (LPARAM)icon);
}

// How long building the dialog took, in whole milliseconds, into "plik".
// Rewritten at every start in the working directory and read by nothing
// here: the first tool's start-up record, kept as it wrote it.
void recordStartupTime(int64_t freq, int64_t sc, int64_t c)
{
    const int64_t diDiffInTicks = c - sc;
    const int64_t diDiffIn1ms = freq > 0 ? diDiffInTicks * 1000 / freq : 0;
    FILE* file = fopen("plik", "wb");
    if (file == NULL)
        return;
    fprintf(file, "%" PRId64, diDiffIn1ms);
    fclose(file);
}

void buildDialog(HWND hwnd)
{
    LARGE_INTEGER freq, sc, c;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&sc);

    setIcons(hwnd);
    hwndpb = createControl(hwnd, 0, PROGRESS_CLASSA, NULL, WS_CHILD | WS_VISIBLE, 17, 170, 303, 23,
                           IDC_PROGRESS);
    hwndlb = createControl(hwnd, 0, "ListBox", NULL, LIST_STYLE, 17, 54, 303, 83, IDC_LOG);
    hwndfw = createControl(hwnd, 0, "ListBox", NULL, LIST_STYLE, 105, 147, 40, 16, IDC_FWVERSION);
    hwndsize = createControl(hwnd, 0, "ListBox", NULL, LIST_STYLE, 280, 147, 40, 16, IDC_FWSIZE);
    Combo = createControl(hwnd, WS_EX_CLIENTEDGE, "COMBOBOX", NULL,
                          WS_CHILD | WS_VISIBLE | WS_BORDER | CBS_DROPDOWNLIST, 137, 19, 60, 80,
                          IDC_PORTS);
    DetectComPorts();
    SendMessageA(Combo, CB_SETCURSEL, 0, 0);
    hwndbutt =
        createControl(hwnd, 0, "Button", "Aktualizuj",
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 17, 18, 105, 23, IDOK);

    const WPARAM font = (WPARAM)GetStockObject(DEFAULT_GUI_FONT);
    for (HWND control : {hwndbutt, hwndsize, hwndfw, hwndlb, Combo})
        SendMessageA(control, WM_SETFONT, font, 0);

    QueryPerformanceCounter(&c);
    recordStartupTime(freq.QuadPart, sc.QuadPart, c.QuadPart);
}

void startRun(HWND hwnd)
{
    EnableWindow(hwndbutt, FALSE);
    SetWindowTextA(hwndbutt, "Aktualizacja w toku");
    SetTimer(hwnd, IDT_PROGRESS, 5, NULL);
    // Stack size 0: the program's default, 2 MiB, which the run's buffers need.
    _beginthread(ThreadProc, 0, NULL);
}

void endDialog(HWND hwnd)
{
    EndDialog(hwnd, 0);
    KillTimer(hwnd, IDT_PROGRESS);
}

INT_PTR CALLBACK DlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM)
{
    // The progress bar's class must be registered before WM_INITDIALOG makes one.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);

    switch (message) {
    case WM_INITDIALOG: buildDialog(hwnd); return TRUE;
    case WM_COMMAND:
        if (wParam == IDOK) {
            if (finished)
                endDialog(hwnd);
            else
                startRun(hwnd);
            return TRUE;
        }
        if (wParam == IDCANCEL) {
            endDialog(hwnd);
            return TRUE;
        }
        return FALSE;
    case WM_TIMER: SendMessageA(hwndpb, PBM_SETPOS, (WPARAM)update.progress.load(), 0); return TRUE;
    case WM_DESTROY:
        KillTimer(hwnd, IDT_PROGRESS);
        EndDialog(hwnd, 0);
        return FALSE;
    }
    return FALSE;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    useSystemDllsOnly();
    hInst = instance;
    DialogBoxParamA(hInst, MAKEINTRESOURCEA(IDD_MAIN), NULL, DlgProc, 0);
    // A worker still running ends with the process.
    return 0;
}
