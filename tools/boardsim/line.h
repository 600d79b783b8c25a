// The board's end of the serial line: a pseudo-terminal reached through a
// symbolic link, served byte by byte, optionally at the pace of a real line.
#pragma once
#include <functional>
#include <string>

#include "board.h"

namespace boardsim {

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Makes the pair, sets the slave side raw and puts a link to it at `link`
    // (an existing symbolic link there is replaced, anything else is refused).
    bool open(const std::string& link, std::string& error);
    // Ends the line as a hang-up does; the host sees the line go away.
    void close();
    // Removes the link if it still points at this pseudo-terminal.
    void removeLink();

    // Whether a host has the line open now. When the last host closes it, the
    // answers it left unread are dropped and its exclusive-use flag is cleared,
    // as the last close of a real port would do; our own open slave side would
    // otherwise keep both for the next host. Without inotify: always true.
    bool hostPresent();

    int master() const { return masterFd; }
    int slave() const { return slaveFd; }
    int watch() const { return watchFd; } // readable when hosts open or close the line

private:
    int masterFd = -1;
    int slaveFd = -1; // kept open so the master never sees a hang-up between host sessions
    int watchFd = -1; // inotify on the slave device
    int hosts = 0;    // opens of the slave side by others, less their closes
    std::string slaveName;
    std::string linkPath;
};

struct ServeConfig {
    unsigned baud = 0;                        // 0: no pacing
    bool once = false;                        // stop after the first exit command
    std::function<void(const Board&)> exited; // called at each exit command, before its answer
};

// Serves the host until SIGTERM or SIGINT arrives on `signalFd`, --once is
// done, or a hang-up fault has closed the line. Returns the exit status.
int serve(Pty& pty, int signalFd, Board& board, const ServeConfig& config);

} // namespace boardsim
