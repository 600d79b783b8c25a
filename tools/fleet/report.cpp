// The fleet report's tally: each log line taken into the records, boards and
// (record, board) pairs it names, and what they come to at the end (rows,
// rolloutCounts). The reading of a log is log_input.cpp's, the table and JSON
// report_render.cpp's, the picture chart.cpp's.
#include "report.h"

#include <algorithm>

#include "log_input.h"
#include "record/bounded_read.h"
#include "record/hex.h"
#include "record/md5.h"
#include "record/outcome.h"
#include "record/record.h"
#include "text.h"

namespace {

// A board's last outcome with a record: one of vmc-update's, a port with no
// board, or any other text.
constexpr uint8_t SUCCESS = uint8_t(UpdateOutcome::Success);
constexpr uint8_t ABSENT = OUTCOME_COUNT;
constexpr uint8_t OTHER_OUTCOME = OUTCOME_COUNT + 1;
const size_t VERSION_TEXT = WERSJA_SIZE - 1; // what the updater keeps of VER
constexpr uint8_t FETCHED = 1, AUDITED = 2, REPORTED = 4;

// A log's time as a pair keeps it: 1 to 2^32 - 1 seconds since 1970, 0 for
// none known.
uint32_t pairTime(long long time, bool known)
{
    if (!known)
        return 0;
    return uint32_t(std::min<long long>(std::max<long long>(time, 1), UINT32_MAX));
}

uint32_t earliest(uint32_t a, uint32_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// A report's values come percent-encoded as the board sent them.
std::string percentDecoded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out += char(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

uint8_t outcomeIndex(const std::string& name)
{
    UpdateOutcome outcome;
    if (outcomeNamed(name, outcome))
        return uint8_t(outcome);
    return name == ABSENT_NAME ? ABSENT : OTHER_OUTCOME;
}

const char* outcomeIndexName(uint8_t index)
{
    return index < OUTCOME_COUNT ? outcomeName(UpdateOutcome(index))
           : index == ABSENT     ? ABSENT_NAME
                                 : "other";
}

// The record file of an access log line, as nginx's $uri gives it: one of the
// names a records tree has, or empty.
std::string servedFile(const std::string& uri)
{
    if (uri.size() < 2 || uri[0] != '/')
        return "";
    const std::string name = uri.substr(1);
    // For "/fleet/", 32 digits and ".txt", name has 42 characters and dot is 38. A name shorter
    // than four characters gets dot 0 and fails the comparison below.
    const size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
    if (name.compare(dot, std::string::npos, ".txt") != 0)
        return "";
    const std::string stem = name.substr(0, dot);
    // recordByFile relies on these three forms when it joins the name to recordsDir and cuts the
    // sum out of it. The comparison with "fleet/" comes before substr(6), which would throw on a
    // stem shorter than six characters.
    if (stem == "default" || isBoardIdentity(stem) ||
        (stem.compare(0, 6, "fleet/") == 0 && isMd5Text(stem.substr(6))))
        return name;
    return "";
}

// A record's sum and VER, read from the records tree as the updater reads it.
bool readTreeRecord(const std::string& path, std::string& md5Text, std::string& version)
{
    const RecordFile file = readRecordFile(path);
    if (file.read != BoundedRead::Ok)
        return false;
    md5Text = md5(file.body);
    version = file.record->wersja;
    return true;
}

} // namespace

// Gives a board the same number each time it is named. The identity must have passed
// isBoardIdentity, since 118 digits are read here without looking at its length.
uint32_t FleetReport::board(std::string_view identity)
{
    BoardKey key;
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<unsigned char>(hexDigitValue(identity[2 * i]) * 16 +
                                            hexDigitValue(identity[2 * i + 1]));
    // The map holds the number plus one, so that 0 can mean a key just added: the first board is
    // stored as 1 and returned as 0.
    uint32_t& number = boards[key];
    if (number == 0)
        number = ++boardCount;
    return number - 1;
}

uint32_t FleetReport::newEntry(const std::string& file, const std::string& md5Text)
{
    const uint32_t index = uint32_t(entries.size());
    entries.emplace_back();
    entries.back().row.file = file;
    entries.back().row.md5 = md5Text;
    entries.back().firstLine = lineNumber;
    if (!md5Text.empty()) {
        byMd5[md5Text] = index;
        const auto window = windows.find(md5Text);
        if (window != windows.end())
            entries.back().countAfter = window->second;
    }
    return index;
}

namespace {

// The name a record is shown by, whatever order its files came in: its
// fleet/MD5.txt, else the first of its files by name.
bool betterName(const std::string& file, const std::string& than)
{
    const bool pool = file.compare(0, 6, "fleet/") == 0,
               poolThan = than.compare(0, 6, "fleet/") == 0;
    return than.empty() || (pool != poolThan ? pool : file < than);
}

} // namespace

uint32_t FleetReport::recordByFile(const std::string& file)
{
    const auto found = byFile.find(file);
    if (found != byFile.end())
        return found->second;
    std::string md5Text, version;
    bool versionKnown = false;
    if (file.compare(0, 6, "fleet/") == 0)
        md5Text = file.substr(6, 32);
    if (!recordsDir.empty() && readTreeRecord(recordsDir + "/" + file, md5Text, version))
        versionKnown = true;
    // A file whose bytes are not known is a record of its own.
    const uint32_t index = md5Text.empty() ? newEntry(file, "") : recordByMd5(md5Text);
    byFile[file] = index;
    RecordRow& row = entries[index].row;
    if (betterName(file, row.file))
        row.file = file;
    if (versionKnown) {
        row.version = version;
        row.versionKnown = true;
    }
    return index;
}

uint32_t FleetReport::recordByMd5(const std::string& md5Text)
{
    const auto found = byMd5.find(md5Text);
    return found != byMd5.end() ? found->second : newEntry("", md5Text);
}

void FleetReport::countAfter(const std::string& md5Text, long long since)
{
    windows[md5Text] = since;
    const auto found = byMd5.find(md5Text);
    if (found != byMd5.end())
        entries[found->second].countAfter = since;
}

bool FleetReport::outsideWindow(uint32_t record, long long time, bool timeKnown) const
{
    const long long after = entries[record].countAfter;
    return after >= 0 && (!timeKnown || time < after);
}

void FleetReport::seen(uint32_t record, long long time, bool timeKnown)
{
    Entry& entry = entries[record];
    // A firstTime of 0 stands for no time yet. Logs need not come in time order: 500 and then 300
    // leaves 300.
    if (timeKnown && (entry.firstTime == 0 || time < entry.firstTime))
        entry.firstTime = time;
}

bool FleetReport::readLine(std::string_view line, long long& kindCount)
{
    lineNumber++;
    kindCount++;
    if (parsed.parse(line))
        return true;
    lines.unreadable++;
    return false;
}

long long FleetReport::lineTime(bool& known) const
{
    long long time = 0;
    const std::string* text = parsed.text("time");
    known = text && parseIsoTime(*text, time);
    return time;
}

void FleetReport::accessLine(std::string_view line)
{
    if (!readLine(line, lines.access))
        return;
    const std::string* kind = parsed.text("kind");
    if (kind && *kind == "report") {
        reportLine();
        return;
    }
    const std::string* id = parsed.text("id");
    const std::string* uri = parsed.text("record");
    long long status = 0, bytes = 0;
    const std::string file = uri ? servedFile(*uri) : "";
    if (!id || !isBoardIdentity(*id) || file.empty() || !parsed.integer("status", status) ||
        status != 200) {
        lines.notFetches++;
        return;
    }
    const uint32_t record = recordByFile(file);
    const uint32_t boardIndex = board(*id);
    bool timeKnown;
    const long long time = lineTime(timeKnown);
    seen(record, time, timeKnown);
    RecordRow& row = entries[record].row;
    row.requests++;
    if (parsed.integer("bytes", bytes) && bytes > 0)
        row.bytes += bytes;
    if (outsideWindow(record, time, timeKnown))
        return;
    Pair& pair = pairs[uint64_t(record) << 32 | boardIndex];
    pair.flags |= FETCHED;
    pair.fetchTime = earliest(pair.fetchTime, pairTime(time, timeKnown));
}

// A report as nginx logged it (vmc_fleet_report): kept whatever its time, and
// only at the end weighed against the board's fetches, which may come in a
// later log.
void FleetReport::reportLine()
{
    lines.reports++;
    const std::string* id = parsed.text("id");
    const std::string* md5Text = parsed.text("md5");
    const std::string* outcomeText = parsed.text("outcome");
    UpdateOutcome outcome;
    bool timeKnown;
    const long long time = lineTime(timeKnown);
    if (!id || !isBoardIdentity(*id) || !md5Text || !isMd5Text(*md5Text) || !outcomeText ||
        !outcomeNamed(*outcomeText, outcome) || !timeKnown) {
        lines.badReports++;
        return;
    }
    const uint32_t record = recordByMd5(*md5Text);
    const uint32_t boardIndex = board(*id);
    Entry& entry = entries[record];
    const std::string* version = parsed.text("ver");
    if (version && !version->empty() && !entry.reportedVersionKnown) {
        entry.reportedVersion = percentDecoded(*version).substr(0, VERSION_TEXT);
        entry.reportedVersionKnown = true;
    }
    if (outsideWindow(record, time, true))
        return;
    Pair& pair = pairs[uint64_t(record) << 32 | boardIndex];
    const uint32_t at = pairTime(time, true);
    if (!(pair.flags & REPORTED) || at >= pair.reportTime) {
        pair.reportTime = at;
        pair.reportOutcome = uint8_t(outcome);
    }
    pair.flags |= REPORTED;
    if (outcome == UpdateOutcome::Success) {
        pair.reportFirstSuccess = earliest(pair.reportFirstSuccess, at);
        pair.reportLastSuccess = std::max(pair.reportLastSuccess, at);
    }
}

void FleetReport::auditLine(std::string_view line)
{
    if (!readLine(line, lines.audit))
        return;
    const std::string* identity = parsed.text("identity");
    const std::string* recordMd5 = parsed.text("record_md5");
    if (!identity || !isBoardIdentity(*identity) || !recordMd5 || !isMd5Text(*recordMd5)) {
        lines.auditWithoutRecord++;
        return;
    }
    const uint32_t record = recordByMd5(*recordMd5);
    const uint32_t boardIndex = board(*identity);
    RecordRow& row = entries[record].row;
    const std::string* version = parsed.text("version");
    if (version && !row.versionKnown) {
        row.version = version->substr(0, VERSION_TEXT);
        row.versionKnown = true;
    }
    bool timeKnown;
    const long long time = lineTime(timeKnown);
    seen(record, time, timeKnown);
    row.runs++;
    if (outsideWindow(record, time, timeKnown))
        return;
    const std::string* outcomeText = parsed.text("outcome");
    const uint8_t outcome = outcomeIndex(outcomeText ? *outcomeText : "");
    Pair& pair = pairs[uint64_t(record) << 32 | boardIndex];
    const uint32_t at = pairTime(time, timeKnown);
    // The latest run decides; lines without a time count as written in the
    // order read.
    if (!(pair.flags & AUDITED) || !timeKnown || at >= pair.auditTime) {
        pair.auditOutcome = outcome;
        if (timeKnown)
            pair.auditTime = at;
    }
    pair.flags |= AUDITED;
    if (outcome == SUCCESS && timeKnown) {
        pair.auditFirstSuccess = earliest(pair.auditFirstSuccess, at);
        pair.auditLastSuccess = std::max(pair.auditLastSuccess, at);
    }
}

bool FleetReport::readLog(const std::string& path, bool access, std::string& error)
{
    return readLogLines(
        path,
        [this, access](std::string_view line) {
            if (access)
                accessLine(line);
            else
                auditLine(line);
        },
        [this, access] {
            lineNumber++;
            (access ? lines.access : lines.audit)++;
            lines.unreadable++;
        },
        error);
}

FleetReport::Decided FleetReport::decide(const Pair& pair)
{
    Decided decided;
    decided.fetched = pair.flags & FETCHED;
    const bool audited = pair.flags & AUDITED;
    // A report counts from a board that had fetched the record by then.
    const bool reported =
        (pair.flags & REPORTED) && pair.fetchTime != 0 && pair.reportTime >= pair.fetchTime;
    decided.reportsIgnored = (pair.flags & REPORTED) && !reported;
    decided.told = audited || reported;
    // The latest outcome decides; at the same second the bench's own log.
    if (audited && (!reported || pair.auditTime >= pair.reportTime)) {
        decided.outcome = pair.auditOutcome;
        decided.time = pair.auditTime;
    } else if (reported) {
        decided.outcome = pair.reportOutcome;
        decided.time = pair.reportTime;
    }
    decided.firstSuccess = pair.auditFirstSuccess;
    decided.lastSuccess = pair.auditLastSuccess;
    if (reported) {
        // Only the successes after the first fetch: a report's earliest
        // success before it was no update from this record.
        const uint32_t first = pair.reportFirstSuccess >= pair.fetchTime ? pair.reportFirstSuccess
                                                                         : pair.reportLastSuccess;
        if (pair.reportLastSuccess >= pair.fetchTime) {
            decided.firstSuccess = earliest(decided.firstSuccess, first);
            decided.lastSuccess = std::max(decided.lastSuccess, pair.reportLastSuccess);
        }
    }
    return decided;
}

std::vector<RecordRow> FleetReport::rows() const
{
    std::vector<RecordRow> out;
    out.reserve(entries.size());
    for (const Entry& entry : entries) {
        out.push_back(entry.row);
        if (!out.back().versionKnown && entry.reportedVersionKnown) {
            out.back().version = entry.reportedVersion;
            out.back().versionKnown = true;
        }
    }
    pairs.forEach([&out](uint64_t key, const Pair& pair) {
        RecordRow& row = out[key >> 32];
        const Decided decided = decide(pair);
        row.fetched += decided.fetched;
        row.silent += decided.fetched && !decided.told;
        row.notCounted += decided.reportsIgnored;
        if (!decided.told)
            return;
        if (decided.outcome == SUCCESS)
            row.updated++;
        else
            row.failed[outcomeIndexName(decided.outcome)]++;
    });
    // Oldest first: by the first time a log names the record.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return entries[a].firstTime < entries[b].firstTime;
    });
    std::vector<RecordRow> sorted;
    sorted.reserve(out.size());
    for (size_t i : order)
        sorted.push_back(std::move(out[i]));
    return sorted;
}

