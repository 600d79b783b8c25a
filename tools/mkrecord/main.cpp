// vmc-mkrecord: the update record for a firmware image.
#include <iostream>

#include "core/frontend.h"
#include "mkrecord.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// The record reader of --check comes with the HTTP client, which reports
// through this; this program never fetches anything.
void showDiagnostic(const char* text) { std::cerr << text; }

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The record's CR LF line ends must reach the file as they are.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return mkrecordMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
