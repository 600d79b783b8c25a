// The update worker thread: the chosen port, one whole run; the front end's
// runEnded turns the button into the close button.
#include "win32/app.h"

#include <process.h>

#include <cstdio>

std::atomic<uint8_t> finished{0};

void __cdecl ThreadProc(void*)
{
    const LRESULT position = SendMessageA(Combo, CB_GETCURSEL, 0, 0);
    snprintf(comPortName, sizeof comPortName, "COM%d", comNumberAt(position));
    runUpdate(update, comPortName, comPortName);
    _endthread();
}
