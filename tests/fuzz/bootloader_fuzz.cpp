// Fuzzes the programming stage against a board that answers anything: the
// fuzz input is every byte the board sends back, in order. The first two
// bytes pick the image size (1 to 2048 bytes) and --verify. What must hold
// whatever the board says: the erase comes first, the blocks carry the image
// in order, and the exit command is sent after an acknowledged run only, and
// never after a failed read-back.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <termios.h>

#include "core/bootloader.h"
#include "core/session.h"
#include "os/sleep.h"

// The seams the programming stage uses, for a board in memory.
void sleepMs(uint32_t) {}
void sleepUnlessStopped(uint32_t, const std::atomic<bool>&) {}

namespace {

const unsigned char IMAGE_BYTE = 0xA5;

struct NoScreen : FrontEnd {
    void listAdd(const char*) override {}
    void listDelete(int) override {}
    void listInsert(int, const char*) override {}
    void showVersion(const char*) override {}
    void showSize(const char*) override {}
    void showProgress(int) override {}
    void showDiagnostic(const char*) override {}
    void runEnded(UpdateOutcome) override {}
};

struct Line {
    const uint8_t* answers = nullptr;
    size_t left = 0;
    std::vector<std::vector<unsigned char>> writes;
} line;

} // namespace

ComPort::ComPort(const std::atomic<bool>& stopRequested) : stopRequested(stopRequested) {}
ComPort::~ComPort() {}
bool ComPort::open(const char*, uint32_t, uint32_t) { return true; }
bool ComPort::setTimeOut(uint32_t) { return true; }
// Nothing waits unread: every answer byte is read by the command it follows.
bool ComPort::dropInput(uint32_t* dropped)
{
    if (dropped)
        *dropped = 0;
    return true;
}
void ComPort::cutWaitsShort() {}
uint32_t ComPort::waitingInput() { return 0; }
bool ComPort::close() { return true; }
bool ComPort::isOpen() const { return true; }

bool ComPort::read(unsigned char* buffer, uint32_t n)
{
    const size_t got = n < line.left ? n : line.left;
    std::memcpy(buffer, line.answers, got);
    line.answers += got;
    line.left -= got;
    return got == n;
}

bool ComPort::write(const unsigned char* buffer, uint32_t n)
{
    line.writes.emplace_back(buffer, buffer + n);
    return true;
}

namespace {
NoScreen screen;
Session session(screen);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t imageSize = 1 + ((uint32_t(data[0]) << 8 | data[1]) & 0x7FF);
    const bool verify = data[0] & 0x80;
    line = Line{};
    line.answers = data + 2;
    line.left = size - 2;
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