std::vector<RolloutCounts>
FleetReport::rolloutCounts(const std::vector<RolloutQuery>& rollouts,
                           const std::vector<std::string>& prefixes) const
{
    std::vector<RolloutCounts> counts(rollouts.size());
    // Each board's prefix: the longest that its identity starts with.
    std::vector<int> boardPrefix(boardCount, -1);
    boards.forEach([&](const BoardKey& key, uint32_t number) {
        const std::string identity = bytesToHex(key.data(), key.size(), HexCase::Upper);
        int best = -1;
        for (size_t i = 0; i < prefixes.size(); i++)
            if (identity.compare(0, prefixes[i].size(), prefixes[i]) == 0 &&
                (best < 0 || prefixes[i].size() > prefixes[size_t(best)].size()))
                best = int(i);
        boardPrefix[number - 1] = best;
    });
    // The rollouts each record's pairs count for.
    std::vector<std::vector<size_t>> byRecord(entries.size());
    for (size_t i = 0; i < rollouts.size(); i++) {
        const auto found = byMd5.find(rollouts[i].md5);
        if (found != byMd5.end())
            byRecord[found->second].push_back(i);
    }
    pairs.forEach([&](uint64_t key, const Pair& pair) {
        const std::vector<size_t>& mine = byRecord[key >> 32];
        if (mine.empty())
            return;
        const int prefix = boardPrefix[uint32_t(key)];
        const Decided decided = decide(pair);
        for (size_t i : mine) {
            if (prefix < 0 || prefixes[size_t(prefix)] != rollouts[i].prefix)
                continue;
            const RolloutQuery& query = rollouts[i];
            RolloutCounts& c = counts[i];
            c.fetched += decided.fetched;
            if (!decided.told) {
                if (decided.fetched) {
                    c.silent++;
                    c.silentPast += query.silentAfter > 0 && pair.fetchTime != 0 &&
                                    query.now - pair.fetchTime >= query.silentAfter;
                }
                continue;
            }
            if (decided.outcome != SUCCESS) {
                c.failed++;
            } else {
                c.updated++;
                // A board counts toward the step its first success fell in;
                // a success without a time cannot show it came at this step.
                c.updatedAtStep +=
                    decided.firstSuccess != 0 && decided.firstSuccess > query.stepSince;
            }
        }
    });
    return counts;
}
