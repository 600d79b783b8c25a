// The fleet report over generated logs with known counts: fetches joined to
// runs by record and board, the latest run deciding a board that never
// succeeded, lines that are not fetches or cannot be read counted apart, and
// hostile log text kept out of the terminal and the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "record/md5.h"
#include "report.h"
#include "seams.h"
#include "text.h"

namespace {

const std::string MD5_A = std::string(31, 'a') + "1";
const std::string MD5_B = std::string(31, 'b') + "2";
const std::string FILE_A = "fleet/" + MD5_A + ".txt";

std::string identity(int n)
{
    char tail[8];
    snprintf(tail, sizeof tail, "%06X", n);
    return "0512AB" + std::string(106, '0') + tail;
}

std::string fetch(const std::string& id, const std::string& file, int status = 200,
                  const std::string& time = "2026-12-14T08:00:00+00:00")
{
    return R"({"time":")" + time + R"(","id":")" + id + R"(","record":"/)" + file +
           R"(","status":)" + std::to_string(status) + R"(,"bytes":300})";
}

std::string run(const std::string& id, const std::string& md5, const std::string& outcome,
                const std::string& time, const std::string& version = "1.0")
{
    return R"({"schema":1,"time":")" + time + R"(","host":"bench-1","port":"/dev/ttyUSB0",)" +
           R"("identity":")" + id + R"(","version":")" + version + R"(","record_md5":")" + md5 +
           R"(","outcome":")" + outcome + R"(","exit_code":0})";
}

const RecordRow& rowOf(const std::vector<RecordRow>& rows, const std::string& md5)
{
    for (const RecordRow& row : rows)
        if (row.md5 == md5)
            return row;
    static RecordRow none;
    ADD_FAILURE() << "no row for " << md5;
    return none;
}

} // namespace

TEST(FleetReport, JoinsFetchesAndRunsWithKnownCounts)
{
    FleetReport report;
    // 100 boards fetch A: 60 succeed at once; 10 fail, then 5 of them
    // succeed later and 5 stay failed; 5 are stopped and retried no more;
    // 25 never report. Every fetch is logged twice (a retried download).
    for (int n = 0; n < 100; n++) {
        report.accessLine(fetch(identity(n), FILE_A));
        report.accessLine(fetch(identity(n), FILE_A));
    }
    for (int n = 0; n < 60; n++)
        report.auditLine(run(identity(n), MD5_A, "success", "2026-12-14T08:10:00Z"));
    for (int n = 60; n < 70; n++) {
        report.auditLine(run(identity(n), MD5_A, "not_acknowledged", "2026-12-14T08:10:00Z"));
        // Written out of order: a later success in an earlier line for 65..69.
        report.auditLine(run(identity(n), MD5_A, n < 65 ? "success" : "verify_failed",
                             n < 65 ? "2026-12-14T08:20:00Z" : "2026-12-14T08:05:00Z"));
    }
    for (int n = 70; n < 75; n++)
        report.auditLine(run(identity(n), MD5_A, "stopped", "2026-12-14T08:10:00Z"));
    // B reached two boards from elsewhere: runs, no fetch in this log.
    report.auditLine(run(identity(200), MD5_B, "success", "2026-12-14T09:00:00Z", "2.0"));
    report.auditLine(run(identity(201), MD5_B, "bad_signature", "2026-12-14T09:00:00Z", "2.0"));

    // Not fetches: refused ids, other paths, other statuses.
    report.accessLine(fetch("05AB", "update.php", 400));
    report.accessLine(fetch(identity(1), "../etc/passwd.txt"));
    report.accessLine(fetch(identity(1), FILE_A, 404));
    report.accessLine(fetch("0512ab" + identity(1).substr(6), FILE_A));
    // Runs that read no record, and lines that are no JSON object.
    report.auditLine(R"({"identity":null,"record_md5":null,"outcome":"no_board"})");
    report.auditLine("{\"identity\":\"05");
    report.accessLine("garbage");

    const std::vector<RecordRow> rows = report.rows();
    ASSERT_EQ(rows.size(), 2u);
    const RecordRow& a = rowOf(rows, MD5_A);
    EXPECT_EQ(a.file, FILE_A);
    EXPECT_EQ(a.version, "1.0");
    EXPECT_EQ(a.fetched, 100);
    EXPECT_EQ(a.updated, 65);
    EXPECT_EQ(a.failed, (std::map<std::string, long long>{{"not_acknowledged", 5}, {"stopped", 5}}))
        << "the latest run of a board that never succeeded, whatever the order of the lines";
    EXPECT_EQ(a.silent, 25);
    EXPECT_EQ(a.requests, 200);
    EXPECT_EQ(a.bytes, 200 * 300);
    EXPECT_EQ(a.runs, 60 + 20 + 5);
    const RecordRow& b = rowOf(rows, MD5_B);
    EXPECT_EQ(b.file, "");
    EXPECT_EQ(b.fetched, 0);
    EXPECT_EQ(b.updated, 1);
    EXPECT_EQ(b.failed.at("bad_signature"), 1);
    EXPECT_EQ(b.silent, 0);

    const LineCounts& lines = report.counts();
    EXPECT_EQ(lines.access, 200 + 4 + 1);
    EXPECT_EQ(lines.notFetches, 4);
    EXPECT_EQ(lines.audit, 60 + 20 + 5 + 2 + 2);
    EXPECT_EQ(lines.auditWithoutRecord, 1);
    EXPECT_EQ(lines.unreadable, 2);

    // The picture's legend: boards on each version at the end.
    const std::string svg = report.chart();
    EXPECT_NE(svg.find(">1.0: 65<"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">2.0: 1<"), std::string::npos);
}

