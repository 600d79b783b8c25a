// vmc-update: the update run of the dialog, from a terminal, for service
// engineers, production lines and scripts.
#include "cli/audit_log.h"
#include "cli/board_result.h"
#include "cli/console.h"
#include "cli/display.h"
#include "cli/firmwarefile.h"
#include "cli/multi_board.h"
#include "cli/record_share.h"
#include "cli/run_outcome.h"
#include "core/update.h"
#include "os/comport.h"
#include "os/dllsearch.h"
#include "os/http.h"
#include "os/portlist.h"
#ifndef _WIN32
#include "os/uucp_lock.h"
#endif
#include "record/bounded_read.h"
#include "record/record.h"
#include "record/signature.h"

#include "help/vmc_update_help.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void usage(FILE* out)
{
    fprintf(out, VMC_UPDATE_HELP, updateServer.host.c_str(), unsigned(updateServer.port));
}

bool parseServer(const std::string& text)
{
    std::string host = text;
    long port = 80;
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        char* end = nullptr;
        port = std::strtol(text.c_str() + colon + 1, &end, 10);
        if (end == text.c_str() + colon + 1 || *end != '\0' || port < 1 || port > 65535)
            return false;
    }
    if (host.empty())
        return false;
    updateServer.host = host;
    updateServer.port = uint16_t(port);
    return true;
}

bool addKeyFile(TrustedKeys& keys, const char* path)
{
    // A key file is small: a device or a huge file must not be read whole.
    std::string pem, reason;
    const BoundedRead read = readBoundedFile(path, 64 * 1024, pem, reason);
    std::string error = read == BoundedRead::TooLarge ? "plik wiekszy niz 64 KiB"
                        : read != BoundedRead::Ok     ? "nie mozna odczytac pliku"
                                                      : "";
    if (error.empty() && keys.add(pem, error))
        return true;
    fprintf(stderr, "vmc-update: bledny plik klucza %s: %s\n", path, error.c_str());
    return false;
}

