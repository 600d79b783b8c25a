// A serial line in memory between the code under test, at the host's end
// (a ByteLine), and the simulated board's logic (tools/boardsim/board.h) at
// the other. The line's clock moves only while the host waits on it (a read
// that finds nothing yet, a pause), so a run over it depends on the bytes
// alone, never on how the machine schedules threads. The line itself takes
// no time: the board's answer is there once the command's last byte is
// written, or after the delay the board asks for (slow-detect), and what the
// board sends of its own accord (traffic, cr-noise) comes at its times.
#pragma once
#include "boardsim/board.h"
#include "os/byteline.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class MemoryLine : public ByteLine {
public:
    // A board with these faults and identity (59 bytes; none: vmc-boardsim's
    // own, 00 to 3A).
    explicit MemoryLine(std::vector<boardsim::Fault> faults = {},
                        std::vector<uint8_t> identity = {});
    MemoryLine(const MemoryLine&) = delete;
    MemoryLine& operator=(const MemoryLine&) = delete;

    // Any name opens but this one, which stands for a missing port.
    static constexpr const char* MISSING = "/nonexistent/COM0";

    bool open(const char* name, uint32_t baud) override;
    bool close() override;
    uint32_t read(unsigned char* buffer, uint32_t n, ReadWait wait) override;
    bool write(const unsigned char* buffer, uint32_t n) override;
    uint32_t drop() override;
    void cancel() override { cancelled = true; }
    void pause(uint32_t ms) override;
    uint64_t clockMs() override { return now; }

    // What vmc-boardsim --flash-out would hold: the flash at the last exit
    // command, empty before the first.
    const std::vector<uint8_t>& flashAtExit() const { return exitFlash; }
    // Each command the board took, as its command log has them.
    struct Command {
        uint8_t command;
        std::vector<uint8_t> args;
    };
    const std::vector<Command>& commands() const { return taken; }
    bool got(uint8_t command) const;
    bool onlyDetection() const; // some command came, and each was 'd'

private:
    struct Pending {
        uint8_t byte;
        uint64_t at; // when it is there for the host
    };
    void send(const std::vector<uint8_t>& bytes, uint64_t ready);
    void startChatter();
    void chatterUntil(uint64_t t); // what the board sends of itself by then

    std::vector<Command> taken; // before the board, whose callback fills it
    boardsim::Board board;
    std::deque<Pending> toHost;
    uint64_t now = 0;
    uint64_t lastAt = 0; // no byte overtakes the one before it
    uint64_t nextChatter = 0;
    bool chatterOn = false;
    bool opened = false;
    bool hungUp = false;
    size_t deafBuffered = 0; // bytes written since the board stopped reading
    bool deaf = false;
    std::atomic<bool> cancelled{false};
    std::vector<uint8_t> exitFlash;
};

// The faults of vmc-boardsim --fault, for the board on a memory line.
namespace faults {
boardsim::Fault silent();
boardsim::Fault noise();
boardsim::Fault shortId();
boardsim::Fault nak(unsigned command);
boardsim::Fault wrongByte(unsigned command);
boardsim::Fault slowDetect(unsigned ms);
boardsim::Fault afterId(std::vector<uint8_t> bytes);
boardsim::Fault traffic(unsigned ms);
boardsim::Fault refuseRead();
boardsim::Fault silentRead();
} // namespace faults
