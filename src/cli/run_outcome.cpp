#include "cli/run_outcome.h"

#include "cli/console.h"
#include "cli/display.h"
#include "record/record.h"

#include "build_info.h"

#include <cstdarg>
#include <cstdio>

const char PROGRAM_VERSION[] = VMC_VERSION_LINE("vmc-update");

namespace {

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        vsnprintf(&text[0], text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

} // namespace

int exitCode(UpdateOutcome outcome, Stage stage)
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
    case UpdateOutcome::TimedOut:
        return stage == Stage::Downloading ? EXIT_NO_SERVER : EXIT_NO_BOARD;
    case UpdateOutcome::Stopped: return EXIT_STOPPED;
    }
    return EXIT_NOT_ACKNOWLEDGED;
}

const char* stageClosingText(Stage stage)
{
    switch (stage) {
    case Stage::OpeningPort: return "otwieranie portu";
    case Stage::Detecting: return "wykrywanie VMC";
    case Stage::Downloading: return "pobieranie aktualizacji z serwera";
    case Stage::Programming: return "programowanie VMC";
    default: return "start";
    }
}

std::string closingLine(const Update& update, UpdateOutcome outcome, const std::string& portLabel,
                        const std::string& path, bool fromFile)
{
    const char* source = fromFile ? "plik" : "rekord z serwera";
    const std::string label = printableText(portLabel.c_str());
    switch (outcome) {
    case UpdateOutcome::Success:
    case UpdateOutcome::Identified: return "";
    case UpdateOutcome::PortNotOpened:
        if (path.empty())
            return "vmc-update: nie znaleziono portu szeregowego do wyprobowania; podaj go w "
                   "--port\n";
        return format("vmc-update: nie mozna otworzyc portu %s: %s\n", label.c_str(),
                      portFailureReason(path, update.comPort.lastError()).c_str());
    case UpdateOutcome::NoBoard:
        return format(
            "vmc-update: VMC nie odpowiada na porcie %s albo podal niepelna identyfikacje; "
            "sprawdz polaczenie i uruchom ponownie\n",
            label.c_str());
    case UpdateOutcome::NotBootLoader:
        return format(
            "vmc-update: urzadzenie na porcie %s nie jest programem ladujacym VMC: nadaje dalej "
            "po tym, co wygladalo na identyfikacje (modem, czytnik, sterownik w swoim "
            "programie?); dostalo tylko bajty wykrywania 'd'; sprawdz, czy to wlasciwy port\n",
            label.c_str());
    case UpdateOutcome::NotFirmware:
        return format(
            "vmc-update: %s ma typ \"%s\", nie oprogramowanie (FW): %s; VMC nie byl programowany\n",
            source, printableText(update.record->typ).c_str(),
            fromFile ? "ten plik nie jest aktualizacja"
                     : "serwer nie ma aktualizacji dla tego VMC");
    case UpdateOutcome::BadImage:
        return format(
            "vmc-update: %s ma uszkodzony albo zbyt duzy obraz oprogramowania; VMC nie byl "
            "programowany\n",
            source);
    case UpdateOutcome::BadSignature:
        return format(
            "vmc-update: %s nie ma waznego podpisu zadnego z kluczy programu; VMC nie byl "
            "programowany\n",
            source);
    case UpdateOutcome::SumMismatch:
        return "vmc-update: suma SUM pliku nie zgadza sie z jego obrazem; VMC nie byl "
               "programowany\n";
    case UpdateOutcome::NotAcknowledged:
        return "vmc-update: VMC nie potwierdzil ktoregos polecenia; moze miec niepelny obraz, "
               "uruchom ponownie\n";
    case UpdateOutcome::VerifyFailed:
        return "vmc-update: obraz odczytany z VMC rozni sie od zapisanego albo VMC odmowil "
               "odczytu; VMC zostal w programie ladujacym, uruchom ponownie\n";
    case UpdateOutcome::TimedOut:
        if (update.currentStage.load() == Stage::Downloading)
            return format("vmc-update: minal czas --max-time (%.0f s): serwer nie dal poprawnego "
                          "rekordu; VMC nie byl programowany, sprawdz serwer i siec\n",
                          update.runSeconds);
        return format("vmc-update: minal czas --max-time (%.0f s): VMC nie odpowiedzial na porcie "
                      "%s; VMC nie byl programowany\n",
                      update.runSeconds, label.c_str());
    case UpdateOutcome::Stopped:
        return format("Przerwano na etapie: %s. Port zamkniety.%s\n",
                      stageClosingText(update.currentStage.load()),
                      update.currentStage.load() == Stage::Programming
                          ? " VMC moze miec niepelny obraz, uruchom ponownie."
                          : "");
    }
    return "";
}

int moreSerious(int a, int b)
{
    static const int ORDER[] = {
        EXIT_STOPPED,      EXIT_NOT_ACKNOWLEDGED, EXIT_VERIFY,   EXIT_BAD_SIGNATURE, EXIT_BAD_IMAGE,
        EXIT_NOT_FIRMWARE, EXIT_NO_SERVER,        EXIT_NO_BOARD, EXIT_PORT,          EXIT_USAGE};
    for (int code : ORDER)
        if (a == code || b == code)
            return code;
    return a != EXIT_OK ? a : b;
}
