// vmc-boardsim as a child process for one test: started by the constructor on
// a fresh link and flash file in a temporary folder, stopped (SIGTERM, then
// waited for) by the destructor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class BoardsimProcess {
public:
    // Extra command-line options, e.g. {"--baud", "115200", "--fault", "nak=3"};
    // --link and --flash-out are always given. Check running() before use.
    explicit BoardsimProcess(const std::vector<std::string>& options = {});
    ~BoardsimProcess();
    BoardsimProcess(const BoardsimProcess&) = delete;
    BoardsimProcess& operator=(const BoardsimProcess&) = delete;

    // False on Windows, where tests that need the simulator should skip.
    static bool available();
    static std::string program(); // the vmc-boardsim binary of this build

    bool running() const { return started; }
    const std::string& error() const { return failure; } // why it did not start
    const std::string& linkPath() const { return link; }
    const std::string& flashOutPath() const { return flashOut; }
    std::string log() const; // what the simulator wrote to stderr (-v lines)

    // The flash as last written at an exit command; empty before the first.
    std::vector<uint8_t> readFlash() const;

    // Waits up to timeoutMs for the simulator to end by itself (--once, a
    // hang-up fault). Returns its exit status, or -1 if it is still running or
    // was ended by a signal.
    int waitForExit(int timeoutMs);
    // SIGTERM, then waits; returns the exit status as waitForExit does.
    int stop();

private:
    bool started = false;
    int pid = -1;
    int status = -1; // set once the process has been waited for
    std::string failure;
    std::string dir, link, flashOut, logFile;
};

// Starts a program with both its output streams in outputFile. Returns the
// process id, or -1 when it cannot be started (and always on Windows).
int spawnWithOutput(std::vector<std::string> args, const std::string& outputFile);
