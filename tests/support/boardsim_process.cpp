#include "support/boardsim_process.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

#ifdef _WIN32

BoardsimProcess::BoardsimProcess(const std::vector<std::string>&)
    : failure("vmc-boardsim runs on Linux only")
{
}
BoardsimProcess::~BoardsimProcess() = default;
bool BoardsimProcess::available() { return false; }
std::string BoardsimProcess::program() { return {}; }
int BoardsimProcess::waitForExit(int) { return -1; }
int BoardsimProcess::stop() { return -1; }
int spawnWithOutput(std::vector<std::string>, const std::string&) { return -1; }

#else

namespace {

void pauseMs(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

int spawnWithOutput(std::vector<std::string> args, const std::string& outputFile)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

BoardsimProcess::BoardsimProcess(const std::vector<std::string>& options)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vmc-boardsim-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        failure = "cannot make a temporary folder";
        return;
    }
    dir = pattern;
    link = dir + "/tty";
    flashOut = dir + "/flash.bin";
    logFile = dir + "/stderr.txt";

    std::vector<std::string> args = {program(), "--link", link, "--flash-out", flashOut};
    args.insert(args.end(), options.begin(), options.end());
    const int child = spawnWithOutput(args, logFile);
    if (child < 0) {
        failure = "cannot start " + args[0];
        return;
    }
    pid = child;

    // The link appears once the line is ready; a sanitizer build starts slowly.
    struct stat st;
    for (int waited = 0; waited < 10000; waited += 5) {
        if (lstat(link.c_str(), &st) == 0) {
            started = true;
            return;
        }
        waitForExit(0);
        if (pid < 0) {
            failure = "vmc-boardsim ended at start: " + log();
            return;
        }
        pauseMs(5);
    }
    failure = "vmc-boardsim made no link in 10 s";
}

BoardsimProcess::~BoardsimProcess()
{
    stop();
    if (!dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

bool BoardsimProcess::available() { return true; }

std::string BoardsimProcess::program() { return VMC_BOARDSIM_PROGRAM; }

int BoardsimProcess::waitForExit(int timeoutMs)
{
    for (int waited = 0; pid > 0; waited += 2) {
        int raw = 0;
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done != 0) { // ended, or cannot be waited for
            status = done > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            pid = -1;
            break;
        }
        if (waited >= timeoutMs)
            return -1;
        pauseMs(2);
    }
    return status;
}

int BoardsimProcess::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        if (waitForExit(10000) == -1 && pid > 0) {
            kill(pid, SIGKILL);
            waitForExit(10000);
        }
    }
    return status;
}

#endif

std::string BoardsimProcess::log() const { return readWhole(logFile); }

std::vector<uint8_t> BoardsimProcess::readFlash() const
{
    const std::string bytes = readWhole(flashOut);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
