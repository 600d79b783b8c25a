// vmc-update: the update run of the dialog, from a terminal, for service
// engineers, production lines and scripts.
#include "cli/audit_log.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/local_file.h"
#include "cli/bench_run.h"
#include "cli/run_outcome.h"
#include "core/update.h"
#include "os/dllsearch.h"
#include "os/http.h"
#include "os/portlist.h"
#ifndef _WIN32
#include "os/uucp_lock.h"
#endif
#include "record/signature.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A port as the operator named it: its label, and the path ComPort opens.
SerialPortInfo portNamed(const std::string& name)
{
    SerialPortInfo info;
    info.path = serialPortPath(name);
    info.label = name;
    return info;
}

#ifdef VMC_TEST_SEAMS
// Test builds only: a board that never answers need not take 400 s.
void applyTestSeams(Update& update)
{
    if (const char* tries = std::getenv("VMC_TEST_DETECTION_TRIES"))
        update.detectionTries = std::atoi(tries);
#ifndef _WIN32
    // A folder for UUCP lock files in place of /run/lock.
    if (const char* locks = std::getenv("VMC_TEST_LOCK_DIR"))
        uucpLockFolder = locks;
    // A pause where a stale lock is replaced, for two runs to meet there.
    if (const char* pause = std::getenv("VMC_TEST_LOCK_TAKEOVER_PAUSE_MS"))
        uucpLockTakeoverPauseMs = std::atoi(pause);
#endif
}
#endif

// Where the port list looks: the system's own folders, or, in test builds,
// a folder with dev/ and sys/ laid out as on Linux.
std::string deviceRoot()
{
#ifdef VMC_TEST_SEAMS
    if (const char* root = std::getenv("VMC_TEST_PORT_ROOT"))
        return root;
#endif
    return "";
}

// Whether --adapter (none given: any adapter) lets a run take the port unasked.
bool adapterWanted(const SerialPortInfo& port, const std::vector<UsbAdapter>& adapters)
{
    if (adapters.empty())
        return true;
    for (const UsbAdapter& a : adapters)
        if (port.usb.vendorId == a.vendorId && port.usb.productId == a.productId)
            return true;
    return false;
}

// The ports a run may take unasked: USB serial adapters, of the kinds
// --adapter names. Test builds may name them (simulated boards are no USB
// adapters), parted by spaces.
std::vector<SerialPortInfo> portsToTry(const std::vector<UsbAdapter>& adapters,
                                       const std::string& root)
{
#ifdef VMC_TEST_SEAMS
    if (const char* list = std::getenv("VMC_TEST_ALL_PORTS")) {
        std::vector<SerialPortInfo> ports;
        const std::string text = list;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                ports.push_back(portNamed(text.substr(start, end - start)));
            start = end + 1;
        }
        return ports;
    }
#endif
    std::vector<SerialPortInfo> ports;
    for (const SerialPortInfo& port : listSerialPorts(PortScope::Automatic, root))
        if (adapterWanted(port, adapters))
            ports.push_back(port);
    return ports;
}

// Of the ports to try, the first that no other program has claimed where
// that shows without opening it; the first, when all are.
SerialPortInfo firstPortToTry(const std::vector<SerialPortInfo>& ports)
{
    for (const SerialPortInfo& port : ports)
        if (!claimedByOther(port.path))
            return port;
    return ports.front();
}

// --list-ports: under a USB adapter's port, the name --port takes for it and
// what it says it is, and its latency timer where the driver shows one (as
// it stands before a run opens the port and asks for low latency).
void printPorts(const std::string& root)
{
    for (const SerialPortInfo& p : listSerialPorts(PortScope::All, root)) {
        printf("%s%s%s\n", p.label.c_str(), p.alias.empty() ? "" : "  ", p.alias.c_str());
        if (p.usb.known())
            printf("    %s  %s%s%s\n", usbPortName(p.usb).c_str(), p.usb.manufacturer.c_str(),
                   p.usb.manufacturer.empty() || p.usb.product.empty() ? "" : ", ",
                   p.usb.product.c_str());
        if (p.usb.latencyMs >= 0)
            printf("    latency timer: %d ms\n", p.usb.latencyMs);
    }
}

