// vmc-mkrecord: the update record for a firmware image.
#include <iostream>

#include "mkrecord.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The record's CR LF line ends must reach the file as they are.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return mkrecordMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
