/*
 * Turns argv into a CommandLine, or into the exit code the program should end with.
 * readCommandLine splits the words by the OPTIONS table, then handles them in order: simple flags
 * and values go straight into the line, the others through a parse helper that prints its own
 * error or leaves that to the caller. Keys and the server address take effect outside the line, in
 * the caller's TrustedKeys and the global updateServer, as soon as their option is read.
 * refusedTogether runs last, since conflicts between options can be judged only once the whole
 * line is known.
 */
#include "cli/command_line.h"

#include "cli/run_outcome.h"
#include "os/http.h"
#include "os/options.h"
#include "os/portlist.h"
#include "record/bounded_read.h"
#include "record/signature.h"

#include "help/vmc_update_help.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The help text is itself the format string, so it must take a string and then an unsigned, and a
// literal percent sign in it has to be doubled. A --server given before --help shows in the
// output.
void usage(FILE* out)
{
    fprintf(out, VMC_UPDATE_HELP, updateServer.host.c_str(), unsigned(updateServer.port));
}

// Splits at the last colon: "host:8080" gives port 8080, "host" keeps port 80, while "host:" and
// ":80" are refused for the missing half. updateServer is written only after all checks, so a bad
// value leaves it as it was.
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
    // A file that could not be read never reaches keys.add, which otherwise supplies the error
    // text printed below.
    if (error.empty() && keys.add(pem, error))
        return true;
    fprintf(stderr, "vmc-update: bledny plik klucza %s: %s\n", path, error.c_str());
    return false;
}

bool parseAdapter(const std::string& ids, UsbAdapter& adapter)
{
    std::string error;
    // Exactly one colon is required here, whatever longer forms parseUsbPortName may take; the
    // "usb:" prefix lets that parser do the rest. Its own error text is not shown.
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

// --max-time: whole seconds, 1 to a day.
bool parseMaxTime(const std::string& text, uint32_t& seconds)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The first character must be a digit because strtol would skip a leading space or sign: "90"
    // passes, "+90", " 90" and "90s" do not. A number too big for long comes back as LONG_MAX and
    // fails the upper limit. seconds changes only on success.
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || value < 1 ||
        value > 86400) {
        fprintf(stderr, "vmc-update: --max-time: liczba sekund od 1 do 86400, nie %s\n",
                text.c_str());
        return false;
    }
    seconds = uint32_t(value);
    return true;
}

// The names are matched exactly, so "HEX" is refused. No name gives Auto, which lets
// refusedTogether take Auto to mean that --format was not used.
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
    // Only the first conflict found is reported; a null message means there was none.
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
    // Each port is compared with those before it, by resolved path and not by spelling, so two
    // names that resolve to the same path count as one port. The message shows the later spelling.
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

// These ids tie the OPTIONS table to the switch in readCommandLine. That switch has no default, so
// an id without a case would be accepted and silently ignored.
enum OptionCode {
    QUIET,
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
    MAX_TIME,
};

// Each row gives the id, the long name, the one-letter form (0 for none) and whether the option
// takes a value.
const std::vector<OptionSpec> OPTIONS = {
    HELP_SPEC,
    VERSION_SPEC,
    {QUIET, "quiet", 'q', false},
    {LIST_PORTS, "list-ports", 0, false},
    {ALL_PORTS, "all-ports", 0, false},
    {JSON, "json", 0, false},
    {IDENTIFY, "identify", 0, false},
    {VERIFY, "verify", 0, false},
    {NO_REPORT, "no-report", 0, false},
    {PORT, "port", 0, true},
    {ADAPTER, "adapter", 0, true},
    {LOG, "log", 0, true},
    {FILE_PATH, "file", 0, true},
    {FORMAT, "format", 0, true},
    {PUBKEY, "pubkey", 0, true},
    {SERVER, "server", 0, true},
    {MAX_TIME, "max-time", 0, true},
};

} // namespace

const std::vector<OptionSpec>& commandLineOptions() { return OPTIONS; }

// argc must be at least 1, as argv[0] is skipped. After any return other than RUN_ASKED, line may
// be partly filled and keys already added.
int readCommandLine(int argc, char** argv, TrustedKeys& keys, CommandLine& line)
{
    // Operands come back in place, so that one out of place is refused
    // where it stands.
    for (const CommandWord& word :
         readCommandWords(std::vector<std::string>(argv + 1, argv + argc), OPTIONS)) {
        const std::string& value = word.value;
        if (word.kind == CommandWord::Operand)
            return refused("nadmiarowy argument", value);
        if (word.kind == CommandWord::NoValue)
            return refused("brak wartosci opcji", optionName(*word.spec));
        if (word.kind == CommandWord::Unknown)
            return refused("nieznana opcja",
                           word.letter ? std::string("-") + word.letter : word.word);
        switch (word.spec->id) {
        // Help and version end the reading at once, so "--help --bogus" prints the help, while
        // "--bogus --help" is refused at its first word.
        case HELP_OPTION: usage(stdout); return EXIT_OK;
        case VERSION_OPTION: puts(PROGRAM_VERSION); return EXIT_OK;
        case QUIET: line.quiet = true; break;
        case LIST_PORTS: line.listPorts = true; break;
        case ALL_PORTS: line.allPorts = true; break;
        case JSON: line.json = true; break;
        case IDENTIFY: line.options.identifyOnly = true; break;
        case VERIFY: line.options.verify = true; break;
        case NO_REPORT: line.options.report = false; break;
        // Repeated --port options add up, as do --adapter and --pubkey; for --log and --file the
        // last one wins.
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
        case MAX_TIME:
            if (!parseMaxTime(value, line.options.maxSeconds))
                return EXIT_USAGE;
            break;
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
        }
    }
    return refusedTogether(line);
}
