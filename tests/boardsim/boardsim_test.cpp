// vmc-boardsim seen from the host's side of its pseudo-terminal: the bytes it
// answers, the flash it writes out, its faults, its pacing, and avrdude.
#include "support/boardsim_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const std::string DEFAULT_IDENTITY_HEX =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "202122232425262728292A2B2C2D2E2F303132333435363738393A";

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Block load of `data` into flash: B, length high and low, F, data.
Bytes blockLoad(const Bytes& data)
{
    return Bytes{'B', static_cast<uint8_t>(data.size() >> 8),
                 static_cast<uint8_t>(data.size() & 0xFF), 'F'} +
           data;
}

const Bytes ADDRESS_ZERO = {'A', 0, 0};

// The host's end of the line, opened raw on the simulator's link.
class HostLine {
public:
    explicit HostLine(const std::string& path)
    {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            cfsetspeed(&tio, B115200);
            tcsetattr(fd, TCSANOW, &tio);
        }
    }
    ~HostLine()
    {
        if (fd >= 0)
            close(fd);
    }
    bool isOpen() const { return fd >= 0; }
    int handle() const { return fd; }

    // Sends in pieces of `piece` bytes, one write call each (0: all at once).
    void send(const Bytes& bytes, size_t piece = 0)
    {
        const size_t step = piece ? piece : bytes.size();
        for (size_t i = 0; i < bytes.size(); i += step) {
            const size_t n = std::min(step, bytes.size() - i);
            ASSERT_EQ(write(fd, bytes.data() + i, n), static_cast<ssize_t>(n));
        }
    }

    // Reads until `n` bytes came, the line ended, or `timeoutMs` passed
    // without a byte.
    Bytes receive(size_t n, int timeoutMs = 3000)
    {
        Bytes got;
        while (got.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                break;
            uint8_t buf[4096];
            const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) {
                ended = true;
                break;
            }
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    bool lineEnded() const { return ended; }

private:
    int fd = -1;
    bool ended = false;
};

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs a program to its end with its output in `outputFile`; returns its exit status.
int runProgram(const std::vector<std::string>& args, const std::string& outputFile)
{
    const pid_t pid = spawnWithOutput(args, outputFile);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Boardsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!BoardsimProcess::available())
            GTEST_SKIP() << "vmc-boardsim runs on Linux only";
    }

    // Starts the simulator and opens the host's end of its line.
    void start(const std::vector<std::string>& options)
    {
        sim = std::make_unique<BoardsimProcess>(options);
        ASSERT_TRUE(sim->running()) << sim->error();
        host = std::make_unique<HostLine>(sim->linkPath());
        ASSERT_TRUE(host->isOpen());
    }

    std::unique_ptr<BoardsimProcess> sim;
    std::unique_ptr<HostLine> host;
};

struct DetectionCase {
    std::vector<std::string> options;
    std::string identityHex;
};

TEST_F(Boardsim, AnswersDetectionWithExactlyTwoAndTheIdentity)
{
    const std::string custom = "05" + std::string(114, 'A') + "ff";
    const DetectionCase cases[] = {{{}, DEFAULT_IDENTITY_HEX},
                                   {{"--identity", custom}, custom},
                                   {{"--identity=" + custom}, custom}};
    for (const DetectionCase& c : cases) {
        SCOPED_TRACE(c.identityHex);
        start(c.options);
        host->send({'d'});
        EXPECT_EQ(host->receive(60), Bytes{0x02} + fromHex(c.identityHex));
        EXPECT_TRUE(host->receive(1, 200).empty()) << "nothing after the identity";
        // A second detection byte gets the same answer again.
        host->send({'d'});
        EXPECT_EQ(host->receive(60).size(), 60u);
        host.reset();
        const std::string link = sim->linkPath();
        EXPECT_EQ(sim->stop(), 0) << "SIGTERM ends it cleanly";
        EXPECT_FALSE(exists(link)) << "and removes the link";
    }
}