// The records tree tells the sum and version of default.txt, so its runs join.
TEST(FleetReport, ReadsTheRecordsTreeForFilesNotNamedBySum)
{
    const std::filesystem::path tree =
        std::filesystem::temp_directory_path() / ("vmc-fleet-report-" + std::to_string(getpid()));
    std::filesystem::create_directories(tree);
    const std::string body = "TYPE:NONE\r\nDESC:none\r\nVER:-\r\nSUM:x\r\nSIZE:2\r\nFILE:00";
    std::ofstream(tree / "default.txt", std::ios::binary) << body;
    FleetReport report(tree.string());
    report.accessLine(fetch(identity(1), "default.txt"));
    report.auditLine(run(identity(1), md5(body), "not_firmware", "2026-12-14T08:10:00Z", "-"));
    std::filesystem::remove_all(tree);

    const std::vector<RecordRow> rows = report.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file, "default.txt");
    EXPECT_EQ(rows[0].fetched, 1);
    EXPECT_EQ(rows[0].failed.at("not_firmware"), 1);
    EXPECT_EQ(rows[0].silent, 0);
}

TEST(FleetReport, HostileTextReachesNeitherTerminalNorPicture)
{
    FleetReport report;
    const std::string version = "\x1b]0;x\x07<script>a</script>&"; // within VER's 29 bytes
    std::string escaped; // as the audit log writes bytes outside printable ASCII
    for (char c : version)
        escaped += (c < 0x20 ? "\\u00" + std::string(c == 0x1b ? "1b" : "07") : std::string(1, c));
    report.accessLine(fetch(identity(1), FILE_A));
    report.auditLine(run(identity(1), MD5_A, "success", "2026-12-14T08:10:00Z", escaped));
    report.auditLine(run(identity(2), MD5_A, "\\u001b[2J<b>", "2026-12-14T08:10:00Z", escaped));
    report.accessLine(fetch("<svg onload=alert(1)>", FILE_A));

    std::ostringstream table;
    report.writeTable(table);
    for (const std::string& text : {table.str(), report.json()}) {
        for (char c : text)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c) << " in " << text;
    }
    EXPECT_NE(table.str().find("other 1"), std::string::npos) << "an unknown outcome is other";

    const std::string svg = report.chart();
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("<svg onload"), std::string::npos);
    EXPECT_NE(svg.find("?]0;x?&lt;script&gt;a&lt;/script&gt;&amp;: 1"), std::string::npos) << svg;
}

