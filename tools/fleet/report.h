// The fleet report: nginx's access logs (the vmc_fleet log_format: time, id,
// record, status, bytes) joined with vmc-update's audit logs, by record and
// board. Logs are read a line at a time: memory grows with the boards and
// records seen, not with the lines. Every text from a log is outside input:
// it is checked before it names a file, and made safe before it is shown.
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

struct RecordRow {
    std::string file;    // as served under the records root; empty when only an audit log names it
    std::string md5;     // empty when not known
    std::string version; // raw bytes; versionKnown false when nothing said it
    bool versionKnown = false;
    long long fetched = 0; // boards the server sent it to
    long long updated = 0; // boards updated from it with success
    std::map<std::string, long long>
        failed;             // boards whose runs with it all failed, by last outcome
    long long silent = 0;   // boards that fetched it and never reported a run with it
    long long runs = 0;     // audit lines naming it
    long long requests = 0; // answers the server sent with it
    long long bytes = 0;    // body bytes of those answers
};

struct LineCounts {
    long long access = 0, audit = 0;
    long long notFetches = 0;         // access lines that are not a record sent to a board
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
    // A whole log ("-": standard input), in bounded pieces; a line longer
    // than 64 KiB counts as unreadable.
    bool readLog(const std::string& path, bool access, std::string& error);

    // One row a record, in the order first seen.
    std::vector<RecordRow> rows() const;
    const LineCounts& counts() const { return lines; }
    void writeTable(std::ostream& out) const;
    std::string json() const;
    // Boards on each version over time, from the successful runs: a
    // self-contained SVG picture.
    std::string chart() const;

private:
    struct Pair {
        bool fetched = false, reported = false, success = false;
        uint8_t lastOutcome = 0;
        long long lastTime = 0;
    };
    struct Entry {
        RecordRow row;
        long long firstTime = 0;
        long long firstLine = 0;
    };
    struct Success {
        long long time;
        long long line;
        uint32_t board;
        uint32_t version;
    };
    using BoardKey = std::array<unsigned char, 59>; // the identity's bytes
    struct BoardHash {
        size_t operator()(const BoardKey& key) const;
    };
    struct PairHash {
        size_t operator()(uint64_t key) const { return size_t(mixBits(key)); }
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
    uint32_t versionIndex(const std::string& version);

    std::string recordsDir;
    JsonLine parsed;
    LineCounts lines;
    long long lineNumber = 0;
    FlatMap<BoardKey, uint32_t, BoardHash> boards; // board number + 1
    uint32_t boardCount = 0;
    std::vector<Entry> entries;
    std::unordered_map<std::string, uint32_t> byFile, byMd5;
    FlatMap<uint64_t, Pair, PairHash> pairs; // by record << 32 | board
    std::vector<std::string> outcomes;
    std::vector<std::string> versions;
    std::unordered_map<std::string, uint32_t> versionIndexes;
    std::vector<Success> successes;
};
