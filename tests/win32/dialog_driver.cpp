// Drives the running vmc-updater.exe dialog from another process, as an
// operator would, and prints what it shows. Steps run in the order given:
//
//   wait-dialog MS        wait until the dialog is shown with its controls built
//   ports                 the port list: "ports: N" and one "port: NAME" each
//   button                "button: TEXT" and "enabled: 0|1"
//   press                 click the action button (BM_CLICK)
//   esc                   the Esc key, through the dialog's own key handling
//   wait-button TEXT MS   wait until the button reads TEXT
//   log                   "lines: N" and one "line: TEXT" per status line
//   fields                "version: TEXT" and "size: TEXT" (the top lines)
//   view                  which status lines are in view: "top: N" (LB_GETTOPINDEX)
//                         and "rows: R", the rows the list shows whole (its client
//                         height over LB_GETITEMHEIGHT)
//   progress              "progress: N", the bar's position
//   wait-gone MS          wait until the dialog has been closed
//
// Texts are read with the wide messages: Wine cuts the ANSI forms to one
// character when they cross processes. Each run finds the dialog anew by its
// caption. Exit code 0, or 2 when a step fails; its "error:" line says what
// the driver saw.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/resource.h"

namespace {

const wchar_t CAPTION[] = L"VMC COM updater - Tamrok";

HWND dialog;

std::string utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, NULL, NULL);
    out.resize(strlen(out.c_str()));
    return out;
}

// Item texts of a list box (LB_*) or combo box (CB_*).
std::string itemText(HWND list, UINT lenMessage, UINT textMessage, int index)
{
    LRESULT len = SendMessageW(list, lenMessage, index, 0);
    if (len < 0)
        return "";
    std::wstring text(size_t(len) + 1, L'\0');
    SendMessageW(list, textMessage, index, (LPARAM)&text[0]);
    text.resize(wcslen(text.c_str()));
    return utf8(text);
}

std::string windowText(HWND window)
{
    wchar_t text[256] = {0};
    SendMessageW(window, WM_GETTEXT, 256, (LPARAM)text);
    return utf8(text);
}

HWND button() { return GetDlgItem(dialog, IDOK); }
HWND ports() { return FindWindowExW(dialog, NULL, L"ComboBox", NULL); }

bool waitFor(bool (*done)(const char*), const char* arg, long ms)
{
    for (long waited = 0;; waited += 50) {
        if (done(arg))
            return true;
        if (waited >= ms)
            return false;
        Sleep(50);
    }
}

bool dialogFound(const char*)
{
    dialog = FindWindowW(NULL, CAPTION);
    return dialog != NULL;
}

// The window exists, hidden, while WM_INITDIALOG still builds the controls:
// the dialog is ready once it is shown, the port list exists (filled before
// the button is made) and the button has its text.
bool dialogReady(const char*)
{
    return dialogFound(NULL) && IsWindowVisible(dialog) && ports() != NULL &&
           !windowText(button()).empty();
}

std::string dialogState()
{
    if (!dialogFound(NULL))
        return "no window captioned VMC COM updater - Tamrok";
    return std::string(IsWindowVisible(dialog) ? "shown" : "hidden") +
           (ports() ? ", port list made" : ", no port list") +
           (button() ? ", button reads '" + windowText(button()) + "'" : ", no button");
}

bool dialogGone(const char*) { return FindWindowW(NULL, CAPTION) == NULL; }

bool buttonReads(const char* text) { return windowText(button()) == text; }

// One output line per item: line ends inside a text are shown as \n and \r.
std::string oneLine(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    return out;
}

void printList(const char* countLabel, const char* lineLabel, HWND list)
{
    LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
    printf("%s: %ld\n", countLabel, long(n));
    for (int i = 0; i < n; ++i)
        printf("%s: %s\n", lineLabel,
               oneLine(itemText(list, LB_GETTEXTLEN, LB_GETTEXT, i)).c_str());
}

void printTop(const char* label, HWND list)
{
    LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
    printf("%s: %s\n", label,
           n > 0 ? oneLine(itemText(list, LB_GETTEXTLEN, LB_GETTEXT, 0)).c_str() : "");
}

int fail(const char* what)
{
    printf("error: %s\n", what);
    fflush(stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const bool needsDialog = step != "wait-dialog" && step != "wait-gone";
        if (needsDialog && !IsWindow(dialog) && !dialogFound(NULL))
            return fail(("no dialog for " + step).c_str());
        if (step == "wait-dialog" && i + 1 < argc) {
            const char* ms = argv[++i];
            if (!waitFor(dialogReady, NULL, atol(ms)))
                return fail(
                    ("the dialog was not ready within " + std::string(ms) + " ms: " + dialogState())
                        .c_str());
        } else if (step == "wait-gone" && i + 1 < argc) {
            if (!waitFor(dialogGone, NULL, atol(argv[++i])))
                return fail(("the dialog is still open: " + dialogState()).c_str());
        } else if (step == "wait-button" && i + 2 < argc) {
            const char* text = argv[++i];
            if (!waitFor(buttonReads, text, atol(argv[++i])))
                return fail(("the button does not read " + std::string(text) + " but " +
                             windowText(button()))
                                .c_str());
        } else if (step == "ports") {
            LRESULT n = SendMessageW(ports(), CB_GETCOUNT, 0, 0);
            printf("ports: %ld\n", long(n));
            for (int k = 0; k < n; ++k)
                printf("port: %s\n", itemText(ports(), CB_GETLBTEXTLEN, CB_GETLBTEXT, k).c_str());
            printf("selected: %ld\n", long(SendMessageW(ports(), CB_GETCURSEL, 0, 0)));
        } else if (step == "button") {
            printf("button: %s\nenabled: %d\n", windowText(button()).c_str(),
                   IsWindowEnabled(button()) ? 1 : 0);
        } else if (step == "press") {
            PostMessageW(button(), BM_CLICK, 0, 0);
        } else if (step == "esc") {
            PostMessageW(button(), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageW(button(), WM_KEYUP, VK_ESCAPE, 0xC0010001);
        } else if (step == "log") {
            printList("lines", "line", GetDlgItem(dialog, IDC_LOG));
        } else if (step == "fields") {
            printTop("version", GetDlgItem(dialog, IDC_FWVERSION));
            printTop("size", GetDlgItem(dialog, IDC_FWSIZE));
        } else if (step == "view") {
            HWND log = GetDlgItem(dialog, IDC_LOG);
            RECT client{};
            GetClientRect(log, &client);
            const LRESULT itemHeight = SendMessageW(log, LB_GETITEMHEIGHT, 0, 0);
            printf("top: %ld\nrows: %ld\n", long(SendMessageW(log, LB_GETTOPINDEX, 0, 0)),
                   itemHeight > 0 ? long((client.bottom - client.top) / itemHeight) : 0L);
        } else if (step == "progress") {
            printf("progress: %ld\n",
                   long(SendMessageW(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETPOS, 0, 0)));
        } else {
            return fail(("unknown step or missing argument: " + step).c_str());
        }
        fflush(stdout);
    }
    return 0;
}
