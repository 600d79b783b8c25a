#include "core/report.h"

#include "core/update.h"
#include "os/http.h"

#include <cstdio>
#include <cstring>

namespace {

const char REPORT_HEADER[] = "x-vmc-report";
const size_t LONGEST_REPORT_PATH = 100;
// What the server answers is read no further than its status line needs.
const size_t REPLY_ROOM = 2048;

bool pathCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == '-';
}

// Every byte but the unreserved ones as %XX, so that no value can end the
// request line or start another field.
std::string percentEncoded(const std::string& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((pathCharacter(c) && c != '/') || c == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out;
}

// A 2xx status line: the server took the report.
bool taken(const unsigned char* reply, size_t length)
{
    const char* text = reinterpret_cast<const char*>(reply);
    return length >= 12 && std::strncmp(text, "HTTP/1.", 7) == 0 && text[8] == ' ' &&
           text[9] == '2';
}

} // namespace

bool reportPathUsable(const std::string& path)
{
    if (path.empty() || path.size() > LONGEST_REPORT_PATH || path[0] != '/' ||
        path.find("..") != std::string::npos)
        return false;
    for (const char c : path)
        if (!pathCharacter(c))
            return false;
    return true;
}

std::string reportQuery(const Update& update, UpdateOutcome outcome, const std::string& path)
{
    const Record& record = *update.record;
    char seconds[40];
    snprintf(seconds, sizeof seconds, "%.3f", update.runSeconds < 0 ? 0.0 : update.runSeconds);
    const std::string reply(reinterpret_cast<const char*>(record.http_stream),
                            storedReplyLength(record));
    return path + "?id=" + percentEncoded(update.identity.text) +
           "&md5=" + percentEncoded(recordMd5(reply)) +
           "&outcome=" + percentEncoded(outcomeName(outcome)) +
           "&stage=" + percentEncoded(stageName(update.currentStage.load())) +
           "&ver=" + percentEncoded(record.wersja) + "&seconds=" + percentEncoded(seconds);
}

ReportSent reportOutcome(const Update& update, UpdateOutcome outcome)
{
    if (!update.serverRecordRead || update.stopRequested)
        return ReportSent::NotAsked;
    const Record& record = *update.record;
    const std::string path =
        httpHeaderValue(record.http_stream, storedReplyLength(record), REPORT_HEADER);
    if (!reportPathUsable(path))
        return ReportSent::NotAsked;
    // The run is over and its front end told so: a failed report is no news
    // for it, and says nothing.
    HttpLimits limits;
    limits.connectMs = 2000;
    limits.idleMs = 5000;
    limits.replyMs = 5000;
    limits.lookupPauseMs = 0;
    limits.wholeMs = 5000;
    const HttpWatch watch{update.stopRequested, nullptr, limits};
    unsigned char reply[REPLY_ROOM] = {};
    HttpReply stored;
    // The client puts the leading '/' back.
    const std::string query = reportQuery(update, outcome, path).substr(1);
    const int result = http(reply, sizeof reply, query.c_str(), watch, &stored);
    return result == 0 && taken(reply, stored.length) ? ReportSent::Taken : ReportSent::Failed;
}
