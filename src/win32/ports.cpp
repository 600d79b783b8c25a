// Which of COM1..COM8 can be opened now: listed once, while the dialog is built.
#include "win32/app.h"

#include "core/update.h"
#include "os/comport.h"
#include "os/portlist.h"

char comPortName[8] = "COM1";
uint8_t coms[11];

void DetectComPorts()
{
    uint8_t found = 0;
    probeComPorts(update.comPort, update.baudrate, 8, comPortName, sizeof comPortName, [&](int n) {
        SendMessageA(Combo, CB_ADDSTRING, 0, (LPARAM)comPortName);
        coms[found++] = uint8_t(n);
    });
}

uint8_t comNumberAt(LRESULT position)
{
    // CB_ERR (-1) when nothing is selected: that names no port.
    if (position < 0 || position >= LRESULT(sizeof coms))
        return 0;
    return coms[position];
}
