// The simulated board: the detection answer and an AVR109 boot loader over a
// flash memory that behaves like real flash (a write only clears bits).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace boardsim {

constexpr size_t IDENTITY_SIZE = 59;
constexpr unsigned BLOCK_SIZE = 512; // the buffer size the boot loader reports

enum class FaultKind {
    None,
    Silent,
    Noise,
    ShortId,
    Nak,
    Hangup,
    SlowDetect,
    AfterId,
    WrongByte,
    StopReading, // a stuck device: takes no more bytes after the N-th programming command
    CrNoise,     // a CR every few ms, from the identity or from the N-th programming command on
    Traffic,     // not a boot loader: answers nothing, sends STX-framed traffic of its own
    RefuseRead,  // answers '?' to block read
    SilentRead,  // never answers block read
};

struct Fault {
    FaultKind kind = FaultKind::None;
    // nak, hangup, wrong-byte, stop-reading, cr-noise: which programming
    // command (e, A, B, E), from 1; cr-noise: 0 for "from the identity on"
    unsigned command = 0;
    unsigned delayMs = 0;       // slow-detect: how late each detection answer goes out;
                                // cr-noise, traffic: the time between two sends
    std::vector<uint8_t> bytes; // after-id: sent after each identity
};

struct BoardConfig {
    std::vector<uint8_t> identity; // IDENTITY_SIZE bytes
    size_t flashSize = 131072;
    std::vector<Fault> faults; // any number of them, all in force together
    // A block load erases the pages it touches first, as XMEGA boot loaders do.
    bool pageErase = false;
    bool verbose = false; // one line on stderr per command
    // Told of each command as it is received, before it is carried out: the
    // command byte and its argument bytes (a block load's data is not among them).
    std::function<void(uint8_t command, const std::vector<uint8_t>& args)> received;
};

// What the line has to do once the answer to the byte just taken is out.
enum class After { Nothing, Exited, HangUp, StopReading };

class Board {
public:
    explicit Board(const BoardConfig& config);

    // Takes the next byte of the host's stream and appends the board's answer,
    // if the byte completes a command, to `answer`.
    After take(uint8_t byte, std::vector<uint8_t>& answer);

    const std::vector<uint8_t>& flash() const { return memory; }

    // How long the answer to the byte just taken is to be held back, in ms.
    unsigned answerDelayMs() const { return pendingDelayMs; }

    // Bytes the board sends of its own accord (cr-noise, traffic): every
    // chatterIntervalMs() ms, once chattering() is true, chatter() appends them.
    unsigned chatterIntervalMs() const;
    bool chattering() const;
    void chatter(std::vector<uint8_t>& out);

    // What an untouched board holds: an older program, so that a host that
    // writes without erasing first ends up with a visibly wrong flash.
    static uint8_t initialByte(size_t address) { return static_cast<uint8_t>(address % 251); }

private:
    enum class State { Command, Arguments, Data };

    const Fault* fault(FaultKind kind) const;
    bool hitsThisCommand(FaultKind kind) const;
    After run(std::vector<uint8_t>& answer);
    void detect(std::vector<uint8_t>& answer);
    bool writeBlock(bool wrongByte);
    void readBlock(unsigned length, std::vector<uint8_t>& answer);
    void log(const char* what, const std::vector<uint8_t>& answer) const;

    BoardConfig config;
    std::vector<uint8_t> memory;
    uint32_t wordAddress = 0;
    State state = State::Command;
    uint8_t command = 0;
    std::vector<uint8_t> args;
    size_t argsNeeded = 0;
    std::vector<uint8_t> data;
    size_t dataNeeded = 0;
    unsigned programmingCommands = 0;
    unsigned detections = 0;
    unsigned pendingDelayMs = 0;
    unsigned framesSent = 0; // traffic
    bool identitySent = false;
};

} // namespace boardsim
