// The report check nginx makes (server/update-http.conf) names the outcomes
// and stages vmc-update reports: exactly the names of the outcome and stage
// tables (OUTCOMES, STAGES in record/outcome.h), so that no report of a real
// run is refused and no other word is taken.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "record/outcome.h"

namespace {

// The words of the n-th "(a|b|c)" group of the line that sets the check.
std::set<std::string> group(const std::string& line, int n)
{
    size_t open = std::string::npos;
    for (int i = 0; i <= n; i++)
        open = line.find('(', open + 1);
    const size_t close = line.find(')', open);
    std::set<std::string> words;
    std::istringstream in(line.substr(open + 1, close - open - 1));
    for (std::string word; std::getline(in, word, '|');)
        words.insert(word);
    return words;
}

} // namespace

TEST(ServerConf, TheReportCheckNamesTheUpdatersOutcomesAndStages)
{
    std::ifstream in(std::string(VMC_SOURCE_DIR) + "/server/update-http.conf");
    std::string line, check;
    bool inMap = false;
    while (std::getline(in, line)) {
        if (line.find("$vmc_fleet_report_valid {") != std::string::npos)
            inMap = true;
        else if (inMap && line.find("\"~^") != std::string::npos)
            check = line;
    }
    ASSERT_FALSE(check.empty()) << "no report check in update-http.conf";

    std::set<std::string> outcomes, stages = {""}; // a stage need not be given
    for (const OutcomeRow& row : OUTCOMES)
        outcomes.insert(row.name);
    for (const StageRow& row : STAGES)
        stages.insert(row.name);
    EXPECT_EQ(group(check, 0), outcomes);
    EXPECT_EQ(group(check, 1), stages);
}