#ifdef VMC_TEST_SEAMS
// Test builds only: a board that never answers need not take 400 s.
void applyTestSeams(Update& update)
{
    if (const char* tries = std::getenv("VMC_TEST_DETECTION_TRIES"))
        update.detectionTries = std::atoi(tries);
    // A folder with dev/ and sys/ laid out as on Linux, in place of the system's.
    if (const char* root = std::getenv("VMC_TEST_PORT_ROOT"))
        portListRoot = root;
#ifndef _WIN32
    // A folder for UUCP lock files in place of /run/lock.
    if (const char* locks = std::getenv("VMC_TEST_LOCK_DIR"))
        uucpLockFolder = locks;
#endif
}
#endif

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
std::vector<SerialPortInfo> portsToTry(const std::vector<UsbAdapter>& adapters)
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
    for (const SerialPortInfo& port : listSerialPorts(PortScope::Automatic))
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
    std::vector<std::string> ports;
    std::string firmwarePath, logPath;
    LocalFileFormat fileFormat = LocalFileFormat::Auto;
    bool quiet = false;
    bool listPorts = false;
    bool allPorts = false;
    bool json = false;
    std::vector<UsbAdapter> adapters; // --adapter
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return EXIT_OK;
        } else if (arg == "--version") {
            puts(PROGRAM_VERSION);
            return EXIT_OK;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--list-ports") {
            listPorts = true;
        } else if (arg == "--all-ports") {
            allPorts = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--identify") {
            options.identifyOnly = true;
        } else if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--port" && hasValue) {
            ports.push_back(argv[++i]);
        } else if (arg == "--adapter" && hasValue) {
            UsbAdapter adapter;
            std::string error;
            const std::string ids = argv[++i];
            if (ids.find(':') == std::string::npos || ids.find(':') != ids.rfind(':') ||
                !parseUsbPortName("usb:" + ids, adapter, error)) {
                fprintf(stderr,
                        "vmc-update: --adapter: oczekiwano VID:PID (szesnastkowo, np. "
                        "0403:6001), nie %s\n",
                        ids.c_str());
                return EXIT_USAGE;
            }
            adapters.push_back(adapter);
        } else if (arg == "--log" && hasValue) {
            logPath = argv[++i];
        } else if (arg == "--file" && hasValue) {
            firmwarePath = argv[++i];
        } else if (arg == "--format" && hasValue) {
            const std::string format = argv[++i];
            if (format == "hex")
                fileFormat = LocalFileFormat::Hex;
            else if (format == "bin")
                fileFormat = LocalFileFormat::Binary;
            else if (format == "record")
                fileFormat = LocalFileFormat::Record;
            else {
                fprintf(stderr, "vmc-update: --format: hex, bin albo record, nie %s\n",
                        format.c_str());
                return EXIT_USAGE;
            }
        } else if (arg == "--pubkey" && hasValue) {
            if (!addKeyFile(keys, argv[++i]))
                return EXIT_USAGE;
        } else if (arg == "--server" && hasValue) {
            if (!parseServer(argv[++i])) {
                fprintf(stderr,
                        "vmc-update: bledny adres serwera: %s (oczekiwano HOST lub HOST:PORT)\n",
                        argv[i]);
                return EXIT_USAGE;
            }
        } else {
            const bool takesValue = arg == "--port" || arg == "--server" || arg == "--file" ||
                                    arg == "--pubkey" || arg == "--format" || arg == "--log" ||
                                    arg == "--adapter";
            fprintf(stderr, "vmc-update: %s: %s\n",
                    takesValue ? "brak wartosci opcji" : "nieznana opcja", arg.c_str());
            fprintf(stderr, "Pomoc: vmc-update --help\n");
            return EXIT_USAGE;
        }
    }
    if (fileFormat != LocalFileFormat::Auto && firmwarePath.empty()) {
        fprintf(stderr, "vmc-update: --format mowi, czym jest plik --file: podaj tez --file\n");
        return EXIT_USAGE;
    }
    if (options.identifyOnly && (options.verify || !firmwarePath.empty())) {
        fprintf(stderr,
                "vmc-update: --identify nie programuje: nie laczy sie z --file ani --verify\n");
        return EXIT_USAGE;
    }
    if (allPorts && !ports.empty()) {
        fprintf(stderr, "vmc-update: --all-ports bierze wszystkie porty: nie laczy sie z --port\n");
        return EXIT_USAGE;
    }
    if (!adapters.empty() && !ports.empty()) {
        fprintf(stderr, "vmc-update: --adapter zaweza wybor portow bez --port: nie laczy sie z "
                        "--port\n");
        return EXIT_USAGE;
    }
    for (size_t i = 0; i < ports.size(); i++) {
        for (size_t j = 0; j < i; j++) {
            if (serialPortPath(ports[i]) == serialPortPath(ports[j])) {
                fprintf(stderr, "vmc-update: port %s podany dwa razy\n", ports[i].c_str());
                return EXIT_USAGE;
            }
        }
    }
    // Several boards, or the event stream: the bench run. One port (or none)
    // without --json: the run as it has always been, line for line.
    const bool bench = ports.size() > 1 || allPorts || json;

    // With --identify, stdout carries the identity alone.
    TerminalFrontEnd display(options.identifyOnly ? stderr : stdout, quiet);
    BoardResult result;
    ResultTap tap(display, result);
    Update update(tap, keys);
    // After the update, so that its session leaves the handlers' list before
    // it goes. With several boards, runBoards lists their sessions instead.
    const StopHandler stops(update);
#ifdef VMC_TEST_SEAMS
    applyTestSeams(update);
