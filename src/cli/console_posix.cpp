#include "cli/console.h"
#include "cli/stop_list.h"

#include "core/session.h"
#include "os/comport.h"
#include "os/uucp_lock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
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

void onStop(int) { stopListedSessions(true, true); }

// A lost terminal (a closed window, a dropped SSH session) is a broken output,
// not a request to stop: once a board is being written, stopping would leave
// it half-programmed, so its run goes on to its end unseen. Before that,
// nothing is lost by stopping.
void onHangUp(int) { stopListedSessions(false, false); }

} // namespace

void installStopSignals()
{
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking wait returns at once
    for (int s : {SIGINT, SIGTERM, SIGQUIT})
        sigaction(s, &sa, nullptr);
    sa.sa_handler = onHangUp;
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN); // a write to a closed pipe then just fails
    signal(SIGXFSZ, SIG_IGN); // a write past the file-size limit then just fails
}

bool portHeldByOther(int error)
{
    return error == ComPort::claimedByLock || error == EBUSY || error == EWOULDBLOCK;
}

std::string portFailureReason(const std::string& path, int error)
{
    if (error == ComPort::ownTerminal)
        return "to terminal, w ktorym dziala vmc-update; podaj port, do ktorego podlaczony jest "
               "VMC";
    if (error == ComPort::claimedByLock) {
        const UucpLockOwner owner = uucpLockOwner(path);
        std::string reason = "port zajety: inny program trzyma ten port (plik blokady";
        if (!owner.file.empty())
            reason += " " + owner.file;
        if (owner.pid > 0)
            reason += ", proces " + std::to_string(owner.pid);
        else if (owner.held)
            reason += " bez numeru procesu; usun go, jesli zaden program nie uzywa portu";
        return reason + ")";
    }
    if (error == ComPort::lockNotMade)
        return "nie udalo sie zalozyc pliku blokady portu w katalogu " + uucpLockFolder +
               ", choc mozna w nim pisac; port nie zostal otwarty, zeby nie wziac go innemu "
               "programowi";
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
