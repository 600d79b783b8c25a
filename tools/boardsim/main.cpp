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
#include "line.h"
#include "record/hex.h"

using namespace boardsim;

namespace {

constexpr size_t MAX_FLASH_SIZE = 16u << 20;
constexpr unsigned long MAX_DELAY_MS = 60000;
constexpr size_t MAX_TRAILING_BYTES = 64;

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

void usage(FILE* out)
{
    std::fprintf(
        out,
        "Usage: vmc-boardsim --link PATH [options]\n"
        "A simulated VMC board: answers the detection byte 'd' with 02 and its 59-byte\n"
        "identity, and acts as an AVR109 boot loader over a flash memory.\n"
        "\n"
        "  --link PATH        put a symbolic link to the pseudo-terminal at PATH (required);\n"
        "                     serve until SIGTERM or SIGINT, then remove it and exit 0\n"
        "  --identity HEX     the identity as 118 hexadecimal digits; default\n"
        "                     %s\n"
        "  --flash-out FILE   after each exit command 'E', write the whole flash to FILE\n"
        "                     (replaced in one step, so a reader never sees half a file)\n"
        "  --flash-size N     flash size in bytes (default 131072)\n"
        "  --baud N           pace both directions like an 8N1 line at N baud\n"
        "  --once             exit 0 once the first exit command has been answered\n"
        "  --page-erase       a block load first erases the 512-byte pages it touches,\n"
        "                     as XMEGA boot loaders do (avrdude then needs no -e)\n"
        "  --fault KIND       misbehave on purpose; give --fault again to combine faults:\n"
        "                       silent     never answer anything\n"
        "                       noise      answer the first three detection bytes with one\n"
        "                                  stray byte each (FF, 00, 55), then normally\n"
        "                       short-id   answer detection with 02 and only 20 identity bytes\n"
        "                       nak=N      answer '?' to the N-th programming command (e, A, B\n"
        "                                  and E counted from 1) and do not carry it out\n"
        "                       hangup=N   answer the N-th programming command, then close\n"
        "                                  the line and exit 0\n"
        "                       slow-detect=MS  send each detection answer MS ms (1 to 60000)\n"
        "                                  after the detection byte; a host that sends 'd'\n"
        "                                  again meanwhile gets a second answer\n"
        "                       after-id=HEX  send these bytes (1 to 64, as hexadecimal\n"
        "                                  digits) right after each identity, e.g. 0D0D\n"
        "                       wrong-byte=N  if the N-th programming command is a block\n"
        "                                  load, store the byte in its middle with bit 0\n"
        "                                  changed, and acknowledge it as usual\n"
        "                       stop-reading=N  answer the N-th programming command, then\n"
        "                                  take no more bytes from the line, as a stuck\n"
        "                                  device does (the host's writes fill up and block)\n"
        "                       cr-noise=MS[:N]  send a CR every MS ms (1 to 60000), from\n"
        "                                  the first identity on, or with N from the N-th\n"
        "                                  programming command on\n"
        "                       traffic=MS  not a boot loader: answer nothing, and send an\n"
        "                                  STX-framed status message (02 ... 03) every MS ms\n"
        "                       refuse-read  answer '?' to every block read 'g'\n"
        "                       silent-read  never answer a block read 'g'\n"
        "  --command-log FILE\n"
        "                     one line in FILE per command, written as it is received:\n"
        "                     the command's character (0x and two hexadecimal digits\n"
        "                     when it is not printable), then for a command that takes\n"
        "                     arguments a space and the argument bytes as hexadecimal\n"
        "                     digits; a block load's data is left out. For example:\n"
        "                     d, e, A 0000, B 020046, E\n"
        "  -v                 one line on stderr per command received\n"
        "  --help             this text\n"
        "\n"
        "Boot loader: e (erase to FF), A/H (word address), B (block load, flash only, at\n"
        "most 512 bytes; advances the address by half the length rounded up), g (block\n"
        "read, flash only), E (exit), and the queries S V v p a b t s T P L x y that AVR109\n"
        "programmers such as avrdude send (signature 1E 97 4C, block size 512). Other\n"
        "memories and commands are answered '?'. Writes only clear bits, as on real\n"
        "flash; before any erase the flash holds an older program (the byte at address\n"
        "a is a mod 251), so a host that does not erase first is caught. The board does\n"
        "not erase page by page unless --page-erase is given; without it, give avrdude\n"
        "-e: avrdude -c avr109 -p x128a1 -e ...\n"
        "Hosts may come and go: answers a host leaves unread are dropped when it closes\n"
        "the line, and so is its exclusive-use flag (TIOCEXCL).\n",
        toHex(defaultIdentity()).c_str());
}

bool parseNumber(const char* text, unsigned long min, unsigned long max, unsigned long& value)
{
    if (*text < '0' || *text > '9')
        return false;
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
        fault.kind = text[0] == 'n'   ? FaultKind::Nak
                     : text[0] == 'h' ? FaultKind::Hangup
                     : text[0] == 'w' ? FaultKind::WrongByte
                                      : FaultKind::StopReading;
        fault.command = static_cast<unsigned>(n);
    } else if ((value = valueOf("cr-noise="))) {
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
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(temporary.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(flash.data(), 1, flash.size(), f) == flash.size();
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
    const bool letter = command > ' ' && command < 0x7F;
    const std::string name = letter ? std::string(1, char(command)) : "0x" + toHex({command});
    const std::string line = args.empty() ? name : name + " " + toHex(args);
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
}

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

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const bool takesValue = arg == "--link" || arg == "--identity" || arg == "--flash-out" ||
                                arg == "--flash-size" || arg == "--baud" || arg == "--fault" ||
                                arg == "--command-log";
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (takesValue) {
            if (i + 1 >= argc)
                return fail(arg + " needs a value");
            value = argv[++i];
        }
        unsigned long n = 0;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--link" && !value.empty()) {
            link = value;
        } else if (arg == "--identity") {
            if (!parseIdentity(value, board.identity))
                return fail("--identity needs exactly 118 hexadecimal digits");
        } else if (arg == "--flash-out" && !value.empty()) {
            flashOut = value;
        } else if (arg == "--command-log" && !value.empty()) {
            commandLog = value;
        } else if (arg == "--flash-size") {
            if (!parseNumber(value.c_str(), 1, MAX_FLASH_SIZE, n))
                return fail("--flash-size needs a number of bytes from 1 to 16777216");
            board.flashSize = n;
        } else if (arg == "--baud") {
            if (!parseNumber(value.c_str(), 1, 100000000, n))
                return fail("--baud needs a positive number");
            serveConfig.baud = static_cast<unsigned>(n);
        } else if (arg == "--fault") {
            Fault fault;
            if (!parseFault(value, fault))
                return fail("unknown fault: " + value);
            board.faults.push_back(fault);
        } else if (arg == "--page-erase" && value.empty()) {
            board.pageErase = true;
        } else if (arg == "--once" && value.empty()) {
            serveConfig.once = true;
        } else if (arg == "-v" && value.empty()) {
            board.verbose = true;
        } else {
            return fail("unknown or incomplete option: " + std::string(argv[i]));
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
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("vmc-boardsim: signalfd");
        return 1;
    }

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
