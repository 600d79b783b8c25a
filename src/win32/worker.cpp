// The update worker thread: the chosen port, one whole run, then the button
// turns into the close button.
#include "win32/app.h"

#include "core/update.h"

#include <process.h>

#include <cstdio>

std::atomic<uint8_t> finished{0};

void __cdecl ThreadProc(void*)
{
    const LRESULT position = SendMessageA(Combo, CB_GETCURSEL, 0, 0);
    snprintf(comPortName, sizeof comPortName, "COM%d", comNumberAt(position));
    runUpdate(comPortName, comPortName);

    // Set before the button is enabled: a press on it must close the dialog.
    finished = 1;
    EnableWindow(hwndbutt, TRUE);
    SetWindowTextA(hwndbutt, "Zamknij");
    _endthread();
}
