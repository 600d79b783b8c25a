#include "cli/console.h"

#include "os/stop.h"

#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

bool outputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int terminalWidth()
{
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

namespace {
void onStop(int) { stopRequested = true; }
} // namespace

void installStopHandler()
{
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking wait returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
