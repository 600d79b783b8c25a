#include "cli/console.h"

#include "core/session.h"
#include "os/comport.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int terminalWidth(FILE* stream)
{
    winsize ws{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

int terminalHeight(FILE* stream)
{
    winsize ws{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
        return ws.ws_row;
    return 24;
}

namespace {

// Set once, before the handlers are installed: a handler reads them only.
Session* const* running = nullptr;
size_t runningCount = 0;

void onStop(int)
{
    for (size_t i = 0; i < runningCount; i++)
        running[i]->requestStop();
}

// A lost terminal (a closed window, a dropped SSH session) is a broken output,
// not a request to stop: once a board is being written, stopping would leave
// it half-programmed, so its run goes on to its end unseen. Before that,
// nothing is lost by stopping.
void onHangUp(int)
{
    for (size_t i = 0; i < runningCount; i++)
        if (running[i]->currentStage.load() != Stage::Programming)
            running[i]->requestStop();
}

} // namespace

void installStopHandler(Session* const* sessions, size_t count)
{
    running = sessions;
    runningCount = count;
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking wait returns at once
    for (int s : {SIGINT, SIGTERM, SIGQUIT})
        sigaction(s, &sa, nullptr);
    sa.sa_handler = onHangUp;
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN); // a write to a closed pipe then just fails
}

void installStopHandler(Session& session)
{
    static Session* one[1];
    one[0] = &session;
    installStopHandler(one, 1);
}

std::string portFailureReason(const std::string& path, int error)
{
    if (error == ComPort::ownTerminal)
        return "to terminal, w ktorym dziala vmc-update; podaj port, do ktorego podlaczony jest "
               "VMC";
    std::string reason = std::strerror(error);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    switch (error) {
    case ENOENT:
        return reason + " (nie ma takiego urzadzenia; porty pokazuje vmc-update --list-ports)";
    case EACCES:
    case EPERM:
        return reason + " (brak dostepu: dodaj uzytkownika do grupy dialout, "
                        "sudo usermod -aG dialout $USER, i zaloguj sie ponownie)";
    case EBUSY:
    case EWOULDBLOCK: return reason + " (port zajety: inny program trzyma ten port)";
    case EISDIR: return reason + " (to katalog, nie port szeregowy)";
    case ENOTTY:
        if (exists && S_ISREG(st.st_mode))
            return "to zwykly plik, nie port szeregowy";
        return "to urzadzenie nie jest portem szeregowym";
    default: return reason;
    }
}
