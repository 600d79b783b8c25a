// The Windows build of vmc-mkrecord checks records but does not sign them.
#include "mkrecord.h"

bool signMessage(const std::string&, const std::string&, std::string&, std::string& error)
{
    error = "--sign is not available in the Windows build: sign with the Linux build, "
            "or with openssl as server/README.md shows";
    return false;
}
