#include "board.h"

#include <algorithm>
#include <cstdio>

namespace boardsim {

namespace {

constexpr uint8_t ACK = 0x0D;
constexpr uint8_t REFUSE = '?';
constexpr uint8_t ESC = 0x1B;
// Signature of a 128 KiB part (1E 97 4C), sent low byte first as AVR109 does.
constexpr uint8_t SIGNATURE[3] = {0x4C, 0x97, 0x1E};
constexpr uint8_t DEVICE_CODE = 0x7A; // any non-zero code: hosts echo it back with 'T'
// Stray bytes sent, one per detection byte, before a board with the noise fault answers.
constexpr uint8_t NOISE[] = {0xFF, 0x00, 0x55};
constexpr size_t SHORT_IDENTITY = 20;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr size_t FLASH_PAGE_SIZE = 512;

// How many argument bytes follow each command byte that takes any.
size_t argumentCount(uint8_t command)
{
    switch (command) {
    case 'A': return 2;
    case 'H':
    case 'B':
    case 'g': return 3;
    case 'T':
    case 'x':
    case 'y':
    case 'l':
    case 'c':
    case 'C':
    case 'D': return 1;
    default: return 0;
    }
}

bool isProgramming(uint8_t command)
{
    return command == 'e' || command == 'A' || command == 'B' || command == 'E';
}

} // namespace

Board::Board(const BoardConfig& boardConfig) : config(boardConfig), memory(config.flashSize)
{
    for (size_t a = 0; a < memory.size(); ++a)
        memory[a] = initialByte(a);
}

// The first fault of this kind asked for, or null.
const Fault* Board::fault(FaultKind kind) const
{
    for (const Fault& f : config.faults)
        if (f.kind == kind)
            return &f;
    return nullptr;
}

// Whether a fault of this kind names the programming command now being run.
bool Board::hitsThisCommand(FaultKind kind) const
{
    for (const Fault& f : config.faults)
        if (f.kind == kind && f.command == programmingCommands)
            return true;
    return false;
}

After Board::take(uint8_t byte, std::vector<uint8_t>& answer)
{
    pendingDelayMs = 0;
    switch (state) {
    case State::Command:
        command = byte;
        args.clear();
        argsNeeded = argumentCount(byte);
        if (argsNeeded > 0) {
            state = State::Arguments;
            return After::Nothing;
        }
        return run(answer);
    case State::Arguments:
        args.push_back(byte);
        if (args.size() < argsNeeded)
            return After::Nothing;
        if (command == 'B') {
            dataNeeded = static_cast<size_t>(args[0]) << 8 | args[1];
            data.clear();
            if (dataNeeded > 0) {
                state = State::Data;
                return After::Nothing;
            }
        }
        state = State::Command;
        return run(answer);
    case State::Data:
        data.push_back(byte);
        if (data.size() < dataNeeded)
            return After::Nothing;
        state = State::Command;
        return run(answer);
    }
    return After::Nothing;
}

// Carries out the command now complete in command, args and data.
After Board::run(std::vector<uint8_t>& answer)
{
    if (config.received)
        config.received(command, args);
    const size_t start = answer.size();
    char what[96];
    After after = After::Nothing;
    bool refused = false;
    bool wrongByte = false;
    if (isProgramming(command)) {
        ++programmingCommands;
        refused = hitsThisCommand(FaultKind::Nak);
        if (hitsThisCommand(FaultKind::Hangup))
            after = After::HangUp;
        else if (hitsThisCommand(FaultKind::StopReading))
            after = After::StopReading;
        wrongByte = hitsThisCommand(FaultKind::WrongByte);
    }
    const bool silent = fault(FaultKind::Silent) != nullptr || fault(FaultKind::Traffic) != nullptr;
    const auto ack = [&] { answer.push_back(refused ? REFUSE : ACK); };
    const unsigned length = args.size() >= 2 ? args[0] << 8 | args[1] : 0;

    switch (command) {
    case ESC: std::snprintf(what, sizeof what, "ESC (ignored)"); break;
    case 'd':
        std::snprintf(what, sizeof what, "d (detection)");
        if (!silent)
            detect(answer);
        break;
    case 'e':
        std::snprintf(what, sizeof what, "e (chip erase)");
        if (silent)
            break;
        if (!refused)
            std::fill(memory.begin(), memory.end(), 0xFF);
        ack();
        break;
    case 'A':
    case 'H': {
        const uint32_t address =
            command == 'A' ? length : static_cast<uint32_t>(args[0]) << 16 | args[1] << 8 | args[2];
        std::snprintf(what, sizeof what, "%c (set word address 0x%06X)", command,
                      static_cast<unsigned>(address));
        if (silent)
            break;
        if (!refused)
            wordAddress = address;
        ack();
        break;
    }
    case 'B':
        std::snprintf(what, sizeof what, "B (block load, %u bytes, memory %c, at byte 0x%06lX)",
                      length, args[2], static_cast<unsigned long>(wordAddress) * 2);
        if (silent)
            break;
        if (refused)
            answer.push_back(REFUSE);
        else
            answer.push_back(writeBlock(wrongByte) ? ACK : REFUSE);
        break;
    case 'g':
        std::snprintf(what, sizeof what, "g (block read, %u bytes, memory %c, at byte 0x%06lX)",
                      length, args[2], static_cast<unsigned long>(wordAddress) * 2);
        if (silent)
            break;
        if (fault(FaultKind::SilentRead))
            break;
        if (args[2] == 'F' && !fault(FaultKind::RefuseRead))
            readBlock(length, answer);
        else
            answer.push_back(REFUSE);
        break;
    case 'E':
        std::snprintf(what, sizeof what, "E (exit boot loader)");
        if (silent)
            break;
        if (!refused && after == After::Nothing)
            after = After::Exited;
        ack();
        break;
    case 'P':
    case 'L':
    case 'T':
    case 'x':
    case 'y':
        // Programming mode, device type and LEDs mean nothing to this board.
        std::snprintf(what, sizeof what, "%c", command);
        if (!silent)
            answer.push_back(ACK);
        break;
    case 'S':
        std::snprintf(what, sizeof what, "S (software id)");
        if (!silent)
            answer.insert(answer.end(), {'A', 'V', 'R', 'B', 'O', 'O', 'T'});
        break;
    case 'V':
    case 'v':
        std::snprintf(what, sizeof what, "%c (version)", command);
        if (!silent)
            answer.insert(answer.end(), {'1', '0'});
        break;
    case 'p':
        std::snprintf(what, sizeof what, "p (programmer type)");
        if (!silent)
            answer.push_back('S');
        break;
    case 'a':
        std::snprintf(what, sizeof what, "a (auto-increment)");
        if (!silent)
            answer.push_back('Y');
        break;
    case 'b':
        std::snprintf(what, sizeof what, "b (block support)");
        if (!silent)
            answer.insert(answer.end(), {'Y', BLOCK_SIZE >> 8, BLOCK_SIZE & 0xFF});
        break;
    case 't':
        std::snprintf(what, sizeof what, "t (device codes)");
        if (!silent)
            answer.insert(answer.end(), {DEVICE_CODE, 0});
        break;
    case 's':
        std::snprintf(what, sizeof what, "s (signature)");
        if (!silent)
            answer.insert(answer.end(), std::begin(SIGNATURE), std::end(SIGNATURE));
        break;
    default:
        // Unknown, or known but not offered here (lock and fuse bits, byte writes, EEPROM).
        std::snprintf(what, sizeof what, "0x%02X (not supported)", command);
        if (!silent)
            answer.push_back(REFUSE);
        break;
    }
    if (config.verbose)
        log(what, std::vector<uint8_t>(answer.begin() + start, answer.end()));
    return after;
}

void Board::detect(std::vector<uint8_t>& answer)
{
    ++detections;
    if (const Fault* slow = fault(FaultKind::SlowDetect))
        pendingDelayMs = slow->delayMs;
    if (fault(FaultKind::Noise) && detections <= sizeof NOISE) {
        answer.push_back(NOISE[detections - 1]);
        return;
    }
    const size_t count = fault(FaultKind::ShortId) ? SHORT_IDENTITY : config.identity.size();
    answer.push_back(0x02);
    answer.insert(answer.end(), config.identity.begin(), config.identity.begin() + count);
    if (const Fault* trailing = fault(FaultKind::AfterId))
        answer.insert(answer.end(), trailing->bytes.begin(), trailing->bytes.end());
    identitySent = true;
}

unsigned Board::chatterIntervalMs() const
{
    if (const Fault* traffic = fault(FaultKind::Traffic))
        return traffic->delayMs;
    if (const Fault* noise = fault(FaultKind::CrNoise))
        return noise->delayMs;
    return 0;
}

bool Board::chattering() const
{
    if (fault(FaultKind::Traffic))
        return true;
    const Fault* noise = fault(FaultKind::CrNoise);
    if (!noise)
        return false;
    return noise->command == 0 ? identitySent : programmingCommands >= noise->command;
}

// A CR for cr-noise; for traffic, a frame such as a card reader or a modem
// sends: STX, a counter and a status text, ETX.
void Board::chatter(std::vector<uint8_t>& out)
{
    if (!fault(FaultKind::Traffic)) {
        out.push_back(ACK);
        return;
    }
    char frame[32];
    const int n = std::snprintf(frame, sizeof frame, "%05u STATUS OK", ++framesSent % 100000);
    out.push_back(STX);
    out.insert(out.end(), frame, frame + n);
    out.push_back(ETX);
}

// Stores data at the current address like flash does (bits only go from 1 to
// 0, unless the pages are erased first) and moves the address past it. Refuses
// other memories, blocks larger than the buffer the board reported and blocks
// that do not fit the flash. With wrongByte, the byte in the middle of the
// block is stored with its lowest bit changed, and the block still acknowledged.
bool Board::writeBlock(bool wrongByte)
{
    const size_t at = static_cast<size_t>(wordAddress) * 2;
    if (args[2] != 'F' || data.size() > BLOCK_SIZE || at > memory.size() ||
        data.size() > memory.size() - at)
        return false;
    if (config.pageErase && !data.empty()) {
        const size_t first = at / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
        const size_t last =
            (at + data.size() + FLASH_PAGE_SIZE - 1) / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
        std::fill(memory.begin() + first, memory.begin() + std::min(memory.size(), last), 0xFF);
    }
    for (size_t i = 0; i < data.size(); ++i)
        memory[at + i] &= data[i];
    if (wrongByte && !data.empty())
        memory[at + data.size() / 2] ^= 0x01;
    wordAddress += static_cast<uint32_t>((data.size() + 1) / 2);
    return true;
}

// Sends `length` bytes from the current address; beyond the end of the flash
// the board reads as erased.
void Board::readBlock(unsigned length, std::vector<uint8_t>& answer)
{
    const size_t at = static_cast<size_t>(wordAddress) * 2;
    for (size_t i = 0; i < length; ++i)
        answer.push_back(at + i < memory.size() ? memory[at + i] : 0xFF);
    wordAddress += (length + 1) / 2;
}

void Board::log(const char* what, const std::vector<uint8_t>& answer) const
{
    std::string reply;
    if (answer.empty()) {
        reply = "no answer";
    } else if (answer.size() <= 4) {
        char hex[4];
        for (uint8_t b : answer) {
            std::snprintf(hex, sizeof hex, "%02X ", b);
            reply += hex;
        }
        reply.pop_back();
    } else {
        reply = std::to_string(answer.size()) + " bytes";
    }
    std::fprintf(stderr, "vmc-boardsim: %s -> %s\n", what, reply.c_str());
}

} // namespace boardsim
