// vmc-boardsim: a simulated VMC board on a pseudo-terminal, for tests and demos.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "build_info.h"
#include "help/vmc_boardsim_help.h"
#include "line.h"
#include "options.h"
#include "record/hex.h"

using namespace boardsim;

namespace {

constexpr size_t MAX_FLASH_SIZE = 16u << 20;
constexpr unsigned long MAX_DELAY_MS = 60000;
constexpr size_t MAX_TRAILING_BYTES = 64;

// Bytes that count up from 0, so the identity reads 000102... in hexadecimal. It stands until
// --identity replaces it, and usage prints it from here too, so the help text follows a change of
// this function.
std::vector<uint8_t> defaultIdentity()
{
    std::vector<uint8_t> id(IDENTITY_SIZE);
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<uint8_t>(i);
    return id;
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    return bytesToHex(bytes.data(), bytes.size(), HexCase::Upper);
}

// The help text is itself the printf format and gets one string argument, the default identity. An
// edit of the text has to keep its conversions in step with that argument and write a literal
// percent sign as %%.
void usage(FILE* out) { std::fprintf(out, VMC_BOARDSIM_HELP, toHex(defaultIdentity()).c_str()); }

// Takes plain decimal digits whose value lies from min to max, both included. value is written
// before the last checks, so a caller may use it just when the result is true.
bool parseNumber(const char* text, unsigned long min, unsigned long max, unsigned long& value)
{
    // strtoul skips leading blanks and takes a sign, turning -1 into a huge number; asking for a
    // digit first refuses those, and an empty text too.
    if (*text < '0' || *text > '9')
        return false;
    // strtoul reports overflow through errno and never clears an old one. *end catches trailing
    // text: 12x stops at the x and is refused.
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// Bytes given as hexadecimal digits, two a byte; false for anything else.
bool parseHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    return hexToBytes(text.data(), text.size(), bytes);
}

bool parseIdentity(const std::string& text, std::vector<uint8_t>& identity)
{
    return text.size() == 2 * IDENTITY_SIZE && parseHex(text, identity);
}

// Tries the fixed words first, then the name=value forms, and sets the fields that the kind uses.
// On false the fault may be partly filled, since after-id= decodes straight into fault.bytes, so
// the caller has to drop it.
bool parseFault(const std::string& text, Fault& fault)
{
    // The value after "name=", or null when text is not of that form.
    const auto valueOf = [&text](const char* name) -> const char* {
        const size_t length = std::strlen(name);
        return text.compare(0, length, name) == 0 ? text.c_str() + length : nullptr;
    };
    unsigned long n = 0;
    const char* value = nullptr;
    if (text == "silent") {
        fault.kind = FaultKind::Silent;
    } else if (text == "noise") {
        fault.kind = FaultKind::Noise;
    } else if (text == "short-id") {
        fault.kind = FaultKind::ShortId;
    } else if (text == "refuse-read") {
        fault.kind = FaultKind::RefuseRead;
    } else if (text == "silent-read") {
        fault.kind = FaultKind::SilentRead;
    } else if ((value = valueOf("nak=")) || (value = valueOf("hangup=")) ||
               (value = valueOf("wrong-byte=")) || (value = valueOf("stop-reading="))) {
        if (!parseNumber(value, 1, UINT32_MAX, n))
            return false;
        // The four names accepted above start with different letters, so the first letter tells
        // the kinds apart: nak=3 gives Nak with command 3. Another name added to that condition
        // needs a first letter of its own.
        fault.kind = text[0] == 'n'   ? FaultKind::Nak
                     : text[0] == 'h' ? FaultKind::Hangup
                     : text[0] == 'w' ? FaultKind::WrongByte
                                      : FaultKind::StopReading;
        fault.command = static_cast<unsigned>(n);
    } else if ((value = valueOf("cr-noise="))) {
        // Takes MS or MS:FROM. For 20:3 the colon is at 2, so delayMs is 20 and command 3. For 20
        // alone the substring runs to the end and command is 0, which a written FROM cannot be, as
        // it starts at 1. A colon with nothing after it is refused.
        const std::string spec = value;
        const size_t colon = spec.find(':');
        unsigned long from = 0;
        if (!parseNumber(spec.substr(0, colon).c_str(), 1, MAX_DELAY_MS, n) ||
            (colon != std::string::npos &&
             !parseNumber(spec.c_str() + colon + 1, 1, UINT32_MAX, from)))
            return false;
        fault.kind = FaultKind::CrNoise;
        fault.delayMs = static_cast<unsigned>(n);
        fault.command = static_cast<unsigned>(from);
    } else if ((value = valueOf("traffic="))) {
        if (!parseNumber(value, 1, MAX_DELAY_MS, n))
            return false;
        fault.kind = FaultKind::Traffic;
        fault.delayMs = static_cast<unsigned>(n);
    } else if ((value = valueOf("slow-detect="))) {
        if (!parseNumber(value, 1, MAX_DELAY_MS, n))
            return false;
        fault.kind = FaultKind::SlowDetect;
        fault.delayMs = static_cast<unsigned>(n);
    } else if ((value = valueOf("after-id="))) {
        if (!parseHex(value, fault.bytes) || fault.bytes.empty() ||
            fault.bytes.size() > MAX_TRAILING_BYTES)
            return false;
        fault.kind = FaultKind::AfterId;
    } else {
        return false;
    }
    return true;
}

// Writes the flash beside `path` and renames it into place.
void writeFlash(const std::string& path, const std::vector<uint8_t>& flash)
{
    // The process id keeps two simulators given the same path out of each other's temporary file,
    // and staying in the same folder lets rename replace the old flash in one step.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(temporary.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(flash.data(), 1, flash.size(), f) == flash.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well, because buffered bytes may fail to reach the file only then.
    if (f != nullptr)
        ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return;
    std::fprintf(stderr, "vmc-boardsim: cannot write the flash to %s: %s\n", path.c_str(),
                 std::strerror(errno));
    std::remove(temporary.c_str());
}

// One line of the command log: the command, then its arguments in hexadecimal.
void logCommand(FILE* log, uint8_t command, const std::vector<uint8_t>& args)
{
    // Printable ASCII other than the space is logged as itself, the rest as 0x and two digits, so
    // the name never holds a space: R with bytes 01 FF gives "R 01FF", a lone carriage return
    // gives "0x0D".
    const bool letter = command > ' ' && command < 0x7F;
    const std::string name = letter ? std::string(1, char(command)) : "0x" + toHex({command});
    const std::string line = args.empty() ? name : name + " " + toHex(args);
    std::fprintf(log, "%s\n", line.c_str());
    // Flushed after each line, so that a test can read the log while the simulator still runs.
    std::fflush(log);
}

// Returns 2, the status for a command line that cannot be used; failures met after the parsing
// return 1 from main.
int fail(const std::string& message)
{
    std::fprintf(stderr, "vmc-boardsim: %s\nTry 'vmc-boardsim --help'.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    BoardConfig board;
    board.identity = defaultIdentity();
    ServeConfig serveConfig;
    std::string link, flashOut, commandLog;

    // Operands come back in place and are refused there.
    for (const CommandWord& word :
         readCommandWords(std::vector<std::string>(argv + 1, argv + argc), OPTIONS)) {
        const std::string& value = word.value;
        if (word.kind == CommandWord::Operand)
            return fail("unexpected argument: " + value);
        if (word.kind == CommandWord::NoValue)
            return fail(word.word + " needs a value");
        if (word.kind == CommandWord::Unknown)
            return fail("unknown or incomplete option: " +
                        (word.letter ? std::string("-") + word.letter : word.word));
        const int code = word.spec->id;
        unsigned long n = 0;
        switch (code) {
        case HELP_OPTION: usage(stdout); return 0;
        case VERSION_OPTION: std::puts(VMC_VERSION_LINE("vmc-boardsim")); return 0;
        case VERBOSE: board.verbose = true; break;
        case LINK:
        case FLASH_OUT:
        case COMMAND_LOG: {
            std::string& path = code == LINK ? link : code == FLASH_OUT ? flashOut : commandLog;
            // An empty path names nothing.
            if (value.empty())
                return fail(optionName(*word.spec) + " needs a path");
            path = value;
            break;
        }
        case PAGE_ERASE: board.pageErase = true; break;
        case ONCE: serveConfig.once = true; break;
        case IDENTITY:
            if (!parseIdentity(value, board.identity))
                return fail("--identity needs exactly 118 hexadecimal digits");
            break;
        case FLASH_SIZE:
            if (!parseNumber(value.c_str(), 1, MAX_FLASH_SIZE, n))
                return fail("--flash-size needs a number of bytes from 1 to 16777216");
            board.flashSize = n;
            break;
        case BAUD:
            if (!parseNumber(value.c_str(), 1, 100000000, n))
                return fail("--baud needs a positive number");
            serveConfig.baud = static_cast<unsigned>(n);
            break;
        case FAULT: {
            // A new Fault for each --fault, so that no field carries over from the one before;
            // repeated options add up in the order given.
            Fault fault;
            if (!parseFault(value, fault))
                return fail("unknown fault: " + value);
            board.faults.push_back(fault);
            break;
        }
        }
    }
    if (link.empty())
        return fail("--link PATH is required");

    // Signals are taken through a descriptor so the serving loop sees them
    // while it waits on the line.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The block has to come before the wait: an unblocked SIGTERM or SIGINT would take its default
    // action and end the process at once, leaving the link behind.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("vmc-boardsim: signalfd");
        return 1;
    }

    // flashOut is captured by reference, which holds because it lives in main until after serve
    // has returned.
    if (!flashOut.empty())
        serveConfig.exited = [&flashOut](const Board& b) { writeFlash(flashOut, b.flash()); };

    // Opened before the link appears: whoever sees the link finds the log.
    FILE* commandLogFile = nullptr;
    if (!commandLog.empty()) {
        commandLogFile = std::fopen(commandLog.c_str(), "w");
        if (commandLogFile == nullptr) {
            std::fprintf(stderr, "vmc-boardsim: cannot write the command log %s: %s\n",
                         commandLog.c_str(), std::strerror(errno));
            return 1;
        }
        // Set before the Board is built from this configuration below. The lambda holds the bare
        // file pointer, so the log is closed only after serve has returned.
        board.received = [commandLogFile](uint8_t command, const std::vector<uint8_t>& args) {
            logCommand(commandLogFile, command, args);
        };
    }

    Board simulated(board);
    Pty pty;
    std::string error;
    if (!pty.open(link, error)) {
        std::fprintf(stderr, "vmc-boardsim: %s\n", error.c_str());
        return 1;
    }
    const int status = serve(pty, signalFd, simulated, serveConfig);
    pty.removeLink();
    if (commandLogFile != nullptr)
        std::fclose(commandLogFile);
    return status;
}
