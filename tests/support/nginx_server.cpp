/*
 * Runs a shell script that starts and stops nginx for one test, each server in its own temporary
 * prefix directory. The constructor picks a port, makes the directory and runs the script, keeping
 * its output as the error text on failure. The destructor stops a started server before deleting
 * its directory. On Windows nothing is launched and the object only carries an error.
 */
#include "support/nginx_server.h"

#include "os/netsock.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

#ifndef _WIN32
// Quotes an argument for /bin/sh.
std::string shellQuoted(const std::string& text)
{
    // Only a quote needs care inside single quotes: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command, returns its exit status and its output (stderr too).
int runCommand(const std::string& command, std::string& output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        output = "popen failed";
        return -1;
    }
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    return pclose(pipe);
}

const std::string RUN_SCRIPT = std::string(VMC_SOURCE_DIR) + "/server/run.sh";
#endif

} // namespace

bool NginxServer::available()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

NginxServer::NginxServer(const std::string& recordsDir, uint16_t port)
{
#ifdef _WIN32
    (void)recordsDir;
    (void)port;
    failure = "nginx is not run from Windows tests";
#else
    serverPort = port ? port : freeLocalPort();
    std::string dir = (std::filesystem::temp_directory_path() / "vmc-nginx.XXXXXX").string();
    // mkdtemp fills in the X's in place, so dir then holds the real name. prefixDir is set only
    // after success, which tells the destructor there is something to remove.
    if (!mkdtemp(dir.data())) {
        failure = "cannot make a prefix directory";
        return;
    }
    prefixDir = dir;
    std::string output;
    int status = runCommand(shellQuoted(RUN_SCRIPT) + " start " + std::to_string(serverPort) + " " +
                                shellQuoted(recordsDir) + " " + shellQuoted(prefixDir),
                            output);
    started = status == 0;
    if (!started)
        failure = output.empty() ? "run.sh start failed" : output;
#endif
}

NginxServer::~NginxServer()
{
#ifndef _WIN32
    if (prefixDir.empty())
        return;
    if (started) {
        std::string output;
        runCommand(shellQuoted(RUN_SCRIPT) + " stop " + shellQuoted(prefixDir), output);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(prefixDir, ignored);
#endif
}

std::string NginxServer::accessLog() const
{
    // A log that cannot be opened yields an empty string.
    std::ifstream in(prefixDir + "/logs/access.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint16_t freeLocalPort()
{
    net::startup();
    uint16_t port = 0;
    net::Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != net::NO_SOCKET) {
        // The zeroed sin_port makes bind choose a free port, which getsockname then reads back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
#ifdef _WIN32
            int length = sizeof address;
#else
            socklen_t length = sizeof address;
#endif
            if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                port = ntohs(address.sin_port);
        }
        net::closeSocket(s);
    }
    net::cleanup();
    return port;
}
