// vmc-update: the update run of the dialog, from a terminal, for service
// engineers, production lines and scripts.
#include "cli/console.h"
#include "cli/display.h"
#include "cli/firmwarefile.h"
#include "core/update.h"
#include "os/comport.h"
#include "os/dllsearch.h"
#include "os/http.h"
#include "os/portlist.h"
#include "record/bounded_read.h"
#include "record/record.h"
#include "record/signature.h"

#include "build_info.h"
#include "help/vmc_update_help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char VERSION[] = "vmc-update " VMC_PROJECT_VERSION " (commit " VMC_BUILD_COMMIT ")";

// Exit codes: a script can tell every outcome apart.
enum Exit {
    EXIT_OK = 0,
    EXIT_USAGE = 2,
    EXIT_PORT = 3,
    EXIT_NO_BOARD = 4,
    EXIT_NOT_FIRMWARE = 5,
    EXIT_BAD_IMAGE = 6,
    EXIT_NOT_ACKNOWLEDGED = 7,
    EXIT_BAD_SIGNATURE = 8,
    EXIT_VERIFY = 9,
    EXIT_STOPPED = 130,
};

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

const char* stageName(Stage stage)
{
    switch (stage) {
    case Stage::OpeningPort: return "otwieranie portu";
    case Stage::Detecting: return "wykrywanie VMC";
    case Stage::Downloading: return "pobieranie aktualizacji z serwera";
    case Stage::Programming: return "programowanie VMC";
    default: return "start";
    }
}

int exitCode(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Success: return EXIT_OK;
    case UpdateOutcome::Identified: return EXIT_OK;
    case UpdateOutcome::PortNotOpened: return EXIT_PORT;
    case UpdateOutcome::NoBoard: return EXIT_NO_BOARD;
    case UpdateOutcome::NotBootLoader: return EXIT_NO_BOARD;
    case UpdateOutcome::NotFirmware: return EXIT_NOT_FIRMWARE;
    case UpdateOutcome::BadImage: return EXIT_BAD_IMAGE;
    case UpdateOutcome::SumMismatch: return EXIT_BAD_IMAGE;
    case UpdateOutcome::NotAcknowledged: return EXIT_NOT_ACKNOWLEDGED;
    case UpdateOutcome::BadSignature: return EXIT_BAD_SIGNATURE;
    case UpdateOutcome::VerifyFailed: return EXIT_VERIFY;
    case UpdateOutcome::Stopped: return EXIT_STOPPED;
    }
    return EXIT_NOT_ACKNOWLEDGED;
}

// The one closing line of a run that did not succeed: what happened, in
// plain words, and what to do. The status lines above it stay the dialog's.
void explain(const Update& update, UpdateOutcome outcome, const std::string& label,
             const std::string& path, bool fromFile)
{
    const char* source = fromFile ? "plik" : "rekord z serwera";
    switch (outcome) {
    case UpdateOutcome::Success:
    case UpdateOutcome::Identified: return;
    case UpdateOutcome::PortNotOpened:
        if (path.empty())
            fprintf(stderr, "vmc-update: nie znaleziono portu szeregowego do wyprobowania; podaj "
                            "go w --port\n");
        else
            fprintf(stderr, "vmc-update: nie mozna otworzyc portu %s: %s\n", label.c_str(),
                    portFailureReason(path, update.comPort.lastError()).c_str());
        return;
    case UpdateOutcome::NoBoard:
        fprintf(stderr,
                "vmc-update: VMC nie odpowiada na porcie %s albo podal niepelna identyfikacje; "
                "sprawdz polaczenie i uruchom ponownie\n",
                label.c_str());
        return;
    case UpdateOutcome::NotBootLoader:
        fprintf(
            stderr,
            "vmc-update: urzadzenie na porcie %s nie jest programem ladujacym VMC: nadaje dalej "
            "po tym, co wygladalo na identyfikacje (modem, czytnik, sterownik w swoim "
            "programie?); dostalo tylko bajty wykrywania 'd'; sprawdz, czy to wlasciwy port\n",
            label.c_str());
        return;
    case UpdateOutcome::NotFirmware:
        fprintf(
            stderr,
            "vmc-update: %s ma typ \"%s\", nie oprogramowanie (FW): %s; VMC nie byl programowany\n",
            source, printableText(update.record->typ).c_str(),
            fromFile ? "ten plik nie jest aktualizacja"
                     : "serwer nie ma aktualizacji dla tego VMC");
        return;
    case UpdateOutcome::BadImage:
        fprintf(stderr,
                "vmc-update: %s ma uszkodzony obraz oprogramowania; VMC nie byl programowany\n",
                source);
        return;
    case UpdateOutcome::BadSignature:
        fprintf(stderr,
                "vmc-update: %s nie ma waznego podpisu zadnego z kluczy programu; VMC nie byl "
                "programowany\n",
                source);
        return;
    case UpdateOutcome::SumMismatch:
        fprintf(
            stderr,
            "vmc-update: suma SUM pliku nie zgadza sie z jego obrazem; VMC nie byl programowany\n");
        return;
    case UpdateOutcome::NotAcknowledged:
        fprintf(stderr,
                "vmc-update: VMC nie potwierdzil ktoregos polecenia; moze miec niepelny obraz, "
                "uruchom ponownie\n");
        return;
    case UpdateOutcome::VerifyFailed:
        fprintf(
            stderr,
            "vmc-update: obraz odczytany z VMC rozni sie od zapisanego albo VMC odmowil odczytu; "
            "VMC zostal w programie ladujacym, uruchom ponownie\n");
        return;
    case UpdateOutcome::Stopped:
        fprintf(stderr, "Przerwano na etapie: %s. Port zamkniety.%s\n",
                stageName(update.currentStage.load()),
                update.currentStage.load() == Stage::Programming
                    ? " VMC moze miec niepelny obraz, uruchom ponownie."
                    : "");
        return;
    }
}

