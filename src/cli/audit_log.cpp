#include "cli/audit_log.h"

#include "cli/run_outcome.h"

bool AuditLog::append(const BoardResult& result, std::string& error)
{
    static const std::string host = hostName();
    JsonObject line;
    line.number("schema", 1)
        .text("time", result.endTime)
        .text("host", host)
        .text("program", PROGRAM_VERSION)
        .text("port", result.port)
        .textOrNull("adapter_serial", result.adapterSerial, result.adapterSerial.empty());
    addResultFields(line, result);
    // Whether the server took the run's report: null when none was asked for.
    line.booleanOrNull("reported", result.reported == ReportSent::Taken,
                       result.reported == ReportSent::NotAsked);
    std::lock_guard<std::mutex> held(lock);
    const std::string text = (cutShort || endsMidLine() ? "\n" : "") + line.line() + "\n";
    size_t written = 0;
    const bool ok = writeText(text, written, error);
    // What this write left at the file's end: a whole line, or part of one.
    if (written > 0)
        cutShort = text[written - 1] != '\n';
    if (ok && written != text.size()) {
        error = "zapisano tylko czesc wiersza";
        return false;
    }
    return ok;
}
