// Fuzzes the programming stage against a board that answers anything: the
// fuzz input is every byte the board sends back, in order, on a line in
// memory. The first two bytes pick the image size (1 to 2048 bytes),
// --verify, and how many late detection answers the board still owes (0 to
// 3, each 02 and the identity 00..3A). What must hold whatever the board
// says: the erase comes first, the blocks carry the image in order, and the
// exit command is sent after an acknowledged run only, and never after a
// failed read-back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bootloader.h"
#include "core/session.h"

namespace {

const unsigned char IMAGE_BYTE = 0xA5;

struct NoScreen : FrontEnd {
    void recordAccepted(const char*, long) override {}
    void lineAdded(const char*, LineKind) override {}
    void lineReplaced(const char*, LineKind) override {}
    void progressChanged(int) override {}
    void diagnostic(const char*) override {}
    void runEnded(UpdateOutcome) override {}
};

// The board's answers, read in order; every write kept. A read that finds
// the answers used up waits out its time on the line's clock.
class ScriptedLine : public ByteLine {
public:
    void reset(const uint8_t* data, size_t size)
    {
        answers = data;
        left = size;
        writes.clear();
    }
    bool open(const char*, uint32_t) override { return true; }
    bool close() override { return true; }
    uint32_t read(unsigned char* buffer, uint32_t n, ReadWait wait) override
    {
        const size_t got = std::min<size_t>(n, left);
        std::memcpy(buffer, answers, got);
        answers += got;
        left -= got;
        if (got < n)
            clock += wait.totalMs;
        return uint32_t(got);
    }
    bool write(const unsigned char* buffer, uint32_t n) override
    {
        writes.emplace_back(buffer, buffer + n);
        return true;
    }
    // Nothing waits unread: every answer byte is read by the command it follows.
    uint32_t drop() override { return 0; }
    void cancel() override {}
    void pause(uint32_t ms) override { clock += ms; }
    uint64_t clockMs() override { return clock; }

    std::vector<std::vector<unsigned char>> writes;

private:
    const uint8_t* answers = nullptr;
    size_t left = 0;
    uint64_t clock = 0;
};

NoScreen screen;
ScriptedLine line;
Session session(screen, line);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t imageSize = 1 + ((uint32_t(data[0]) << 8 | data[1]) & 0x7FF);
    const bool verify = data[0] & 0x80;
    line.reset(data + 2, size - 2);
    session.lateAnswers.owed = (data[0] >> 3) & 3;
    for (uint32_t i = 0; i < IDENTITY_SIZE; i++)
        session.lateAnswers.identity.bytes[i] = uint8_t(i);
    const std::vector<unsigned char> image(imageSize, IMAGE_BYTE);
    const Programmed result = programVmc(session, image.data(), imageSize, verify);

    const auto& writes = line.writes;
    if (writes.empty() || writes[0] != std::vector<unsigned char>{'e'})
        std::abort();
    size_t imageSent = 0;
    bool exitSent = false;
    for (const auto& w : writes) {
        if (std::all_of(w.begin(), w.end(), [](unsigned char b) { return b == IMAGE_BYTE; }))
            imageSent += w.size(); // no command, address or length byte is 0xA5
        exitSent = exitSent || w == std::vector<unsigned char>{'E'};
    }
    if (imageSent > imageSize)
        std::abort();
    if (result == Programmed::Acknowledged &&
        (imageSent != imageSize || writes.back() != std::vector<unsigned char>{'E'}))
        std::abort();
    if ((result == Programmed::VerifyFailed || result == Programmed::Stopped) && exitSent)
        std::abort();
    return 0;
}