// A log read from a file: a line too long to take is counted and skipped,
// the lines after it are read, and so is a last line without its line end.
TEST(FleetReport, ReadsALogInBoundedLines)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vmc-fleet-log-" + std::to_string(getpid())))
            .string();
    {
        std::ofstream log(path, std::ios::binary);
        log << fetch(identity(1), FILE_A) << "\n"
            << "{\"id\":\"" << std::string(3 << 20, 'A') << "\"}\n"
            << fetch(identity(2), FILE_A) << "\r\n"
            << "\n"
            << fetch(identity(3), FILE_A);
    }
    FleetReport report;
    std::string error;
    ASSERT_TRUE(report.readLog(path, true, error)) << error;
    std::remove(path.c_str());
    EXPECT_EQ(report.counts().unreadable, 1);
    ASSERT_EQ(report.rows().size(), 1u);
    EXPECT_EQ(report.rows()[0].fetched, 3);
    EXPECT_FALSE(report.readLog(path, true, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

namespace {

std::string report(const std::string& id, const std::string& md5, const std::string& outcome,
                   const std::string& time, const std::string& ver = "")
{
    return R"({"time":")" + time + R"(","kind":"report","id":")" + id + R"(","md5":")" + md5 +
           R"(","outcome":")" + outcome + R"(","stage":"done","ver":")" + ver +
           R"(","seconds":"12.345"})";
}

const std::string AT_8 = "2026-12-14T08:00:00+00:00";
const std::string AT_9 = "2026-12-14T09:00:00+00:00";
const std::string AT_10 = "2026-12-14T10:00:00+00:00";

} // namespace

