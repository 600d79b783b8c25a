// What both socket shims share.
#include "os/netsock.h"

#ifndef _WIN32
#include <netdb.h>
#endif

bool net::firstIPv4(const hostent& entry, in_addr& address)
{
    // The family and a length of 4 are checked first because the cast below reads exactly four
    // bytes as an in_addr.
    if (entry.h_addrtype != AF_INET || entry.h_length != 4 || !entry.h_addr_list ||
        !entry.h_addr_list[0])
        return false;
    address = *reinterpret_cast<const in_addr*>(entry.h_addr_list[0]);
    return true;
}