// One host after another on the same simulator: the line stays up, answers
// the last host left unread are gone, and so is its exclusive-use flag, as
// after the last close of a real port.
TEST_F(Boardsim, EachHostSessionFindsAFreshLine)
{
    start({});
    ASSERT_EQ(ioctl(host->handle(), TIOCEXCL), 0);
    host->send({'d'});
    host.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    host = std::make_unique<HostLine>(sim->linkPath());
    ASSERT_TRUE(host->isOpen());
    int exclusive = -1;
    ASSERT_EQ(ioctl(host->handle(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_TRUE(host->receive(1, 200).empty()) << "nothing left over from the last host";
    host->send({'d'});
    EXPECT_EQ(host->receive(61, 500).size(), 60u);
}

// e, A 0, a full block, an odd block and a short block, then E: the odd block
// moves the word address on by its length rounded up, as the host expects.
TEST_F(Boardsim, WritesTheProgrammedImageOutAtExitWhateverTheWriteSizes)
{
    const Bytes full = randomBytes(512, 1), odd = randomBytes(3, 2), last = randomBytes(2, 3);
    const Bytes session =
        Bytes{'e'} + ADDRESS_ZERO + blockLoad(full) + blockLoad(odd) + blockLoad(last) + Bytes{'E'};
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        SCOPED_TRACE("bytes per write: " + std::to_string(piece));
        start({"--flash-size", "4096"});
        host->send(session, piece);
        EXPECT_EQ(host->receive(6), Bytes(6, 0x0D));

        Bytes expected(4096, 0xFF);
        std::copy(full.begin(), full.end(), expected.begin());
        std::copy(odd.begin(), odd.end(), expected.begin() + 512);
        std::copy(last.begin(), last.end(), expected.begin() + 516);
        EXPECT_EQ(sim->readFlash(), expected);
    }
}

// Flash only clears bits: a write over unerased bytes gives old AND new, and
// the untouched board holds an older program, not 0xFF.
TEST_F(Boardsim, WriteWithoutEraseOnlyClearsBits)
{
    start({"--flash-size", "1024"});
    const Bytes readBack = ADDRESS_ZERO + Bytes{'g', 0, 4, 'F'};
    host->send(readBack);
    EXPECT_EQ(host->receive(5), (Bytes{0x0D, 0, 1, 2, 3})) << "old program: address mod 251";

    host->send(ADDRESS_ZERO + blockLoad({0xFF, 0xF0, 0x0F, 0x00}) + readBack);
    EXPECT_EQ(host->receive(7), (Bytes{0x0D, 0x0D, 0x0D, 0x00, 0x00, 0x02, 0x00}));

    host->send(Bytes{'e'} + ADDRESS_ZERO + blockLoad({0xF0, 0xF0, 0xF0, 0xF0}) + ADDRESS_ZERO +
               blockLoad({0x3C, 0xFF, 0x0F, 0x00}) + Bytes{'E'});
    EXPECT_EQ(host->receive(6), Bytes(6, 0x0D));
    const Bytes flash = sim->readFlash();
    ASSERT_EQ(flash.size(), 1024u);
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 5), (Bytes{0x30, 0xF0, 0x00, 0x00, 0xFF}));

    // Unless pages are erased as they are written: only the touched page is.
    start({"--flash-size", "1024", "--page-erase"});
    host->send(Bytes{'A', 0, 1} + blockLoad({0x12, 0x34, 0x56}) + Bytes{'E'});
    EXPECT_EQ(host->receive(3), Bytes(3, 0x0D));
    Bytes expected(1024, 0xFF);
    for (size_t a = 512; a < expected.size(); ++a)
        expected[a] = static_cast<uint8_t>(a % 251);
    expected[2] = 0x12, expected[3] = 0x34, expected[4] = 0x56;
    EXPECT_EQ(sim->readFlash(), expected);
}

TEST_F(Boardsim, RefusesWhatItCannotStore)
{
    start({"--flash-size", "1024"});
    // EEPROM, a block larger than the reported buffer, a block past the end,
    // an unknown command; the stream stays in step after each.
    host->send(Bytes{'e'} + ADDRESS_ZERO + Bytes{'B', 0, 2, 'E', 1, 2});
    host->send(blockLoad(Bytes(513, 0)));
    host->send(Bytes{'A', 0x01, 0xFF} + blockLoad(Bytes(4, 0)));
    host->send(Bytes{'Z'} + ADDRESS_ZERO + blockLoad({0x12}) + Bytes{'E'});
    EXPECT_EQ(host->receive(10), (Bytes{0x0D, 0x0D, '?', '?', 0x0D, '?', '?', 0x0D, 0x0D, 0x0D}));
    const Bytes flash = sim->readFlash();
    ASSERT_EQ(flash.size(), 1024u);
    EXPECT_EQ(flash[0], 0x12);
    EXPECT_EQ(std::count(flash.begin() + 1, flash.end(), 0xFF), 1023);
}

TEST_F(Boardsim, OnceEndsAfterTheFirstExitCommand)
{
    start({"--once", "--flash-size", "256"});
    host->send({'e', 'E'});
    EXPECT_EQ(host->receive(2), Bytes(2, 0x0D));
    EXPECT_EQ(sim->waitForExit(5000), 0);
    EXPECT_EQ(sim->readFlash(), Bytes(256, 0xFF));
    EXPECT_FALSE(exists(sim->linkPath()));
}

