// Globals of the Windows program, shared by the dialog, port detection, the
// worker and the status log. Handles and coms are written on the dialog's
// thread before the worker starts and only read afterwards.
#pragma once
#include <windows.h>

#include "core/update.h"

#include <atomic>
#include <cstdint>

extern HINSTANCE hInst;
extern HWND hwndpb, hwndlb, hwndfw, hwndsize, Combo, hwndbutt;

extern char comPortName[8];
extern uint8_t coms[11];              // port list position -> COM number
extern std::atomic<uint8_t> finished; // set by the worker at its end
// The dialog's one update, with its port, made before WinMain as the port
// always was; the worker runs it, the timer reads its progress.
extern Update update;

void DetectComPorts();
uint8_t comNumberAt(LRESULT position); // 0 outside the filled table
void __cdecl ThreadProc(void* unused);