// Reports count with the audit logs, each board once by its latest outcome,
// and only from a board that had fetched the record by then, whatever the
// order in which the lines are read.
TEST(FleetReport, CountsReportsFromBoardsThatFetched)
{
    const std::vector<std::string> access = {
        // 0: fetched, then reported success.
        fetch(identity(0), FILE_A, 200, AT_8),
        report(identity(0), MD5_A, "success", AT_9),
        // 1: reported success twice and failure once: counted once, by the latest.
        fetch(identity(1), FILE_A, 200, AT_8),
        report(identity(1), MD5_A, "success", AT_9),
        report(identity(1), MD5_A, "verify_failed", AT_10),
        report(identity(1), MD5_A, "success", AT_9),
        // 2: reported before it fetched: counts for nothing.
        report(identity(2), MD5_A, "success", AT_8),
        fetch(identity(2), FILE_A, 200, AT_9),
        // 3: never fetched at all.
        report(identity(3), MD5_A, "success", AT_9),
        // 4: a bench's audit log says failure at 9, its report success at 10.
        fetch(identity(4), FILE_A, 200, AT_8),
        report(identity(4), MD5_A, "success", AT_10),
        // 5: its report says failure at 9, the audit log success at 10.
        fetch(identity(5), FILE_A, 200, AT_8),
        report(identity(5), MD5_A, "not_acknowledged", AT_9),
        // Malformed: no outcome of vmc-update's, an id that is no identity, no time.
        report(identity(6), MD5_A, "fine", AT_9),
        report("0512", MD5_A, "success", AT_9),
        R"({"kind":"report","id":")" + identity(7) + R"(","md5":")" + MD5_A +
            R"(","outcome":"success"})",
        // B reached one board in the field only: its version comes from the report.
        fetch(identity(8), "fleet/" + MD5_B + ".txt", 200, AT_8),
        report(identity(8), MD5_B, "success", AT_9, "2.0%2Bx%zz%4"),
    };
    const std::vector<std::string> audit = {
        run(identity(4), MD5_A, "not_acknowledged", "2026-12-14T09:00:00Z"),
        run(identity(5), MD5_A, "success", "2026-12-14T10:00:00Z"),
    };
    for (bool reversed : {false, true}) {
        FleetReport fleet;
        std::vector<std::string> lines = access;
        if (reversed)
            std::reverse(lines.begin(), lines.end());
        for (const std::string& line : lines)
            fleet.accessLine(line);
        for (const std::string& line : audit)
            fleet.auditLine(line);
        const std::vector<RecordRow> rows = fleet.rows();
        ASSERT_EQ(rows.size(), 2u);
        const RecordRow& a = rowOf(rows, MD5_A);
        EXPECT_EQ(a.fetched, 5) << reversed;
        EXPECT_EQ(a.updated, 3) << "boards 0, 4 and 5";
        EXPECT_EQ(a.failed, (std::map<std::string, long long>{{"verify_failed", 1}}));
        EXPECT_EQ(a.silent, 1) << "board 2: its report came before its fetch";
        EXPECT_EQ(a.notCounted, 2) << "boards 2 and 3";
        const RecordRow& b = rowOf(rows, MD5_B);
        EXPECT_EQ(b.updated, 1);
        EXPECT_EQ(b.version, "2.0+x%zz%4") << "a report's ver, percent-decoded";
        EXPECT_EQ(fleet.counts().reports, 12);
        EXPECT_EQ(fleet.counts().badReports, 3);
        EXPECT_EQ(fleet.counts().notFetches, 0);

        // The same, for a rollout of A to model 0512AB: boards of the longer
        // published prefix 0512AB00...01 are that prefix's.
        const std::string longer = identity(1);
        const std::vector<RolloutCounts> counts =
            fleet.rolloutCounts({{"0512AB", MD5_A, 0},
                                 {"0512AB", MD5_A, 1797238801 /* 09:00:01 */},
                                 {"0513", MD5_A, 0}},
                                {"0512AB", "0513", longer});
        ASSERT_EQ(counts.size(), 3u);
        EXPECT_EQ(counts[0].fetched, 4) << "board 1 is under the longer prefix";
        EXPECT_EQ(counts[0].updated, 3);
        EXPECT_EQ(counts[0].failed, 0);
        EXPECT_EQ(counts[0].updatedAtStep, 3);
        EXPECT_EQ(counts[1].updatedAtStep, 2) << "board 0 updated at 09:00, before the step";
        EXPECT_EQ(counts[2].fetched, 0);
    }
}

// However many versions the logs hold, the picture draws a bounded number
// of bands: the versions with the most boards, and the rest as "other".
TEST(FleetReport, ThePictureKeepsTheLargestVersionsAsBands)
{
    FleetReport fleet;
    // Version n on n + 1 boards, for 30 versions.
    int board = 0;
    for (int n = 0; n < 30; n++) {
        char md5Text[33];
        snprintf(md5Text, sizeof md5Text, "%032x", n + 1);
        for (int k = 0; k <= n; k++, board++) {
            fleet.accessLine(
                fetch(identity(board), "fleet/" + std::string(md5Text) + ".txt", 200, AT_8));
            fleet.accessLine(
                report(identity(board), md5Text, "success", AT_9, "v" + std::to_string(n)));
        }
    }
    const std::string svg = fleet.chart();
    size_t polygons = 0;
    for (size_t at = 0; (at = svg.find("<polygon", at)) != std::string::npos; at++)
        polygons++;
    EXPECT_EQ(polygons, 10u) << "nine versions and other";
    EXPECT_NE(svg.find(">v29: 30<"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">v21: 22<"), std::string::npos);
    EXPECT_EQ(svg.find(">v20: "), std::string::npos);
    // 1 + 2 + ... + 21 boards on the 21 smaller versions.
    EXPECT_NE(svg.find(">other (21 versions): 231<"), std::string::npos);
}

