#include "cli/command_line.h"

#include "cli/run_outcome.h"
#include "os/http.h"
#include "os/portlist.h"
#include "record/bounded_read.h"
#include "record/signature.h"

#include "help/vmc_update_help.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>

namespace {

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

bool parseAdapter(const std::string& ids, UsbAdapter& adapter)
{
    std::string error;
    if (ids.find(':') == std::string::npos || ids.find(':') != ids.rfind(':') ||
        !parseUsbPortName("usb:" + ids, adapter, error)) {
        fprintf(stderr,
                "vmc-update: --adapter: oczekiwano VID:PID (szesnastkowo, np. "
                "0403:6001), nie %s\n",
                ids.c_str());
        return false;
    }
    return true;
}

bool parseFormat(const std::string& format, LocalFileFormat& fileFormat)
{
    if (format == "hex")
        fileFormat = LocalFileFormat::Hex;
    else if (format == "bin")
        fileFormat = LocalFileFormat::Binary;
    else if (format == "record")
        fileFormat = LocalFileFormat::Record;
    else {
        fprintf(stderr, "vmc-update: --format: hex, bin albo record, nie %s\n", format.c_str());
        return false;
    }
    return true;
}

// A command line that cannot run: the word at fault, and where help is.
int refused(const char* what, const std::string& word)
{
    fprintf(stderr, "vmc-update: %s: %s\n", what, word.c_str());
    fprintf(stderr, "Pomoc: vmc-update --help\n");
    return EXIT_USAGE;
}

// Options that go against each other, or a port named twice.
int refusedTogether(const CommandLine& line)
{
    const char* message = nullptr;
    if (line.fileFormat != LocalFileFormat::Auto && line.firmwarePath.empty())
        message = "--format mowi, czym jest plik --file: podaj tez --file";
    else if (line.options.identifyOnly && (line.options.verify || !line.firmwarePath.empty()))
        message = "--identify nie programuje: nie laczy sie z --file ani --verify";
    else if (line.allPorts && !line.ports.empty())
        message = "--all-ports bierze wszystkie porty: nie laczy sie z --port";
    else if (!line.adapters.empty() && !line.ports.empty())
        message = "--adapter zaweza wybor portow bez --port: nie laczy sie z --port";
    if (message) {
        fprintf(stderr, "vmc-update: %s\n", message);
        return EXIT_USAGE;
    }
    const std::vector<std::string>& ports = line.ports;
    for (size_t i = 0; i < ports.size(); i++) {
        for (size_t j = 0; j < i; j++) {
            if (serialPortPath(ports[i]) == serialPortPath(ports[j])) {
                fprintf(stderr, "vmc-update: port %s podany dwa razy\n", ports[i].c_str());
                return EXIT_USAGE;
            }
        }
    }
    return RUN_ASKED;
}

enum OptionCode {
    HELP = 'h',
    QUIET = 'q',
    VERSION = 256,
    LIST_PORTS,
    ALL_PORTS,
    JSON,
    IDENTIFY,
    VERIFY,
    NO_REPORT,
    PORT,
    ADAPTER,
    LOG,
    FILE_PATH,
    FORMAT,
    PUBKEY,
    SERVER,
};

const option OPTIONS[] = {
    {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION},
    {"quiet", no_argument, nullptr, QUIET},
    {"list-ports", no_argument, nullptr, LIST_PORTS},
    {"all-ports", no_argument, nullptr, ALL_PORTS},
    {"json", no_argument, nullptr, JSON},
    {"identify", no_argument, nullptr, IDENTIFY},
    {"verify", no_argument, nullptr, VERIFY},
    {"no-report", no_argument, nullptr, NO_REPORT},
    {"port", required_argument, nullptr, PORT},
    {"adapter", required_argument, nullptr, ADAPTER},
    {"log", required_argument, nullptr, LOG},
    {"file", required_argument, nullptr, FILE_PATH},
    {"format", required_argument, nullptr, FORMAT},
    {"pubkey", required_argument, nullptr, PUBKEY},
    {"server", required_argument, nullptr, SERVER},
    {nullptr, 0, nullptr, 0},
};

} // namespace

int readCommandLine(int argc, char** argv, TrustedKeys& keys, CommandLine& line)
{
    // The program's own messages, not getopt's; operands come back in place
    // (code 1), so that one out of place is refused where it stands.
    opterr = 0;
    optind = 0;
    int code;
    while ((code = getopt_long(argc, argv, "-:hq", OPTIONS, nullptr)) != -1) {
        const std::string value = optarg ? optarg : "";
        switch (code) {
        case HELP: usage(stdout); return EXIT_OK;
        case VERSION: puts(PROGRAM_VERSION); return EXIT_OK;
        case QUIET: line.quiet = true; break;
        case LIST_PORTS: line.listPorts = true; break;
        case ALL_PORTS: line.allPorts = true; break;
        case JSON: line.json = true; break;
        case IDENTIFY: line.options.identifyOnly = true; break;
        case VERIFY: line.options.verify = true; break;
        case NO_REPORT: line.options.report = false; break;
        case PORT: line.ports.push_back(value); break;
        case LOG: line.logPath = value; break;
        case FILE_PATH: line.firmwarePath = value; break;
        case ADAPTER: {
            UsbAdapter adapter;
            if (!parseAdapter(value, adapter))
                return EXIT_USAGE;
            line.adapters.push_back(adapter);
            break;
        }
        case FORMAT:
            if (!parseFormat(value, line.fileFormat))
                return EXIT_USAGE;
            break;
        case PUBKEY:
            if (!addKeyFile(keys, value.c_str()))
                return EXIT_USAGE;
            break;
        case SERVER:
            if (!parseServer(value)) {
                fprintf(stderr,
                        "vmc-update: bledny adres serwera: %s (oczekiwano HOST lub HOST:PORT)\n",
                        value.c_str());
                return EXIT_USAGE;
            }
            break;
        case 1: return refused("nadmiarowy argument", value);
        case ':':
            // optopt names the option; mingw-w64 gives ':' also for a value
            // given to an option that takes none, the last word read then.
            for (const option& o : OPTIONS)
                if (o.name && o.val == optopt && o.has_arg == required_argument)
                    return refused("brak wartosci opcji", std::string("--") + o.name);
            return refused("nieznana opcja", argv[optind - 1]);
        default: {
            // getopt names an unknown letter in optopt, and a long option
            // given a value it does not take by its code: that word is the last.
            const bool letter = optopt > 0 && optopt < VERSION && optopt != HELP && optopt != QUIET;
            return refused("nieznana opcja", letter ? std::string("-") + char(optopt)
                                                    : std::string(argv[optind - 1]));
        }
        }
    }
    if (optind < argc) // the words after "--"
        return refused("nadmiarowy argument", argv[optind]);
    return refusedTogether(line);
}
