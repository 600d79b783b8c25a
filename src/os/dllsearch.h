// Where a program's DLLs come from. A program run from Downloads or a shared
// folder must never pick up a system DLL planted beside it.
#pragma once

// Windows: from here on, DLLs loaded at run time come from the system folder
// only. Call first thing in the program's entry. Elsewhere nothing to do.
void useSystemDllsOnly();