// A lab board's own ID.txt with the rollout record's bytes is that record:
// its fetch, the field boards' fetches of fleet/MD5.txt and every report of
// the sum count together, whatever the order of the lines.
TEST(FleetReport, ARecordIsItsMd5WhateverFileServesIt)
{
    const std::filesystem::path tree =
        std::filesystem::temp_directory_path() / ("vmc-fleet-same-" + std::to_string(getpid()));
    std::filesystem::create_directories(tree / "fleet");
    const std::string body = "TYPE:NONE\r\nDESC:lab\r\nVER:3.0\r\nSUM:x\r\nSIZE:2\r\nFILE:00";
    const std::string sum = md5(body);
    const std::string lab = identity(0xAB);
    std::ofstream(tree / "fleet" / (sum + ".txt"), std::ios::binary) << body;
    std::ofstream(tree / (lab + ".txt"), std::ios::binary) << body;
    std::vector<std::string> lines;
    for (int n = 0; n < 3; n++)
        lines.push_back(fetch(identity(n), "fleet/" + sum + ".txt", 200, AT_8));
    lines.push_back(fetch(lab, lab + ".txt", 200, AT_8));
    for (int n = 0; n < 3; n++)
        lines.push_back(report(identity(n), sum, "verify_failed", AT_9));
    for (bool reversed : {false, true}) {
        FleetReport fleet(tree.string());
        if (reversed)
            std::reverse(lines.begin(), lines.end());
        for (const std::string& line : lines)
            fleet.accessLine(line);
        const std::vector<RecordRow> rows = fleet.rows();
        ASSERT_EQ(rows.size(), 1u) << reversed;
        EXPECT_EQ(rows[0].file, "fleet/" + sum + ".txt") << "named by its fleet/ file";
        EXPECT_EQ(rows[0].fetched, 4);
        EXPECT_EQ(rows[0].failed.at("verify_failed"), 3);
        const std::vector<RolloutCounts> counts =
            fleet.rolloutCounts({{"0512AB", sum, 0}}, {"0512AB"});
        EXPECT_EQ(counts[0].failed, 3) << reversed;
        EXPECT_EQ(counts[0].fetched, 4);
        EXPECT_EQ(counts[0].silent, 1) << "the lab board";
    }
    std::filesystem::remove_all(tree);
}

// A rollout counts only what came from the second of its publish on; a board
// counts toward the step of its first success, strictly after the step
// began; a silent board is silent past silent-after by its fetch's time.
TEST(FleetReport, ARolloutCountsFromItsPublishAndABoardForOneStep)
{
    const long long eight = 1797235200, nine = eight + 3600; // AT_8, AT_9
    FleetReport fleet;
    fleet.countAfter(MD5_A, eight); // published again at 08:00
    // 0: fetched and failed a second before the publish: the rollout before.
    fleet.accessLine(fetch(identity(0), FILE_A, 200, "2026-12-14T07:59:59+00:00"));
    fleet.accessLine(report(identity(0), MD5_A, "verify_failed", "2026-12-14T07:59:59+00:00"));
    // 1: fetched in the second of the publish, succeeded at 09:00 and again at 10:00.
    fleet.accessLine(fetch(identity(1), FILE_A, 200, AT_8));
    fleet.accessLine(report(identity(1), MD5_A, "success", AT_9));
    fleet.accessLine(report(identity(1), MD5_A, "success", AT_10));
    // 2: fetched after, succeeded first at 10:00.
    fleet.accessLine(fetch(identity(2), FILE_A, 200, AT_9));
    fleet.accessLine(report(identity(2), MD5_A, "success", AT_10));
    // 3: fetched at 09:00 and said nothing.
    fleet.accessLine(fetch(identity(3), FILE_A, 200, AT_9));
    const std::vector<RolloutCounts> counts =
        fleet.rolloutCounts({{"0512AB", MD5_A, eight, 3600, nine + 3600, eight},
                             {"0512AB", MD5_A, nine, 3600, nine + 3599, eight}},
                            {"0512AB"});
    EXPECT_EQ(counts[0].fetched, 3) << "board 0's lines are of the rollout before";
    EXPECT_EQ(counts[0].failed, 0);
    EXPECT_EQ(counts[0].updatedAtStep, 2);
    EXPECT_EQ(counts[1].updatedAtStep, 1) << "board 1 first succeeded in the second of the step";
    EXPECT_EQ(counts[0].silent, 1);
    EXPECT_EQ(counts[0].silentPast, 1) << "an hour after its fetch";
    EXPECT_EQ(counts[1].silentPast, 0) << "a second short of it";
}

