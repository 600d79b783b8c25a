/*
 * Runs the nginx program to test a generated configuration in a temporary folder, to test the
 * site's own server configuration, and to make that server reload. All of these go through
 * runNginx, which starts a child, collects what it prints and turns its exit status into true or
 * false; runServerNginx adds the site's paths first. For a reload the command's success is not
 * enough: reloadServer lists the master's workers from /proc beforehand, then polls until none of
 * them takes new requests. A state that names no server passes the server check and the reload
 * without running anything.
 */
#include "nginx_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// nginx from PATH, or where Debian puts it.
std::string nginxProgram()
{
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    for (size_t start = 0; start <= dirs.size();) {
        // The last folder has no ':' after it, so npos is cut to the size; start then lands one
        // past the size and ends the loop.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        // An empty entry in PATH would mean the current folder; it is skipped, so an nginx lying
        // there is not picked up.
        if (!dir.empty() && access((dir + "/nginx").c_str(), X_OK) == 0)
            return dir + "/nginx";
        start = end + 1;
    }
    return "";
}

// Runs nginx with these arguments; its output (stdout and stderr) in output.
bool runNginx(const std::vector<std::string>& args, std::string& output)
{
    const std::string program = nginxProgram();
    if (program.empty()) {
        output = "nginx not found (scripts/install-deps.sh installs it)";
        return false;
    }
    std::vector<char*> argv;
    // argv only borrows these pointers: program and args must stay unchanged until the spawn is
    // done.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2];
    // Close-on-exec keeps the pipe's own two descriptors out of nginx; the copies made below as 1
    // and 2 do not inherit the flag and stay open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        output = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the loop below, or read would never see the end of the
    // output.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        // posix_spawn returns its error number, so errno is not consulted here.
        output = "cannot start " + program + ": " + std::strerror(spawned);
        return false;
    }
    char chunk[4096];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        // Past 64 KiB the output is still read but dropped: if reading stopped, nginx could block
        // on a full pipe and never exit.
        if (output.size() < 64 * 1024)
            output.append(chunk, size_t(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// nginx with what it is asked (-t, -s reload) for the site's own server:
// its prefix, configuration and error log, as server/run.sh starts it.
bool runServerNginx(const FleetState& state, std::vector<std::string> args,
                    const std::string& failure, std::string& error)
{
    // One of nginxConf and nginxPrefix must be set, which callers ask namesServer first. With both
    // set, nginxConf is the file used and the prefix is still passed.
    std::string conf = state.nginxConf;
    if (!state.nginxPrefix.empty()) {
        args.insert(args.end(),
                    {"-p", state.nginxPrefix + "/", "-e", state.nginxPrefix + "/logs/error.log"});
        if (conf.empty())
            conf = state.nginxPrefix + "/nginx.conf";
    }
    args.insert(args.end(), {"-c", conf});
    std::string output;
    if (runNginx(args, output))
        return true;
    error = failure + ":\n" + output;
    return false;
}

// The master's pid, from the pid file its configuration names (Debian's
// default when it names none); 0 when it cannot be read.
pid_t masterPid(const FleetState& state)
{
    const std::string conf =
        !state.nginxConf.empty() ? state.nginxConf : state.nginxPrefix + "/nginx.conf";
    std::ifstream in(conf);
    std::string path = "/run/nginx.pid", word;
    while (in >> word) {
        if (word != "pid")
            continue;
        // With the prefix /srv/site, "pid logs/nginx.pid;" gives /srv/site/logs/nginx.pid. The
        // semicolon has to be attached to the path; otherwise the default stays.
        if (in >> word && word.size() > 1 && word.back() == ';') {
            path = word.substr(0, word.size() - 1);
            if (path[0] != '/')
                path = (state.nginxPrefix.empty() ? "/usr/share/nginx" : state.nginxPrefix) + "/" +
                       path;
        }
        break;
    }
    long pid = 0;
    std::ifstream(path) >> pid;
    // A missing file or one without a number leaves 0, and reloadServer then has no workers to
    // watch.
    return pid > 1 ? pid_t(pid) : 0;
}

// The processes whose parent is pid: nginx's workers.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The process may have ended since the folder was listed; text is then empty, no ')' is
        // found and the entry is passed over.
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // pid (comm) state ppid ...: comm may hold anything but ends at the last ')'.
        const size_t close = text.rfind(')');
        long ppid = 0;
        char state = 0;
        // From "812 (nginx) S 800" this reads state S and parent 800. A zombie (Z) has already
        // ended and serves nothing, so it is left out.
        if (close != std::string::npos &&
            (std::istringstream(text.substr(close + 1)) >> state >> ppid) && ppid == parent &&
            state != 'Z')
            children.push_back(pid_t(std::stol(name)));
    }
    return children;
}

