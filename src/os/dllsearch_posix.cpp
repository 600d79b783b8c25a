// Shared libraries are found by the dynamic linker's own rules here.
#include "os/dllsearch.h"

void useSystemDllsOnly() {}