// Keys that all collide under the first seed: the map draws another, and
// every key keeps its value.
TEST(FlatMap, DrawsANewSeedForKeysThatCollide)
{
    struct CollidingUnderTheKnownSeed {
        uint64_t operator()(uint64_t key, const HashSeed& seed) const
        {
            return seed.k0 == 42 ? 7 : mixBits(key ^ seed.k0);
        }
    };
    fleetSeams().hashSeedSet = true;
    fleetSeams().hashSeed = 42;
    const unsigned long long reseeds = hashStats().reseeds;
    FlatMap<uint64_t, int, CollidingUnderTheKnownSeed> map;
    fleetSeams().hashSeedSet = false;
    for (int n = 0; n < 5000; n++)
        map[uint64_t(n) * 1024] = n;
    EXPECT_GE(hashStats().reseeds, reseeds + 1);
    EXPECT_EQ(map.size(), 5000u);
    for (int n = 0; n < 5000; n++)
        ASSERT_EQ(map[uint64_t(n) * 1024], n);
    EXPECT_EQ(map.size(), 5000u);
}

// The picture's time axis: five labels that differ at any span, the y axis
// titled, and the site's publish, widening and halt of a record the logs
// name marked at their times (a record they do not name is left out).
TEST(FleetReport, ThePictureLabelsItsAxesAndMarksTheRollout)
{
    const long long eight = 1797235200; // AT_8
    for (long long span : {200LL, 7200LL, 3 * 86400LL, 40 * 86400LL}) {
        FleetReport fleet;
        for (int n = 0; n < 2; n++) {
            const long long at = eight + span * n;
            const std::string stamp = formatSecond(at).replace(10, 1, "T") + "+00:00";
            fleet.accessLine(fetch(identity(n), FILE_A, 200, stamp));
            fleet.accessLine(report(identity(n), MD5_A, "success", stamp));
        }
        std::vector<FleetEvent> marks = {{eight + 1, "publish", "0512AB", MD5_A, 10},
                                         {eight + span / 2, "widen", "0512AB", MD5_A, 50},
                                         {eight + span, "halt", "0512AB", MD5_A, 0},
                                         {eight, "publish", "0512AB", MD5_B, 10}};
        const std::string svg = fleet.chart(marks);
        std::set<std::string> labels;
        const std::string tick = "text-anchor=\"middle\" font-size=\"11\">";
        for (size_t at = svg.find(tick); at != std::string::npos; at = svg.find(tick, at + 1))
            labels.insert(svg.substr(at + tick.size(), svg.find('<', at) - at - tick.size()));
        EXPECT_EQ(labels.size(), 5u) << "span " << span << ":\n" << svg;
        EXPECT_NE(svg.find("rotate(-90)\" text-anchor=\"middle\" font-size=\"12\">boards<"),
                  std::string::npos);
        for (const char* mark : {">publish 0512AB 10%<", ">widen 0512AB 50%<", ">halt 0512AB<"})
            EXPECT_NE(svg.find(mark), std::string::npos) << mark;
        size_t lines = 0;
        for (size_t at = svg.find("stroke-dasharray"); at != std::string::npos;
             at = svg.find("stroke-dasharray", at + 1))
            lines++;
        EXPECT_EQ(lines, 3u) << "B's publish is of no record the logs name";
    }
}