// nginx writes a worker's state into its process title, which shows up in cmdline. A worker that
// has just ended gives an empty title and so false; the next poll no longer lists it.
bool shuttingDown(pid_t worker)
{
    std::ifstream in("/proc/" + std::to_string(worker) + "/cmdline");
    std::string title;
    std::getline(in, title, '\0');
    return title.find("shutting down") != std::string::npos;
}

} // namespace

bool namesServer(const FleetState& state)
{
    return !state.nginxConf.empty() || !state.nginxPrefix.empty();
}

bool checkFleetConfig(const std::string& fleetConfigText, std::string& error)
{
    std::string dir = (std::filesystem::temp_directory_path() / "vmc-fleet-check.XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's in dir itself, so every path below must
    // be built after this call.
    if (!mkdtemp(dir.data())) {
        error = std::string("cannot make a folder to check the configuration in: ") +
                std::strerror(errno);
        return false;
    }
    // Names relative to the prefix, so that no path needs quoting in the text.
    const std::string wrapper =
        "pid nginx.pid;\n"
        "events {}\n"
        "http {\n"
        "    client_body_temp_path temp;\n"
        "    proxy_temp_path temp;\n"
        "    fastcgi_temp_path temp;\n"
        "    uwsgi_temp_path temp;\n"
        "    scgi_temp_path temp;\n"
        "    access_log off;\n"
        "    include fleet.conf;\n"
        "    server {\n"
        "        listen 127.0.0.1:9;\n"
        "        location / { return 200 \"$vmc_fleet_record $vmc_fleet_report\"; }\n"
        "    }\n"
        "}\n";
    // Each temporary stream closes at the end of its statement, so both files are written out
    // before nginx reads them.
    std::ofstream(dir + "/nginx.conf") << wrapper;
    std::ofstream(dir + "/fleet.conf") << fleetConfigText;
    std::string output;
    // The wrapper's return line uses both variables, so a text that fails to define either one is
    // refused as well.
    const bool ok = runNginx(
        {"-t", "-q", "-p", dir + "/", "-e", dir + "/error.log", "-c", dir + "/nginx.conf"}, output);
    if (!ok)
        error = "nginx -t refuses the configuration made:\n" + output;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return ok;
}

bool checkServer(const FleetState& state, std::string& error)
{
    return !namesServer(state) ||
           runServerNginx(state, {"-t", "-q"},
                          "nginx -t refuses the server's configuration with it", error);
}

bool reloadServer(const FleetState& state, std::string& error, bool& told)
{
    // Lets the caller tell two failures apart: false with told unset means the reload command did
    // not succeed, false with told set means it did but old workers remained busy.
    told = false;
    if (!namesServer(state))
        return true;
    const pid_t master = masterPid(state);
    // The list must be taken before the reload, or new workers would be in it and the wait would
    // run out.
    const std::vector<pid_t> before = master ? childrenOf(master) : std::vector<pid_t>();
    if (!runServerNginx(state, {"-s", "reload"}, "nginx -s reload failed", error))
        return false;
    told = true;
    // The reload has taken once no worker of the old configuration takes new
    // requests: each has ended or, finishing a download, calls itself
    // "shutting down" (it has closed its listening sockets by then).
    for (int i = 0; master && i < 200; i++) {
        const std::vector<pid_t> now = childrenOf(master);
        // An old worker holds up the return only while it is still listed and not shutting down;
        // with an empty list the first round returns true.
        if (std::none_of(before.begin(), before.end(), [&now](pid_t pid) {
                return std::find(now.begin(), now.end(), pid) != now.end() && !shuttingDown(pid);
            }))
            return true;
        // 200 rounds of 50 ms make up the 10 s named in the error.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Without a master's pid the loop was not entered, so the command's own success is the only
    // answer.
    if (!master)
        return true;
    error = "nginx was told to reload, but its old workers still took requests after 10 s";
    return false;
}
