// What both ComPort backends share: the kept error and the frame of dropInput.
#include "os/comport.h"

namespace {

const std::atomic<bool> NEVER_STOPPED{false};

} // namespace

ComPort::ComPort() : ComPort(NEVER_STOPPED) {}

bool ComPort::fail(int code)
{
    error = code;
    return false;
}

bool ComPort::dropInput(uint32_t* dropped)
{
    uint32_t count = 0;
    const bool ok = isOpen() && dropWaiting(count);
    if (dropped)
        *dropped = count;
    return ok;
}