// The ports the run takes: each --port as the run opens it (a usb: name
// becomes its adapter's port); without --port, USB serial adapters only, of
// the kinds --adapter names: every one under --all-ports, else the first
// that no other program holds. Says why on stderr and gives the exit code
// when there is none to take.
int pickPorts(const CommandLine& line, bool bench, const std::string& root,
              std::vector<SerialPortInfo>& picked)
{
    for (const std::string& port : line.ports) {
        SerialPortInfo info = portNamed(port);
        if (isUsbPortName(port)) {
            std::string error;
            const UsbPortPick pick = pickUsbPort(port, usbSerialPorts(root), info, error);
            if (pick != UsbPortPick::Found) {
                fprintf(stderr, "vmc-update: --port %s: %s\n", port.c_str(), error.c_str());
                return pick == UsbPortPick::BadName ? EXIT_USAGE : EXIT_PORT;
            }
        }
        picked.push_back(info);
    }
    if (!line.ports.empty())
        return EXIT_OK;
    const std::vector<SerialPortInfo> unasked = portsToTry(line.adapters, root);
    if (unasked.empty() && (bench || !line.adapters.empty())) {
        fprintf(stderr,
                "vmc-update: nie znaleziono portu adaptera USB do wyprobowania%s; "
                "podaj port w --port\n",
                line.adapters.empty() ? "" : " (--adapter)");
        return EXIT_PORT;
    }
    if (line.allPorts)
        picked = unasked;
    else if (!unasked.empty())
        picked.push_back(firstPortToTry(unasked));
    return EXIT_OK;
}

// The --file file, read and checked before any board is touched, as the
// record the run takes. Says why on stderr and gives the exit code when it
// cannot be taken.
int loadFile(const CommandLine& line, std::string& record, RunOptions& options)
{
    if (line.firmwarePath.empty())
        return EXIT_OK;
    std::string error;
    switch (loadFirmwareRecord(line.firmwarePath, line.fileFormat, record, error)) {
    case LocalFileLoad::Ok: break;
    case LocalFileLoad::Unreadable:
        fprintf(stderr, "vmc-update: %s\n", error.c_str());
        return EXIT_USAGE;
    case LocalFileLoad::Refused:
        fprintf(stderr, "vmc-update: %s; VMC nie byl programowany\n", error.c_str());
        return EXIT_BAD_IMAGE;
    }
    options.localRecord = reinterpret_cast<const unsigned char*>(record.data());
    options.localRecordSize = record.size();
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv)
{
    useSystemDllsOnly();
    // Keys built in come first; a bad one refuses every record.
    TrustedKeys keys = builtInTrustedKeys();
    if (!keys.firstError().empty())
        fprintf(stderr,
                "vmc-update: bledne klucze wbudowane w program (%s): zaden rekord nie przejdzie "
                "kontroli podpisu\n",
                keys.firstError().c_str());
    CommandLine line;
    const int asked = readCommandLine(argc, argv, keys, line);
    if (asked != RUN_ASKED)
        return asked;
    // Ctrl-C asks the run to stop from here on; the boards' sessions join
    // the handlers' list once they are made.
    const StopHandler stops(nullptr, 0);
    const std::string root = deviceRoot();
    if (line.listPorts) {
        printPorts(root);
        return EXIT_OK;
    }

    // The log must take a line before any board is touched.
    AuditLog log;
    std::string error;
    if (!line.logPath.empty() && !log.open(line.logPath, error)) {
        fprintf(stderr, "vmc-update: nie mozna pisac do dziennika %s: %s\n", line.logPath.c_str(),
                error.c_str());
        return EXIT_USAGE;
    }
    BenchRun run;
    run.options = line.options;
    std::string record;
    int code = loadFile(line, record, run.options);
    // Several boards, or the event stream: the bench run. One port (or none)
    // without --json: the run as it has always been, line for line.
    const bool bench = line.ports.size() > 1 || line.allPorts || line.json;
    if (code == EXIT_OK)
        code = pickPorts(line, bench, root, run.ports);
    if (code != EXIT_OK)
        return code;

    run.allPorts = line.allPorts;
    run.keys = &keys;
    // The record as the file gave it, after the line end that stands for
    // the header lines of a reply.
    run.fileRecord = record.size() >= 2 ? record.substr(2) : std::string();
    run.source = line.firmwarePath.empty()
                     ? "server " + updateServer.host + ":" + std::to_string(updateServer.port)
                     : "file " + line.firmwarePath;
    run.json = line.json;
    run.quiet = line.quiet;
    run.log = log.isOpen() ? &log : nullptr;
#ifdef VMC_TEST_SEAMS
    run.prepare = applyTestSeams;
#endif
    run.deviceRoot = root;
    return bench ? runBench(run) : runOneBoard(run);
}
