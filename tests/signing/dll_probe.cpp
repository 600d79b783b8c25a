// Loads bcrypt.dll the way a program did before it kept to the system
// folder, and exits 0 when the planted copy beside it came in: proof that
// the search order of the test is one where planting works.
#include <windows.h>

int main()
{
    HMODULE dll = LoadLibraryA("bcrypt.dll");
    return dll && GetProcAddress(dll, "PlantedMarker") ? 0 : 1;
}
