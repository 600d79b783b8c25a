// DLLs from the system folder only.
#include "os/dllsearch.h"

#include <windows.h>

void useSystemDllsOnly()
{
    // Looked up rather than imported, so that the program still starts on a
    // Windows without it; bcrypt.dll is loaded from the system folder by
    // name in any case (ecdsa_win32.cpp).
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDirectories = reinterpret_cast<SetDirectories>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDirectories)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