// The command log holds each command with its arguments, there as soon as the
// command has been taken, whether or not it is carried out (a refused block).
TEST_F(Boardsim, CommandLogHasEachCommandAsItIsReceived)
{
    const std::string log =
        ::testing::TempDir() + "vmc-boardsim-commands-" + std::to_string(getpid()) + ".txt";
    start({"--command-log", log, "--flash-size", "1024", "--fault", "nak=3"});
    host->send({'d', 'e'});
    EXPECT_EQ(host->receive(61).size(), 61u);
    EXPECT_EQ(readText(log), "d\ne\n") << "written before the exit command";

    host->send(ADDRESS_ZERO + blockLoad({1, 2, 3}) + Bytes{0x1B, 'g', 0, 4, 'F', 'E'});
    EXPECT_EQ(host->receive(7), (Bytes{0x0D, '?', 0xFF, 0xFF, 0xFF, 0xFF, 0x0D}));
    EXPECT_EQ(readText(log), "d\ne\nA 0000\nB 000346\n0x1B\ng 000446\nE\n");
    std::remove(log.c_str());
}

TEST_F(Boardsim, FaultsMisbehaveAsAsked)
{
    const Bytes identity = fromHex(DEFAULT_IDENTITY_HEX);
    {
        SCOPED_TRACE("silent");
        start({"--fault", "silent"});
        host->send({'d', 'S', 'e', 'A', 0, 0, 'E'});
        EXPECT_TRUE(host->receive(1, 300).empty());
    }
    {
        SCOPED_TRACE("noise: a stray byte for each of the first detection bytes");
        start({"--fault", "noise"});
        Bytes got;
        for (int i = 0; i < 4; ++i) {
            host->send({'d'});
            got = got + host->receive(1);
        }
        EXPECT_EQ(got, (Bytes{0xFF, 0x00, 0x55, 0x02}));
        EXPECT_EQ(host->receive(59), identity);
    }
    {
        SCOPED_TRACE("short-id");
        start({"--fault", "short-id"});
        host->send({'d'});
        const Bytes got = host->receive(60, 300);
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0], 0x02);
        EXPECT_LT(got.size(), 60u);
    }
    {
        SCOPED_TRACE("nak=3: the first block is refused and not stored");
        start({"--fault", "nak=3", "--flash-size", "256"});
        host->send(Bytes{'e'} + ADDRESS_ZERO + blockLoad({1, 2}) + blockLoad({3, 4}) + Bytes{'E'});
        EXPECT_EQ(host->receive(5), (Bytes{0x0D, 0x0D, '?', 0x0D, 0x0D}));
        const Bytes flash = sim->readFlash();
        ASSERT_EQ(flash.size(), 256u);
        EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 3), (Bytes{3, 4, 0xFF}));
    }
    {
        SCOPED_TRACE("slow-detect=150: each detection byte answered 150 ms late");
        start({"--fault", "slow-detect=150"});
        const auto t0 = Clock::now();
        host->send({'d'});
        EXPECT_TRUE(host->receive(1, 100).empty());
        host->send({'d'});
        const Bytes first = host->receive(60);
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));
        EXPECT_EQ(first, Bytes{0x02} + identity);
        EXPECT_EQ(host->receive(61, 500), Bytes{0x02} + identity)
            << "the second 'd' is answered too";
    }
    {
        SCOPED_TRACE("after-id=0D0D with nak=4: faults combine");
        start({"--fault", "after-id=0D0D", "--fault", "nak=4", "--flash-size", "256"});
        host->send({'d'});
        EXPECT_EQ(host->receive(62), Bytes{0x02} + identity + (Bytes{0x0D, 0x0D}));
        host->send(Bytes{'e'} + ADDRESS_ZERO + blockLoad({1, 2}) + blockLoad({3, 4}) + Bytes{'E'});
        EXPECT_EQ(host->receive(5), (Bytes{0x0D, 0x0D, 0x0D, '?', 0x0D}));
        const Bytes flash = sim->readFlash();
        ASSERT_EQ(flash.size(), 256u);
        EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 3), (Bytes{1, 2, 0xFF}));
    }
    {
        SCOPED_TRACE("hangup=2: answers the address, then the line goes away");
        start({"--fault", "hangup=2"});
        host->send(Bytes{'e'} + ADDRESS_ZERO);
        EXPECT_EQ(host->receive(2), Bytes(2, 0x0D));
        host->receive(1, 3000);
        EXPECT_TRUE(host->lineEnded());
        EXPECT_EQ(sim->waitForExit(5000), 0);
    }
}

