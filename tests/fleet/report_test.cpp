// The fleet report over generated logs with known counts: fetches joined to
// runs by record and board, the latest run deciding a board that never
// succeeded, lines that are not fetches or cannot be read counted apart, and
// hostile log text kept out of the terminal and the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "record/md5.h"
#include "report.h"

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
