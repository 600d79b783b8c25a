#include "memory_line.h"

#include <algorithm>
#include <cstring>

using boardsim::After;
using boardsim::Fault;
using boardsim::FaultKind;

namespace {

// What a pseudo-terminal takes before a writer must wait for a reader.
constexpr size_t LINE_BUFFER = 4096;

boardsim::BoardConfig boardWith(std::vector<Fault> faults, std::vector<uint8_t> identity,
                                std::vector<MemoryLine::Command>& taken)
{
    boardsim::BoardConfig config;
    if (identity.empty())
        for (size_t i = 0; i < boardsim::IDENTITY_SIZE; i++)
            identity.push_back(uint8_t(i));
    config.identity = std::move(identity);
    config.faults = std::move(faults);
    config.received = [&taken](uint8_t command, const std::vector<uint8_t>& args) {
        taken.push_back({command, args});
    };
    return config;
}

} // namespace

MemoryLine::MemoryLine(std::vector<Fault> faults, std::vector<uint8_t> identity)
    : board(boardWith(std::move(faults), std::move(identity), taken))
{
}

bool MemoryLine::open(const char* name, uint32_t)
{
    if (opened || std::strcmp(name, MISSING) == 0)
        return false;
    opened = true;
    cancelled = false;
    startChatter();
    return true;
}

bool MemoryLine::close()
{
    // As the simulator drops what its last host left unread.
    opened = false;
    toHost.clear();
    lastAt = now;
    return true;
}

void MemoryLine::send(const std::vector<uint8_t>& bytes, uint64_t ready)
{
    for (uint8_t b : bytes) {
        lastAt = std::max(ready, lastAt);
        toHost.push_back({b, lastAt});
    }
}

void MemoryLine::startChatter()
{
    if (!chatterOn && !hungUp && board.chattering() && board.chatterIntervalMs() > 0) {
        chatterOn = true;
        nextChatter = now + board.chatterIntervalMs();
    }
}

void MemoryLine::chatterUntil(uint64_t t)
{
    std::vector<uint8_t> bytes;
    while (chatterOn && nextChatter <= t) {
        bytes.clear();
        board.chatter(bytes);
        send(bytes, nextChatter);
        nextChatter += board.chatterIntervalMs();
    }
}

uint32_t MemoryLine::read(unsigned char* buffer, uint32_t n, ReadWait wait)
{
    if (!opened)
        return 0;
    uint32_t waitMs = wait.totalMs;
    if (cancelled && waitMs > CANCELLED_WAIT_MS)
        waitMs = CANCELLED_WAIT_MS;
    const uint64_t end = now + waitMs;
    uint64_t lastByte = now;
    uint32_t got = 0;
    while (got < n) {
        uint64_t deadline = end;
        if (got > 0 && wait.gapMs != 0)
            deadline = std::min(deadline, lastByte + wait.gapMs);
        const uint64_t byteAt = toHost.empty() ? UINT64_MAX : toHost.front().at;
        if (chatterOn && nextChatter <= std::min(byteAt, deadline)) {
            now = std::max(now, nextChatter);
            chatterUntil(now);
            continue;
        }
        if (byteAt > deadline) {
            // A line the board has hung up on ends the read at once.
            if (!hungUp)
                now = std::max(now, deadline);
            break;
        }
        now = std::max(now, byteAt);
        lastByte = now;
        buffer[got++] = toHost.front().byte;
        toHost.pop_front();
    }
    return got;
}

bool MemoryLine::write(const unsigned char* buffer, uint32_t n)
{
    if (!opened || hungUp)
        return false;
    chatterUntil(now);
    std::vector<uint8_t> answer;
    for (uint32_t i = 0; i < n; i++) {
        if (deaf) {
            // The line's buffer fills, and then the write waits out its bound.
            if (++deafBuffered > LINE_BUFFER) {
                now += writeTotalLimit(n);
                return false;
            }
            continue;
        }
        answer.clear();
        const After after = board.take(buffer[i], answer);
        if (after == After::Exited)
            exitFlash = board.flash();
        send(answer, now + board.answerDelayMs());
        if (after == After::HangUp) {
            hungUp = true;
            chatterOn = false;
            return i + 1 == n;
        }
        deaf = deaf || after == After::StopReading;
    }
    startChatter();
    return true;
}

uint32_t MemoryLine::drop()
{
    chatterUntil(now);
    uint32_t dropped = 0;
    while (!toHost.empty() && toHost.front().at <= now) {
        toHost.pop_front();
        dropped++;
    }
    return dropped;
}

void MemoryLine::pause(uint32_t ms)
{
    if (cancelled)
        return;
    chatterUntil(now + ms);
    now += ms;
}

bool MemoryLine::got(uint8_t command) const
{
    return std::any_of(taken.begin(), taken.end(),
                       [command](const Command& c) { return c.command == command; });
}

bool MemoryLine::onlyDetection() const
{
    return !taken.empty() && std::all_of(taken.begin(), taken.end(),
                                         [](const Command& c) { return c.command == 'd'; });
}

namespace faults {

namespace {
Fault fault(FaultKind kind, unsigned command = 0, unsigned delayMs = 0)
{
    Fault f;
    f.kind = kind;
    f.command = command;
    f.delayMs = delayMs;
    return f;
}
} // namespace

Fault silent() { return fault(FaultKind::Silent); }
Fault noise() { return fault(FaultKind::Noise); }
Fault shortId() { return fault(FaultKind::ShortId); }
Fault nak(unsigned command) { return fault(FaultKind::Nak, command); }
Fault wrongByte(unsigned command) { return fault(FaultKind::WrongByte, command); }
Fault slowDetect(unsigned ms) { return fault(FaultKind::SlowDetect, 0, ms); }
Fault afterId(std::vector<uint8_t> bytes)
{
    Fault f = fault(FaultKind::AfterId);
    f.bytes = std::move(bytes);
    return f;
}
Fault traffic(unsigned ms) { return fault(FaultKind::Traffic, 0, ms); }
Fault refuseRead() { return fault(FaultKind::RefuseRead); }
Fault silentRead() { return fault(FaultKind::SilentRead); }

} // namespace faults