// The line clock: 10 bit times a byte in each direction. Loose bounds; this
// checks that pacing happens, not how fast the machine is.
TEST_F(Boardsim, BaudPacesBothDirections)
{
    const int baud = 38400;
    const double byteMs = 10000.0 / baud;
    start({"--baud", std::to_string(baud), "--flash-size", "1024"});
    host->send(Bytes{'e'} + ADDRESS_ZERO);
    ASSERT_EQ(host->receive(2), Bytes(2, 0x0D));

    const Bytes block = blockLoad(randomBytes(512, 4));
    auto t0 = Clock::now();
    host->send(block);
    ASSERT_EQ(host->receive(1), Bytes{0x0D});
    const double inMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double inFloor = (block.size() + 1) * byteMs;
    EXPECT_GE(inMs, 0.95 * inFloor);
    EXPECT_LT(inMs, 2 * inFloor + 100);

    host->send(ADDRESS_ZERO);
    ASSERT_EQ(host->receive(1), Bytes{0x0D});
    t0 = Clock::now();
    host->send({'g', 2, 0, 'F'});
    ASSERT_EQ(host->receive(512), Bytes(block.begin() + 4, block.end()));
    const double outMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double outFloor = (4 + 512) * byteMs;
    EXPECT_GE(outMs, 0.95 * outFloor);
    EXPECT_LT(outMs, 2 * outFloor + 100);
}

TEST_F(Boardsim, RejectsBadCommandLines)
{
    const std::string out = testing::TempDir() + "boardsim_usage.txt";
    const std::string link = testing::TempDir() + "boardsim_never_made";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--identity", "0011"},
        {"--identity", std::string(117, '0') + "G"},
        {"--baud", "0"},
        {"--baud", "fast"},
        {"--flash-size", "0"},
        {"--fault", "nak=0"},
        {"--fault", "loud"},
        {"--fault", "slow-detect=0"},
        {"--fault", "slow-detect=60001"},
        {"--fault", "after-id="},
        {"--fault", "after-id=0D0"},
        {"--fault", "after-id=" + std::string(130, '0')},
        {"--once=yes"},
        {"--speed", "1"},
        {"--speed=1"},
        {"--flash-out="},
        {"--once", "stray"},
        {"--baud"},
    };
    for (const auto& options : cases) {
        std::vector<std::string> args = {BoardsimProcess::program()};
        if (!options.empty())
            args.insert(args.end(), {"--link", link});
        args.insert(args.end(), options.begin(), options.end());
        SCOPED_TRACE(options.empty() ? "no --link" : options[0]);
        EXPECT_EQ(runProgram(args, out), 2);
        EXPECT_NE(readText(out).find("vmc-boardsim: "), std::string::npos);
        EXPECT_FALSE(exists(link));
    }
    EXPECT_EQ(runProgram({BoardsimProcess::program(), "--help"}, out), 0);
    EXPECT_NE(readText(out).find(DEFAULT_IDENTITY_HEX), std::string::npos);
}

// A standard AVR109 programmer writes and reads back an image through the
// simulator on a paced line: with a chip erase first, or with none on a board
// that erases each page it writes, as XMEGA boot loaders do.
TEST_F(Boardsim, AvrdudeWritesAndVerifiesAnImage)
{
    const std::string avrdude = VMC_BOARDSIM_AVRDUDE;
    if (avrdude.empty() || access(avrdude.c_str(), X_OK) != 0)
        GTEST_SKIP() << "avrdude is not installed";
    const Bytes image = randomBytes(5001, 5);
    const std::string imageFile = testing::TempDir() + "boardsim_avrdude_image.bin";
    const std::string out = testing::TempDir() + "boardsim_avrdude_output.txt";
    {
        std::ofstream f(imageFile, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    struct Case {
        std::string boardOption, avrdudeOption;
    };
    for (const Case& c : {Case{"--once", "-e"}, Case{"--page-erase", "-q"}}) {
        SCOPED_TRACE(c.boardOption + " " + c.avrdudeOption);
        start({"--baud", "115200", "--once", c.boardOption});
        host.reset();
        const int status =
            runProgram({avrdude, "-c", "avr109", "-p", "x128a1", "-P", sim->linkPath(), "-b",
                        "115200", c.avrdudeOption, "-U", "flash:w:" + imageFile + ":r"},
                       out);
        const std::string output = readText(out);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("5001 bytes of flash verified"), std::string::npos) << output;
        EXPECT_EQ(sim->waitForExit(5000), 0);

        // Without a chip erase the old program stays wherever the image is not:
        // avrdude reads the last page first and writes it back around the image.
        Bytes expected(131072, 0xFF);
        if (c.avrdudeOption != "-e")
            for (size_t a = 0; a < expected.size(); ++a)
                expected[a] = static_cast<uint8_t>(a % 251);
        std::copy(image.begin(), image.end(), expected.begin());
        EXPECT_EQ(sim->readFlash(), expected);
    }
    std::remove(imageFile.c_str());
}

} // namespace
