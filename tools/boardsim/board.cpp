#include "board.h"

#include <algorithm>
#include <cstdio>

namespace boardsim {

namespace {

constexpr uint8_t kAck = 0x0D;
constexpr uint8_t kRefuse = '?';
constexpr uint8_t kEsc = 0x1B;
// Signature of a 128 KiB part (1E 97 4C), sent low byte first as AVR109 does.
constexpr uint8_t kSignature[3] = {0x4C, 0x97, 0x1E};
constexpr uint8_t kDeviceCode = 0x7A;  // any non-zero code: hosts echo it back with 'T'
// Stray bytes sent, one per detection byte, before a board with the noise fault answers.
constexpr uint8_t kNoise[] = {0xFF, 0x00, 0x55};
constexpr size_t kShortIdentity = 20;
constexpr size_t kPageSize = 512;

// How many argument bytes follow each command byte that takes any.
size_t argumentCount(uint8_t command) {
    switch (command) {
    case 'A': return 2;
    case 'H': case 'B': case 'g': return 3;
    case 'T': case 'x': case 'y': case 'l': case 'c': case 'C': case 'D': return 1;
    default: return 0;
    }
}

bool isProgramming(uint8_t command) {
    return command == 'e' || command == 'A' || command == 'B' || command == 'E';
}

}  // namespace

Board::Board(const BoardConfig& config) : config_(config), flash_(config.flashSize) {
    for (size_t a = 0; a < flash_.size(); ++a) flash_[a] = initialByte(a);
}

// The first fault of this kind asked for, or null.
const Fault* Board::fault(FaultKind kind) const {
    for (const Fault& f : config_.faults)
        if (f.kind == kind) return &f;
    return nullptr;
}

// Whether a fault of this kind names the programming command now being run.
bool Board::hitsThisCommand(FaultKind kind) const {
    for (const Fault& f : config_.faults)
        if (f.kind == kind && f.command == programmingCommands_) return true;
    return false;
}

After Board::take(uint8_t byte, std::vector<uint8_t>& answer) {
    answerDelayMs_ = 0;
    switch (state_) {
    case State::Command:
        command_ = byte;
        args_.clear();
        argsNeeded_ = argumentCount(byte);
        if (argsNeeded_ > 0) {
            state_ = State::Arguments;
            return After::Nothing;
        }
        return run(answer);
    case State::Arguments:
        args_.push_back(byte);
        if (args_.size() < argsNeeded_) return After::Nothing;
        if (command_ == 'B') {
            dataNeeded_ = static_cast<size_t>(args_[0]) << 8 | args_[1];
            data_.clear();
            if (dataNeeded_ > 0) {
                state_ = State::Data;
                return After::Nothing;
            }
        }
        state_ = State::Command;
        return run(answer);
    case State::Data:
        data_.push_back(byte);
        if (data_.size() < dataNeeded_) return After::Nothing;
        state_ = State::Command;
        return run(answer);
    }
    return After::Nothing;
}

// Carries out the command now complete in command_, args_ and data_.
After Board::run(std::vector<uint8_t>& answer) {
    const size_t start = answer.size();
    char what[96];
    After after = After::Nothing;
    bool refused = false;
    bool wrongByte = false;
    if (isProgramming(command_)) {
        ++programmingCommands_;
        refused = hitsThisCommand(FaultKind::Nak);
        if (hitsThisCommand(FaultKind::Hangup)) after = After::HangUp;
        wrongByte = hitsThisCommand(FaultKind::WrongByte);
    }
    const bool silent = fault(FaultKind::Silent) != nullptr;
    const auto ack = [&] { answer.push_back(refused ? kRefuse : kAck); };
    const unsigned length = args_.size() >= 2 ? args_[0] << 8 | args_[1] : 0;

    switch (command_) {
    case kEsc:
        std::snprintf(what, sizeof what, "ESC (ignored)");
        break;
    case 'd':
        std::snprintf(what, sizeof what, "d (detection)");
        if (!silent) detect(answer);
        break;
    case 'e':
        std::snprintf(what, sizeof what, "e (chip erase)");
        if (silent) break;
        if (!refused) std::fill(flash_.begin(), flash_.end(), 0xFF);
        ack();
        break;
    case 'A':
    case 'H': {
        const uint32_t address = command_ == 'A'
            ? length
            : static_cast<uint32_t>(args_[0]) << 16 | args_[1] << 8 | args_[2];
        std::snprintf(what, sizeof what, "%c (set word address 0x%06X)", command_,
                      static_cast<unsigned>(address));
        if (silent) break;
        if (!refused) wordAddress_ = address;
        ack();
        break;
    }
    case 'B':
        std::snprintf(what, sizeof what, "B (block load, %u bytes, memory %c, at byte 0x%06lX)",
                      length, args_[2], static_cast<unsigned long>(wordAddress_) * 2);
        if (silent) break;
        if (refused) answer.push_back(kRefuse);
        else answer.push_back(writeBlock(wrongByte) ? kAck : kRefuse);
        break;
    case 'g':
        std::snprintf(what, sizeof what, "g (block read, %u bytes, memory %c, at byte 0x%06lX)",
                      length, args_[2], static_cast<unsigned long>(wordAddress_) * 2);
        if (silent) break;
        if (args_[2] == 'F') readBlock(length, answer);
        else answer.push_back(kRefuse);
        break;
    case 'E':
        std::snprintf(what, sizeof what, "E (exit boot loader)");
        if (silent) break;
        if (!refused && after == After::Nothing) after = After::Exited;
        ack();
        break;
    case 'P': case 'L': case 'T': case 'x': case 'y':
        // Programming mode, device type and LEDs mean nothing to this board.
        std::snprintf(what, sizeof what, "%c", command_);
        if (!silent) answer.push_back(kAck);
        break;
    case 'S':
        std::snprintf(what, sizeof what, "S (software id)");
        if (!silent) answer.insert(answer.end(), {'A', 'V', 'R', 'B', 'O', 'O', 'T'});
        break;
    case 'V': case 'v':
        std::snprintf(what, sizeof what, "%c (version)", command_);
        if (!silent) answer.insert(answer.end(), {'1', '0'});
        break;
    case 'p':
        std::snprintf(what, sizeof what, "p (programmer type)");
        if (!silent) answer.push_back('S');
        break;
    case 'a':
        std::snprintf(what, sizeof what, "a (auto-increment)");
        if (!silent) answer.push_back('Y');
        break;
    case 'b':
        std::snprintf(what, sizeof what, "b (block support)");
        if (!silent) answer.insert(answer.end(), {'Y', kBlockSize >> 8, kBlockSize & 0xFF});
        break;
    case 't':
        std::snprintf(what, sizeof what, "t (device codes)");
        if (!silent) answer.insert(answer.end(), {kDeviceCode, 0});
        break;
    case 's':
        std::snprintf(what, sizeof what, "s (signature)");
        if (!silent) answer.insert(answer.end(), std::begin(kSignature), std::end(kSignature));
        break;
    default:
        // Unknown, or known but not offered here (lock and fuse bits, byte writes, EEPROM).
        std::snprintf(what, sizeof what, "0x%02X (not supported)", command_);
        if (!silent) answer.push_back(kRefuse);
        break;
    }
    if (config_.verbose) log(what, std::vector<uint8_t>(answer.begin() + start, answer.end()));
    return after;
}

void Board::detect(std::vector<uint8_t>& answer) {
    ++detections_;
    if (const Fault* slow = fault(FaultKind::SlowDetect)) answerDelayMs_ = slow->delayMs;
    if (fault(FaultKind::Noise) && detections_ <= sizeof kNoise) {
        answer.push_back(kNoise[detections_ - 1]);
        return;
    }
    const size_t count = fault(FaultKind::ShortId) ? kShortIdentity : config_.identity.size();
    answer.push_back(0x02);
    answer.insert(answer.end(), config_.identity.begin(), config_.identity.begin() + count);
    if (const Fault* trailing = fault(FaultKind::AfterId))
        answer.insert(answer.end(), trailing->bytes.begin(), trailing->bytes.end());
}

// Stores data_ at the current address like flash does (bits only go from 1 to
// 0, unless the pages are erased first) and moves the address past it. Refuses
// other memories, blocks larger than the buffer the board reported and blocks
// that do not fit the flash. With wrongByte, the byte in the middle of the
// block is stored with its lowest bit changed, and the block still acknowledged.
bool Board::writeBlock(bool wrongByte) {
    const size_t at = static_cast<size_t>(wordAddress_) * 2;
    if (args_[2] != 'F' || data_.size() > kBlockSize || at > flash_.size() ||
        data_.size() > flash_.size() - at)
        return false;
    if (config_.pageErase && !data_.empty()) {
        const size_t first = at / kPageSize * kPageSize;
        const size_t last = (at + data_.size() + kPageSize - 1) / kPageSize * kPageSize;
        std::fill(flash_.begin() + first, flash_.begin() + std::min(flash_.size(), last), 0xFF);
    }
    for (size_t i = 0; i < data_.size(); ++i) flash_[at + i] &= data_[i];
    if (wrongByte && !data_.empty()) flash_[at + data_.size() / 2] ^= 0x01;
    wordAddress_ += static_cast<uint32_t>((data_.size() + 1) / 2);
    return true;
}

// Sends `length` bytes from the current address; beyond the end of the flash
// the board reads as erased.
void Board::readBlock(unsigned length, std::vector<uint8_t>& answer) {
    const size_t at = static_cast<size_t>(wordAddress_) * 2;
    for (size_t i = 0; i < length; ++i)
        answer.push_back(at + i < flash_.size() ? flash_[at + i] : 0xFF);
    wordAddress_ += (length + 1) / 2;
}

void Board::log(const char* what, const std::vector<uint8_t>& answer) const {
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

}  // namespace boardsim
