// Where Wine does not do what Windows does, for the tests that run the
// Windows programs under Wine. Such a test keeps the Windows contract in its
// name and comments, and checks under Wine what Wine can show; the
// differences themselves are named here and nowhere else.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace wine {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool running()
{
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
#else
    return false;
#endif
}

// Windows gives a COM port to one handle at a time; under Wine a second
// CreateFile of a port already open succeeds.
inline bool comPortsAreExclusive() { return !running(); }

// A connection reset by the peer fails recv with WSAECONNRESET on Windows;
// under Wine the reset may end the reply as if the server had closed it.
inline bool resetIsReported() { return !running(); }

// On Windows, CancelIoEx (or CancelSynchronousIo) from the Ctrl-C handler's
// thread ends a synchronous ReadFile or WriteFile on a COM port at once, so
// Ctrl-C stops a run within a second. Wine 8 cancels neither: the call runs
// to its own time-out (a read at the programming time-out waits up to 4 s, a
// write up to 912 ms), and only then does the run see the stop. The
// hostile-line script's Wine rows allow for this (tests/cli/hostile_line.sh).
inline bool cancelsPendingSerialIo() { return !running(); }

// Wine has no UAC (no installer detection, no elevation prompt), no
// KnownDLLs (with a native-first override it loads even ws2_32.dll from the
// program's folder) and no SmartScreen, so no test here can show them:
// tests/pe/pe_check.py reads the programs as Windows' loader and UAC do, and
// docs/windows-checklist.md is what a person checks on Windows.

} // namespace wine