#endif
    if (listPorts) {
        // Under a USB adapter's port, the name --port takes for it and what it says it is.
        for (const SerialPortInfo& p : listSerialPorts(PortScope::All)) {
            printf("%s%s%s\n", p.label.c_str(), p.alias.empty() ? "" : "  ", p.alias.c_str());
            if (p.usb.known())
                printf("    %s  %s%s%s\n", usbPortName(p.usb).c_str(), p.usb.manufacturer.c_str(),
                       p.usb.manufacturer.empty() || p.usb.product.empty() ? "" : ", ",
                       p.usb.product.c_str());
        }
        return EXIT_OK;
    }

    // The log must take a line before any board is touched.
    AuditLog log;
    if (!logPath.empty()) {
        std::string error;
        if (!log.open(logPath, error)) {
            fprintf(stderr, "vmc-update: nie mozna pisac do dziennika %s: %s\n", logPath.c_str(),
                    error.c_str());
            return EXIT_USAGE;
        }
    }

    // The file is read and checked before the board is touched.
    std::string record;
    if (!firmwarePath.empty()) {
        std::string error;
        switch (loadFirmwareRecord(firmwarePath, fileFormat, record, error)) {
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
    }
    // The record as the file gave it, after the line end that stands for
    // the header lines of a reply.
    const std::string fileRecord = record.size() >= 2 ? record.substr(2) : std::string();
    const std::string source = firmwarePath.empty() ? "server " + updateServer.host + ":" +
                                                          std::to_string(updateServer.port)
                                                    : "file " + firmwarePath;

    // Each --port as the run opens it: a usb: name becomes its adapter's port.
    std::vector<SerialPortInfo> named;
    for (const std::string& port : ports) {
        SerialPortInfo info = portNamed(port);
        if (isUsbPortName(port)) {
            std::string error;
            const UsbPortPick pick = pickUsbPort(port, usbSerialPorts(), info, error);
            if (pick != UsbPortPick::Found) {
                fprintf(stderr, "vmc-update: --port %s: %s\n", port.c_str(), error.c_str());
                return pick == UsbPortPick::BadName ? EXIT_USAGE : EXIT_PORT;
            }
        }
        named.push_back(info);
    }

    // Without --port: USB serial adapters only, of the kinds --adapter names.
    const std::vector<SerialPortInfo> unasked =
        ports.empty() ? portsToTry(adapters) : std::vector<SerialPortInfo>();
    if (ports.empty() && unasked.empty() && (bench || !adapters.empty())) {
        fprintf(stderr,
                "vmc-update: nie znaleziono portu adaptera USB do wyprobowania%s; "
                "podaj port w --port\n",
                adapters.empty() ? "" : " (--adapter)");
        return EXIT_PORT;
    }

    if (bench) {
        BoardsRun run;
        if (allPorts)
            run.ports = unasked;
        else if (ports.empty())
            run.ports.push_back(firstPortToTry(unasked));
        else
            run.ports = named;
        run.allPorts = allPorts;
        run.options = options;
        run.keys = &keys;
        run.fileRecord = fileRecord;
        run.source = source;
        run.json = json;
        run.quiet = quiet;
        run.log = log.isOpen() ? &log : nullptr;
#ifdef VMC_TEST_SEAMS
        run.prepare = applyTestSeams;
#endif
        return runBoards(run);
    }

    std::string label, path;
    if (!named.empty()) {
        label = named.front().label;
        path = named.front().path;
    } else if (!unasked.empty()) {
        // The first USB serial adapter's port that no other program holds.
        const SerialPortInfo port = firstPortToTry(unasked);
        label = port.label;
        path = port.path;
    } else {
        label = "(brak portu)";
    }
    result.port = label;
    result.path = path;
    result.source = source;
    result.adapterSerial = adapterSerial(path);

    RecordCache cache;
    RecordCache::Board share(cache, update.stopRequested, result.record);
    if (!options.localRecord)
        options.share = &share;
    const auto started = std::chrono::steady_clock::now();
    const UpdateOutcome outcome = runUpdate(update, label.c_str(), path.c_str(), options);
    if (log.isOpen()) {
        completeResult(result, update, outcome, started);
        if (options.localRecord)
            result.record = fileRecord;
        std::string error;
        if (!log.append(result, error))
            fprintf(stderr, "vmc-update: nie zapisano wiersza dziennika %s: %s\n", logPath.c_str(),
                    error.c_str());
    }
    if (outcome == UpdateOutcome::Identified) {
        printf("%s\n", update.id);
        fflush(stdout);
    }
    fputs(closingLine(update, outcome, label, path, !firmwarePath.empty()).c_str(), stderr);
    return exitCode(outcome);
}
