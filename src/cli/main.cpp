// vmc-update: the update run of the dialog, from a terminal, for service
// engineers, production lines and scripts.
#include "cli/console.h"
#include "cli/display.h"
#include "core/signature.h"
#include "core/update.h"
#include "os/http.h"
#include "os/portlist.h"
#include "os/stop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char VERSION[] = "vmc-update 1.01";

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
    EXIT_STOPPED = 130,
};

void usage(FILE* out)
{
    fprintf(out,
            "Uzycie: vmc-update [opcje]\n"
            "Aktualizuje oprogramowanie sterownika VMC przez port szeregowy.\n"
            "\n"
            "  --port PORT           port szeregowy (Linux: sciezka urzadzenia, np. /dev/ttyUSB0;\n"
            "                        Windows: COM1 ... COM256); bez tej opcji pierwszy port,\n"
            "                        ktory daje sie otworzyc\n"
            "  --list-ports          wypisuje porty szeregowe, ktore daje sie otworzyc\n"
            "  --server HOST[:PORT]  serwer aktualizacji (domyslnie %s:%u)\n"
            "  --pubkey PLIK         klucze publiczne P-256 (PEM): programuje tylko rekordy\n"
            "                        z ich podpisem (opcja moze wystapic wiele razy)\n"
            "  --quiet               nic nie wypisuje; wynik mowi kod wyjscia\n"
            "  --help                ta pomoc\n"
            "  --version             wersja programu\n"
            "\n"
            "Kody wyjscia:\n"
            "  0    VMC zaprogramowany, kazde polecenie potwierdzone\n"
            "  2    bledne wywolanie\n"
            "  3    nie mozna otworzyc portu\n"
            "  4    nie wykryto VMC (brak odpowiedzi lub niepelna identyfikacja)\n"
            "  5    rekord z serwera nie jest oprogramowaniem (TYPE bez FW)\n"
            "  6    bledny obraz oprogramowania (nic nie wyslano do VMC)\n"
            "  7    programowanie bez potwierdzenia ktoregos polecenia\n"
            "  8    bledny lub brakujacy podpis rekordu (nic nie wyslano do VMC)\n"
            "  130  przerwano (Ctrl-C)\n",
            updateServer.host.c_str(), unsigned(updateServer.port));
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
    case UpdateOutcome::PortNotOpened: return EXIT_PORT;
    case UpdateOutcome::NoBoard: return EXIT_NO_BOARD;
    case UpdateOutcome::NotFirmware: return EXIT_NOT_FIRMWARE;
    case UpdateOutcome::BadImage: return EXIT_BAD_IMAGE;
    case UpdateOutcome::NotAcknowledged: return EXIT_NOT_ACKNOWLEDGED;
    case UpdateOutcome::BadSignature: return EXIT_BAD_SIGNATURE;
    case UpdateOutcome::Stopped: return EXIT_STOPPED;
    }
    return EXIT_NOT_ACKNOWLEDGED;
}

bool addKeyFile(const char* path)
{
    // A key file is small: a device or a huge file must not be read whole.
    const size_t limit = 64 * 1024;
    std::string pem(limit + 1, '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(&pem[0], std::streamsize(pem.size()));
    pem.resize(size_t(file.gcount()));
    std::string error = file.bad() || !file.is_open() ? "nie mozna odczytac pliku"
                        : pem.size() > limit       ? "plik wiekszy niz 64 KiB"
                                                   : "";
    if (error.empty() && addPublicKeys(pem, error))
        return true;
    fprintf(stderr, "vmc-update: bledny plik klucza %s: %s\n", path, error.c_str());
    return false;
}

#ifdef VMC_TEST_SEAMS
// Test builds only: a board that never answers need not take 400 s.
void applyTestSeams()
{
    if (const char* tries = std::getenv("VMC_TEST_DETECTION_TRIES"))
        detectionTries = std::atoi(tries);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // Keys built in are read before main; a bad one refuses every record.
    if (!publicKeyError().empty())
        fprintf(stderr, "vmc-update: bledne klucze wbudowane w program (%s): zaden rekord nie przejdzie kontroli podpisu\n",
                publicKeyError().c_str());
    std::string port;
    bool quiet = false;
    bool listPorts = false;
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
        } else if (arg == "--port" && hasValue) {
            port = argv[++i];
        } else if (arg == "--pubkey" && hasValue) {
            if (!addKeyFile(argv[++i]))
                return EXIT_USAGE;
        } else if (arg == "--server" && hasValue) {
            if (!parseServer(argv[++i])) {
                fprintf(stderr, "vmc-update: bledny adres serwera: %s (oczekiwano HOST lub HOST:PORT)\n", argv[i]);
                return EXIT_USAGE;
            }
        } else {
            const bool takesValue = arg == "--port" || arg == "--server" || arg == "--pubkey";
            fprintf(stderr, "vmc-update: %s: %s\n", takesValue ? "brak wartosci opcji" : "nieznana opcja", arg.c_str());
            fprintf(stderr, "Pomoc: vmc-update --help\n");
            return EXIT_USAGE;
        }
    }

    if (listPorts) {
        for (const SerialPortInfo& p : listSerialPorts())
            printf("%s%s%s\n", p.label.c_str(), p.alias.empty() ? "" : "  ", p.alias.c_str());
        return EXIT_OK;
    }
#ifdef VMC_TEST_SEAMS
    applyTestSeams();
#endif

    std::string label = port, path = serialPortPath(port);
    if (port.empty()) {
        // As the dialog does: the first port that opens.
        auto ports = listSerialPorts();
        if (!ports.empty()) {
            label = ports.front().label;
            path = ports.front().path;
        } else {
            label = path = "(brak portu)";
        }
    }

    installStopHandler();
    displayInit(outputIsTerminal(), quiet);
    const UpdateOutcome outcome = runUpdate(label.c_str(), path.c_str());
    displayEnd();
    if (outcome == UpdateOutcome::Stopped)
        fprintf(stderr, "Przerwano na etapie: %s. Port zamkniety.\n", stageName(currentStage.load()));
    return exitCode(outcome);
}