bool addKeyFile(const char* path)
{
    // A key file is small: a device or a huge file must not be read whole.
    std::string pem, reason;
    const FileRead read = readBoundedFile(path, 64 * 1024, pem, reason);
    std::string error = read == FileRead::TooLarge ? "plik wiekszy niz 64 KiB"
                        : read != FileRead::Ok     ? "nie mozna odczytac pliku"
                                                   : "";
    if (error.empty() && addPublicKeys(pem, error))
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
}
#endif

} // namespace

int main(int argc, char** argv)
{
    useSystemDllsOnly();
    // Keys built in are read before main; a bad one refuses every record.
    if (!publicKeyError().empty())
        fprintf(stderr,
                "vmc-update: bledne klucze wbudowane w program (%s): zaden rekord nie przejdzie "
                "kontroli podpisu\n",
                publicKeyError().c_str());
    std::string port, firmwarePath;
    FileFormat fileFormat = FileFormat::Auto;
    bool quiet = false;
    bool listPorts = false;
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return EXIT_OK;
        } else if (arg == "--version") {
            puts(VERSION);
            return EXIT_OK;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--list-ports") {
            listPorts = true;
        } else if (arg == "--identify") {
            options.identifyOnly = true;
        } else if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--port" && hasValue) {
            port = argv[++i];
        } else if (arg == "--file" && hasValue) {
            firmwarePath = argv[++i];
        } else if (arg == "--format" && hasValue) {
            const std::string format = argv[++i];
            if (format == "hex")
                fileFormat = FileFormat::Hex;
            else if (format == "bin")
                fileFormat = FileFormat::Binary;
            else if (format == "record")
                fileFormat = FileFormat::Record;
            else {
                fprintf(stderr, "vmc-update: --format: hex, bin albo record, nie %s\n",
                        format.c_str());
                return EXIT_USAGE;
            }
        } else if (arg == "--pubkey" && hasValue) {
            if (!addKeyFile(argv[++i]))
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
                                    arg == "--pubkey" || arg == "--format";
            fprintf(stderr, "vmc-update: %s: %s\n",
                    takesValue ? "brak wartosci opcji" : "nieznana opcja", arg.c_str());
            fprintf(stderr, "Pomoc: vmc-update --help\n");
            return EXIT_USAGE;
        }
    }
    if (fileFormat != FileFormat::Auto && firmwarePath.empty()) {
        fprintf(stderr, "vmc-update: --format mowi, czym jest plik --file: podaj tez --file\n");
        return EXIT_USAGE;
    }
    if (options.identifyOnly && (options.verify || !firmwarePath.empty())) {
        fprintf(stderr,
                "vmc-update: --identify nie programuje: nie laczy sie z --file ani --verify\n");
        return EXIT_USAGE;
    }

    // With --identify, stdout carries the identity alone.
    TerminalFrontEnd display(options.identifyOnly ? stderr : stdout, quiet);
    Update update(display);
    installStopHandler(update);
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

    // The file is read and checked before the board is touched.
    std::string record;
    if (!firmwarePath.empty()) {
        std::string error;
        switch (loadFirmwareRecord(firmwarePath, fileFormat, record, error)) {
        case FirmwareFile::Ok: break;
        case FirmwareFile::Unreadable:
            fprintf(stderr, "vmc-update: %s\n", error.c_str());
            return EXIT_USAGE;
        case FirmwareFile::Refused:
            fprintf(stderr, "vmc-update: %s; VMC nie byl programowany\n", error.c_str());
            return EXIT_BAD_IMAGE;
        }
        options.localRecord = reinterpret_cast<const unsigned char*>(record.data());
        options.localRecordSize = record.size();
    }

    std::string label = port, path = serialPortPath(port);
    if (isUsbPortName(port)) {
        SerialPortInfo found;
        std::string error;
        const UsbPortPick pick = pickUsbPort(port, usbSerialPorts(), found, error);
        if (pick != UsbPortPick::Found) {
            fprintf(stderr, "vmc-update: --port %s: %s\n", port.c_str(), error.c_str());
            return pick == UsbPortPick::BadName ? EXIT_USAGE : EXIT_PORT;
        }
        label = found.label;
        path = found.path;
    }
    if (port.empty()) {
        // As the dialog does: the first port that opens, of those worth trying unasked.
        auto ports = listSerialPorts(PortScope::Automatic);
        if (!ports.empty()) {
            label = ports.front().label;
            path = ports.front().path;
        } else {
            label = "(brak portu)";
        }
    }

    const UpdateOutcome outcome = runUpdate(update, label.c_str(), path.c_str(), options);
    if (outcome == UpdateOutcome::Identified) {
        printf("%s\n", update.id);
        fflush(stdout);
    }
    explain(update, outcome, label, path, !firmwarePath.empty());
    return exitCode(outcome);
}
