#include "cli/audit_log.h"

#include "cli/run_outcome.h"

bool AuditLog::append(const BoardResult& result, std::string& error)
{
    static const std::string host = hostName();
    const std::string serial = adapterSerial(result.path);
    JsonObject line;
    line.number("schema", 1)
        .text("time", result.endTime)
        .text("host", host)
        .text("program", PROGRAM_VERSION)
        .text("port", result.port)
        .textOrNull("adapter_serial", serial, serial.empty());
    addResultFields(line, result);
    std::lock_guard<std::mutex> held(lock);
    return writeLine(line.line() + "\n", error);
}
