// The fleet report's renderers: the table and the JSON object, over the
// tally's rows (the picture is chart.cpp's). Every text from a log goes
// through printableText or jsonString.
#include <iomanip>
#include <ostream>

#include "record/json_writer.h" // jsonString
#include "report.h"
#include "text.h"

namespace {

// The served file name wins; a record known only from audit lines or reports has no file and shows
// as "md5 " plus its sum.
std::string recordName(const RecordRow& row)
{
    if (!row.file.empty())
        return row.file;
    return row.md5.empty() ? "?" : "md5 " + row.md5;
}

// Adds up boards, not runs: decide settles each pair of record and board on one outcome, so a
// board stands under a single key of failed.
long long failedBoards(const RecordRow& row)
{
    long long total = 0;
    for (const auto& [outcome, boards] : row.failed)
        total += boards;
    return total;
}

} // namespace

// Goes over the rows twice, first to measure the two text columns and then to print, since a width
// must be known before the header goes out.
void FleetReport::writeTable(std::ostream& out) const
{
    const std::vector<RecordRow> table = rows();
    // The lengths of "RECORD" and "VERSION", so the header still lines up when the table is empty
    // or its texts are short.
    size_t nameWidth = 6, versionWidth = 7;
    for (const RecordRow& row : table) {
        nameWidth = std::max(nameWidth, recordName(row).size());
        // Measured on the printable form, the one printed below, because making a text printable
        // can change its length.
        versionWidth = std::max(versionWidth, printableText(row.version).size());
    }
    // A width set by setw holds for the next item only, so each column sets its own; left and
    // right stay in force until changed.
    out << std::left << std::setw(int(nameWidth)) << "RECORD"
        << "  " << std::setw(int(versionWidth)) << "VERSION" << std::right << "  " << std::setw(8)
        << "FETCHED"
        << "  " << std::setw(8) << "UPDATED"
        << "  " << std::setw(8) << "FAILED"
        << "  " << std::setw(8) << "SILENT"
        << "  FAILURES BY OUTCOME\n";
    for (const RecordRow& row : table) {
        std::string failures;
        // With 3 boards under outcome A and 1 under B this gives "A 3, B 1", in the map's key
        // order, and FAILED shows 4.
        for (const auto& [outcome, boards] : row.failed)
            failures += (failures.empty() ? "" : ", ") + outcome + " " + std::to_string(boards);
        out << std::left << std::setw(int(nameWidth)) << recordName(row) << "  "
            << std::setw(int(versionWidth)) << (row.versionKnown ? printableText(row.version) : "?")
            << std::right << "  " << std::setw(8) << row.fetched << "  " << std::setw(8)
            << row.updated << "  " << std::setw(8) << failedBoards(row) << "  " << std::setw(8)
            << row.silent << "  " << (failures.empty() ? "-" : failures) << "\n";
    }
    // Summed over records: a board whose reports were ignored for two records adds 2.
    long long notCounted = 0;
    for (const RecordRow& row : table)
        notCounted += row.notCounted;
    if (notCounted > 0)
        out << "reports not counted: " << notCounted
            << (notCounted == 1 ? " board reported on a record it"
                                : " boards reported on a record they")
            << " had not fetched before\n";
    // The access total counts every line read from access logs, reports and unreadable ones
    // included: 6 fetches, 2 other lines, 1 report and 1 unreadable line make 10. Unreadable lines
    // of both kinds of log share one count.
    out << "lines: " << lines.access << " access (" << lines.notFetches << " not a record sent, "
        << lines.reports << " reports, " << lines.badReports << " of them malformed), "
        << lines.audit << " audit (" << lines.auditWithoutRecord << " of runs without a record), "
        << lines.unreadable << " unreadable\n";
}

std::string FleetReport::json() const
{
    std::string out = "{\"schema\":1,\"records\":[";
    bool first = true;
    for (const RecordRow& row : rows()) {
        out += first ? "" : ",";
        first = false;
        // Unknown values become null, which keeps a version known to be empty ("") apart from one
        // never told.
        out += "{\"record\":" + (row.file.empty() ? "null" : jsonString(row.file)) +
               ",\"md5\":" + (row.md5.empty() ? "null" : jsonString(row.md5)) +
               ",\"version\":" + (row.versionKnown ? jsonString(row.version) : "null") +
               ",\"fetched\":" + std::to_string(row.fetched) +
               ",\"updated\":" + std::to_string(row.updated) + ",\"failed\":{";
        // Starts anew for each record, so its first outcome takes no comma; without failures the
        // object stays {}.
        bool firstOutcome = true;
        for (const auto& [outcome, boards] : row.failed) {
            out += (firstOutcome ? "" : ",") + jsonString(outcome) + ":" + std::to_string(boards);
            firstOutcome = false;
        }
        // Runs, requests and bytes also take in lines outside a rollout's window, so they can be
        // above zero where the board counts are 0.
        out += "},\"silent\":" + std::to_string(row.silent) +
               ",\"reports_not_counted\":" + std::to_string(row.notCounted) +
               ",\"runs\":" + std::to_string(row.runs) +
               ",\"requests\":" + std::to_string(row.requests) +
               ",\"bytes\":" + std::to_string(row.bytes) + "}";
    }
    out += "],\"lines\":{\"access\":" + std::to_string(lines.access) +
           ",\"not_fetches\":" + std::to_string(lines.notFetches) +
           ",\"reports\":" + std::to_string(lines.reports) +
           ",\"bad_reports\":" + std::to_string(lines.badReports) +
           ",\"audit\":" + std::to_string(lines.audit) +
           ",\"audit_without_record\":" + std::to_string(lines.auditWithoutRecord) +
           ",\"unreadable\":" + std::to_string(lines.unreadable) + "}}\n";
    return out;
}
