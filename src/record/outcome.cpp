/*
 * Turns an update's outcome and stage into stable names, exit codes and Polish texts through two
 * constant tables, and fills run values into those texts. The header's inline accessors use the
 * enum value as a bare array index, so row order is part of the contract and is checked at compile
 * time. outcomeNamed goes the other way, from a stable name back to the enum. A closing or column
 * text may hold names in braces, which fillIn replaces after the text has been taken from its row.
 */
#include "record/outcome.h"

#include <cstddef>

namespace {

// True when rows has one row for each value of an enum of `count` values,
// the row of value i at index i.
template <typename Row, typename Enum, size_t N>
constexpr bool eachInItsPlace(const Row (&rows)[N], Enum Row::*key, int count)
{
    if (int(N) != count)
        return false;
    // A row left out at the end compiles as a zero-filled one: without the row for Stopped, index
    // 11 would hold key 0 and fail here. The null name test covers index 0, where a zero key looks
    // right.
    for (size_t i = 0; i < N; i++)
        if (size_t(rows[i].*key) != i || rows[i].name == nullptr)
            return false;
    return true;
}

} // namespace

// The header's extern declaration gives this table external linkage; constexpr alone would keep it
// local to this file. The number after BLAD is typed by hand and equals the row's exit code, so
// change both together.
constexpr OutcomeRow OUTCOMES[OUTCOME_COUNT] = {
    {UpdateOutcome::PortNotOpened, "port_not_opened", EXIT_PORT,
     "vmc-update: nie mozna otworzyc portu {port}: {reason}", "BLAD 3: port sie nie otwiera"},
    {UpdateOutcome::NoBoard, "no_board", EXIT_NO_BOARD,
     "vmc-update: VMC nie odpowiada na porcie {port} albo podal niepelna identyfikacje; sprawdz "
     "polaczenie i uruchom ponownie",
     "BLAD 4: VMC nie odpowiada"},
    {UpdateOutcome::NotBootLoader, "not_boot_loader", EXIT_NO_BOARD,
     "vmc-update: urzadzenie na porcie {port} nie jest programem ladujacym VMC: nadaje dalej po "
     "tym, co wygladalo na identyfikacje (modem, czytnik, sterownik w swoim programie?); dostalo "
     "tylko bajty wykrywania 'd'; sprawdz, czy to wlasciwy port",
     "BLAD 4: nie program ladujacy"},
    {UpdateOutcome::NotFirmware, "not_firmware", EXIT_NOT_FIRMWARE,
     "vmc-update: {source} ma typ \"{type}\", nie oprogramowanie (FW): {no_update}; VMC nie byl "
     "programowany",
     "BLAD 5: rekord to nie FW"},
    {UpdateOutcome::BadImage, "bad_image", EXIT_BAD_IMAGE,
     "vmc-update: {source} ma uszkodzony albo zbyt duzy obraz oprogramowania; VMC nie byl "
     "programowany",
     "BLAD 6: bledny obraz"},
    {UpdateOutcome::SumMismatch, "sum_mismatch", EXIT_BAD_IMAGE,
     "vmc-update: suma SUM pliku nie zgadza sie z jego obrazem; VMC nie byl programowany",
     "BLAD 6: zla suma pliku"},
    {UpdateOutcome::BadSignature, "bad_signature", EXIT_BAD_SIGNATURE,
     "vmc-update: {source} nie ma waznego podpisu zadnego z kluczy programu; VMC nie byl "
     "programowany",
     "BLAD 8: bledny podpis"},
    {UpdateOutcome::NotAcknowledged, "not_acknowledged", EXIT_NOT_ACKNOWLEDGED,
     "vmc-update: VMC nie potwierdzil ktoregos polecenia; moze miec niepelny obraz, uruchom "
     "ponownie",
     "BLAD 7: brak potwierdzenia"},
    {UpdateOutcome::VerifyFailed, "verify_failed", EXIT_VERIFY,
     "vmc-update: obraz odczytany z VMC rozni sie od zapisanego albo VMC odmowil odczytu; VMC "
     "zostal w programie ladujacym, uruchom ponownie",
     "BLAD 9: weryfikacja"},
    {UpdateOutcome::Success, "success", EXIT_OK, "", "OK"},
    {UpdateOutcome::Identified, "identified", EXIT_OK, "", "OK (zidentyfikowany)"},
    {UpdateOutcome::Stopped, "stopped", EXIT_STOPPED,
     "Przerwano na etapie: {stage}. Port zamkniety.{partial}", "PRZERWANO: {stage}"},
};
static_assert(eachInItsPlace(OUTCOMES, &OutcomeRow::outcome, OUTCOME_COUNT),
              "OUTCOMES needs one row for each UpdateOutcome, in the enum's order");

constexpr StageRow STAGES[STAGE_COUNT] = {
    {Stage::Idle, "starting", "start", "start"},
    {Stage::OpeningPort, "opening_port", "otwieranie portu", "port"},
    {Stage::Detecting, "detecting", "wykrywanie VMC", "wykrywanie"},
    {Stage::Downloading, "downloading", "pobieranie aktualizacji z serwera", "pobieranie"},
    {Stage::Programming, "programming", "programowanie VMC", "programowanie"},
    {Stage::Done, "done", "koniec", "koniec"},
};
// STAGE_COUNT is taken from Done, so Done has to stay last: a stage added after it would pass this
// check and index past the table.
static_assert(eachInItsPlace(STAGES, &StageRow::stage, STAGE_COUNT),
              "STAGES needs one row for each Stage, in the enum's order");

// Matches the whole name, case included; on false, outcome keeps the value it had.
bool outcomeNamed(std::string_view name, UpdateOutcome& outcome)
{
    for (const OutcomeRow& row : OUTCOMES) {
        if (name == row.name) {
            outcome = row.outcome;
            return true;
        }
    }
    return false;
}

// Only text is scanned, never the result: "port {port}: {reason}" with port "COM3" and reason
// "{port} busy" gives "port COM3: {port} busy".
std::string fillIn(std::string_view text, std::initializer_list<TextValue> values)
{
    std::string filled;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        const size_t close = open == std::string_view::npos ? open : text.find('}', open);
        // An opening brace that is never closed ends the scan with at still before it, so the tail
        // is copied unchanged.
        if (close == std::string_view::npos)
            break;
        filled.append(text, at, open - at);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const TextValue* value = nullptr;
        // There is no early exit, so when a name is given twice the last value wins.
        for (const TextValue& v : values)
            if (v.first == name)
                value = &v;
        if (value)
            filled.append(value->second);
        else
            filled.append(text, open, close + 1 - open);
        at = close + 1;
    }
    // When the text ends in a closing brace, at equals its size here and this appends nothing.
    filled.append(text, at, std::string_view::npos);
    return filled;
}
