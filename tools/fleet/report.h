// The fleet report: nginx's access logs (the vmc_fleet log_format: time, id,
// record, status, bytes; and the vmc_fleet_report lines of the reports
// boards sent) joined with vmc-update's audit logs, by record and board.
// Logs are read a line at a time, in any order, and decided at the end:
// memory grows with the boards and records seen, not with the lines. A record
// is its MD5 sum: the fetches of every file with the same bytes (fleet/MD5.txt,
// a board's ID.txt, default.txt) are fetches of one record, and the reports
// and audit lines that name the sum land on it. Every text from a log is
// outside input: it is checked before it names a file, and made safe before
// it is shown; an identity is hashed with a seed the logs cannot know. A
// report is a hint anyone could send: it counts only from a board that
// fetched the record at or before the report.
#pragma once
#include <array>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flat_map.h"
#include "json_line.h"
#include "rollout.h" // RolloutCounts

struct RecordRow {
    std::string file;    // as served under the records root (fleet/MD5.txt before any other file
                         // with its bytes); empty when only an audit log or a report names it
    std::string md5;     // empty when not known
    std::string version; // raw bytes; versionKnown false when nothing said it
    bool versionKnown = false;
    long long fetched = 0; // boards the server sent it to
    long long updated = 0; // boards whose latest run with it ended in success
    std::map<std::string, long long>
        failed;               // boards whose latest run with it failed, by that outcome
    long long silent = 0;     // boards that fetched it and never told of a run with it
    long long notCounted = 0; // boards whose reports came without a fetch before them
    long long runs = 0;       // audit lines naming it
    long long requests = 0;   // answers the server sent with it
    long long bytes = 0;      // body bytes of those answers
};

struct LineCounts {
    long long access = 0, audit = 0;
    long long notFetches = 0; // access lines that are not a record sent, nor a report
    long long reports = 0;    // report lines (in access logs)
    long long badReports = 0; // report lines without an identity, a sum, an outcome or a time
    long long auditWithoutRecord = 0; // audit lines of runs that read no record
    long long unreadable = 0;         // lines that are not one JSON object, or too long
};

class FleetReport {
public:
    // recordsDir: the site's records root, to learn the sum and version of a
    // file the server sent (default.txt, ID.txt, fleet/MD5.txt); empty: only
    // fleet/MD5.txt names its sum.
    explicit FleetReport(std::string recordsDir = "") : recordsDir(std::move(recordsDir)) {}

    void accessLine(std::string_view line);
    void auditLine(std::string_view line);
    // A whole log ("-": standard input) through readLogLines (log_input.h:
    // which logs it takes, and its bounds); a line longer than 64 KiB counts
    // as unreadable.
    bool readLog(const std::string& path, bool access, std::string& error);

    // For a rollout: the lines about the record with this MD5 sum count
    // only when made at or after since, the second it was published (those
    // without a time never), so that a record published again counts
    // nothing of its rollout before.
    // Given before the logs are read.
    void countAfter(const std::string& md5, long long since);

    // One row a record, oldest first.
    std::vector<RecordRow> rows() const;
    // For each rollout, how the boards of its prefix fared with its record:
    // a board belongs to the longest of prefixes its identity starts with
    // (the published ones; "" is every board).
    // A board counts toward the step by its first success with the record,
    // made strictly after the step began: the boards of an earlier step, or
    // of the second it ended in, count toward it alone. A board that fetched
    // the record and told nothing of a run with it for silentAfter seconds
    // (0: never) by now counts as silent past it.
    struct RolloutQuery {
        std::string prefix, md5;
        long long stepSince = 0;
        long long silentAfter = 0, now = 0;
        long long rolloutSince = 0; // given to countAfter
    };
    std::vector<RolloutCounts> rolloutCounts(const std::vector<RolloutQuery>& rollouts,
                                             const std::vector<std::string>& prefixes) const;
    const LineCounts& counts() const { return lines; }
    void writeTable(std::ostream& out) const;
    std::string json() const;
    // Boards on each version over time, from the successful runs (audit
    // logs and counted reports): a self-contained SVG picture, with the
    // site's publishes, widenings, halts and withdraws of the records the
    // logs name marked on its time axis.
    std::string chart(const std::vector<FleetEvent>& marks = {}) const;

private:
    // What one board did with one record, kept small: times are seconds
    // since 1970 (0: none known), the outcomes indexes of outcomeIndex.
    struct Pair {
        uint32_t fetchTime = 0;  // the earliest fetch
        uint32_t auditTime = 0;  // the latest audit line
        uint32_t reportTime = 0; // the latest report
        uint32_t auditFirstSuccess = 0, auditLastSuccess = 0;
        uint32_t reportFirstSuccess = 0, reportLastSuccess = 0;
        uint8_t auditOutcome = 0, reportOutcome = 0;
        uint8_t flags = 0; // FETCHED, AUDITED, REPORTED
    };
    // A pair's runs as decided at the end.
    struct Decided {
        bool fetched = false, told = false, reportsIgnored = false;
        uint8_t outcome = 0;
        uint32_t time = 0;                          // of that outcome
        uint32_t firstSuccess = 0, lastSuccess = 0; // 0: none with a time
    };
    static Decided decide(const Pair& pair);
    struct Entry {
        RecordRow row;
        long long firstTime = 0;
        long long firstLine = 0;
        std::string reportedVersion; // a report's ver, for a record nothing else names
        bool reportedVersionKnown = false;
        long long countAfter = -1; // with a rollout's window: lines before it are left out
    };
    using BoardKey = std::array<unsigned char, 59>; // the identity's bytes
    struct BoardHash {
        uint64_t operator()(const BoardKey& key, const HashSeed& seed) const
        {
            return sipHash(seed, key.data(), key.size());
        }
    };
    // A record's MD5 sum comes from reports anyone can send: its table's
    // hash is keyed too, so that sums chosen to share a bucket cannot make
    // each lookup walk them all.
    struct TextHash {
        TextHash() : seed(hashSeed()) {}
        size_t operator()(const std::string& text) const
        {
            return size_t(
                sipHash(seed, reinterpret_cast<const unsigned char*>(text.data()), text.size()));
        }
        HashSeed seed;
    };
    // Record and board numbers are this program's own, never chosen by a log.
    struct PairHash {
        uint64_t operator()(uint64_t key, const HashSeed& seed) const
        {
            return mixBits(key ^ seed.k0);
        }
    };

    // Counts the line and parses it into parsed; false when it is unreadable.
    bool readLine(std::string_view line, long long& kindCount);
    // The parsed line's time; known false when it has none that reads.
    long long lineTime(bool& known) const;
    uint32_t board(std::string_view identity);
    uint32_t recordByFile(const std::string& file);
    uint32_t recordByMd5(const std::string& md5);
    uint32_t newEntry(const std::string& file, const std::string& md5);
    void seen(uint32_t record, long long time, bool timeKnown);
    // Whether a line about the record falls outside its rollout's window.
    bool outsideWindow(uint32_t record, long long time, bool timeKnown) const;
    void reportLine();

    std::string recordsDir;
    JsonLine parsed;
    LineCounts lines;
    long long lineNumber = 0;
    FlatMap<BoardKey, uint32_t, BoardHash> boards; // board number + 1
    uint32_t boardCount = 0;
    std::vector<Entry> entries;
    std::unordered_map<std::string, uint32_t, TextHash> byFile, byMd5;
    std::unordered_map<std::string, long long, TextHash> windows; // countAfter, by MD5 sum
    FlatMap<uint64_t, Pair, PairHash> pairs;                      // by record << 32 | board
};
