// vmc-fleet: the command line, the publishing commands and status.
#include "fleet.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#include "nginx_conf.h"
#include "record/json_writer.h"
#include "os/options.h"
#include "record/bounded_read.h"
#include "record/md5.h"
#include "record/record.h"
#include "record/signature.h"
#include "record_check.h"
#include "report.h"
#include "rollout.h"
#include "seams.h"
#include "site.h"
#include "text.h"

#include "build_info.h"
#include "help/vmc_fleet_help.h"

namespace {

const char* const USAGE = VMC_FLEET_HELP;

// The values of a run as raw text, checked later by the command that uses them; an empty string
// counts as not given. --for, --access and --audit add up in order, while for a repeated option
// with a single value the last one stands.
struct Options {
    std::string command, site, share, nginxConf, nginxPrefix, svg;
    std::string steps, minUpdated, maxFailed, maxFailureRate, minHours, silentAfter; // a policy
    std::vector<std::string> positional, prefixes, accessLogs, auditLogs;
    bool anyBoard = false, json = false, noReports = false;
    std::vector<const OptionSpec*> given; // the options named, for the check against the command
};

// Writes a message under the program's name and hands back the exit status, so that a command can
// end with return refuse(...). The status is 1 unless the caller passes another, and 2 marks a
// command line that cannot be used. err is held by reference and has to outlive the object.
class Refusal {
public:
    explicit Refusal(std::ostream& err) : err(err) {}
    int operator()(const std::string& message, int status = 1) const
    {
        err << "vmc-fleet: " << message << "\n";
        return status;
    }
    void warn(const std::string& message) const
    {
        err << "vmc-fleet: warning: " << message << "\n";
    }

private:
    std::ostream& err;
};

// Changes ASCII letters only, whatever the locale. Values of --for pass through here as they are
// read, so ab and AB name the same slot and both meet the upper-case test in prefixUsable.
std::string upperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// A --for prefix, checked before it goes anywhere near a file or nginx's
// configuration: hexadecimal digits that name a model, not every board and
// not no board at all.
bool prefixUsable(const std::string& prefix, std::string& error)
{
    // The order decides which message is given: a prefix too short to tell boards apart comes
    // first, with the advice to use --for-any-board, then a wrong length or digit, then a
    // well-formed prefix that departs from the common start. An empty prefix skips the first test
    // and is refused for its length.
    const std::string start = EVERY_IDENTITY_START;
    if (!prefix.empty() && prefixNamesEveryBoard(prefix))
        error = "the prefix " + prefix + " names every board (every identity starts with " + start +
                "): give a board model's longer prefix, or --for-any-board";
    else if (prefix.size() < MIN_BOARD_PREFIX || prefix.size() > MAX_BOARD_PREFIX ||
             !isUpperHex(prefix))
        error = "a prefix is 2 to 118 hexadecimal digits, not " + printableText(prefix);
    else if (prefix.compare(0, start.size(), start) != 0)
        error = "the prefix " + prefix + " names no board: every identity starts with " + start;
    else
        return true;
    return false;
}

bool shareUsable(const std::string& text, int& share, std::string& error)
{
    // The tests run from left to right and shield stoi: with one to three characters, all digits,
    // it can neither throw nor overflow. 007 passes as 7, while 0, 101, +5 and 5% are refused.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) < 1 ||
        std::stoi(text) > 100) {
        error = "a share is a whole percent, 1 to 100, not " + printableText(text);
        return false;
    }
    share = std::stoi(text);
    return true;
}

// The least time a step lasts when --min-hours is not given (hundredths of
// an hour): long enough for the boards of a step to run and report, so that
// a timer cannot walk a rollout to every board in minutes.
const long long DEFAULT_MIN_HOURS = 100;

const char MIN_HOURS_ZERO[] =
    "--min-hours 0: a step widens as soon as it has its successes, with no time for its "
    "failures to come in";

// The policy publish was given, and the share the rollout starts at: the
// one given, which must then be one of the steps, or the first step.
bool policyUsable(const Options& options, int& share, Policy& policy, std::string& error)
{
    // Reset first, so that a publish without policy options gets a default Policy and keeps the
    // share its caller set, with none of the checks below.
    policy = Policy();
    const bool any = !options.steps.empty() || !options.minUpdated.empty() ||
                     !options.maxFailed.empty() || !options.maxFailureRate.empty() ||
                     !options.minHours.empty() || !options.silentAfter.empty();
    if (!any)
        return true;
    // Nine digits at most keep stoll from throwing on a number out of range: 999999999 is the
    // largest count taken, and 0 is refused.
    auto count = [&error](const std::string& name, const std::string& text, long long& value) {
        if (text.empty() || text.size() > 9 ||
            text.find_first_not_of("0123456789") != std::string::npos || std::stoll(text) < 1) {
            error = name + " is a whole number, 1 or more, not " + printableText(text);
            return false;
        }
        value = std::stoll(text);
        return true;
    };
    // One policy option is enough to ask for a policy, so --min-hours on its own ends here as
    // well, instead of being dropped.
    if (options.steps.empty() || options.minUpdated.empty() || options.maxFailed.empty()) {
        error = "a rollout's policy needs --steps, --min-updated and --max-failed (and may have "
                "--max-failure-rate, --min-hours and --silent-after)";
        return false;
    }
    if (!readSteps(options.steps, policy.steps)) {
        error = "--steps are whole percents, rising, ending at 100, at least two: e.g. "
                "1,10,50,100, not " +
                printableText(options.steps);
        return false;
    }
    if (!count("--min-updated", options.minUpdated, policy.minUpdated) ||
        !count("--max-failed", options.maxFailed, policy.maxFailed))
        return false;
    // The rate is kept in hundredths of a percent: 10000 is 100%, and 2.5 is 250. readHundredths
    // is given just the upper bound, so zero needs its own test.
    if (!options.maxFailureRate.empty() &&
        (!readHundredths(options.maxFailureRate, 10000, policy.maxRateHundredths) ||
         policy.maxRateHundredths == 0)) {
        error = "--max-failure-rate is a percent above 0, at most 100, with up to two decimals, "
                "not " +
                printableText(options.maxFailureRate);
        return false;
    }
    // Set before the option is looked at: leaving --min-hours out gives 100 hundredths, one hour,
    // while an explicit 0 is kept and brings the warning that publish and status print.
    policy.minHoursHundredths = DEFAULT_MIN_HOURS;
    if (!options.minHours.empty() &&
        !readHundredths(options.minHours, 100 * 24 * 366, policy.minHoursHundredths)) {
        error = "--min-hours is a number of hours, at most a year, with up to two decimals, not " +
                printableText(options.minHours);
        return false;
    }
    // The upper bound is 100 * 24 * 366 = 878400 hundredths of an hour. Unlike --min-hours, an
    // explicit 0 is refused here; without the option the field keeps the value Policy() gave it.
    if (!options.silentAfter.empty() &&
        (!readHundredths(options.silentAfter, 100 * 24 * 366, policy.silentAfterHundredths) ||
         policy.silentAfterHundredths == 0)) {
        error = "--silent-after is a number of hours above 0, at most a year, with up to two "
                "decimals, not " +
                printableText(options.silentAfter);
        return false;
    }
    // With steps 1,10,50,100, no --share starts the rollout at 1 and --share 10 at the second
    // step, while --share 20 is refused. 100 is always one of the steps, which is why it needs the
    // test of its own below.
    if (options.share.empty()) {
        share = policy.steps.front();
    } else if (std::find(policy.steps.begin(), policy.steps.end(), share) == policy.steps.end()) {
        error = "--share " + std::to_string(share) + " is not one of the --steps " + options.steps;
        return false;
    }
    if (share == 100) {
        error = "--share 100 gives every board the record at once: a policy starts below 100";
        return false;
    }
    return true;
}

// The slots a command names: --for prefixes, or the every-board slot.
bool targets(const Options& options, std::vector<std::string>& slots, std::string& error)
{
    if (options.anyBoard && !options.prefixes.empty()) {
        error = "--for-any-board names every board: give it without --for";
        return false;
    }
    if (options.anyBoard) {
        slots = {EVERY_BOARD_SLOT};
        return true;
    }
    if (options.prefixes.empty()) {
        error = "which boards? give --for PREFIX or --for-any-board";
        return false;
    }
    // All the prefixes are checked before slots is touched, so a refusal leaves the caller's list
    // as it was.
    for (const std::string& prefix : options.prefixes)
        if (!prefixUsable(prefix, error))
            return false;
    // Repeats are dropped and the first place kept: the callers make one change for each entry, so
    // a prefix given twice would otherwise be raised or withdrawn twice in one run.
    slots.clear();
    for (const std::string& prefix : options.prefixes)
        if (std::find(slots.begin(), slots.end(), prefix) == slots.end())
            slots.push_back(prefix);
    return true;
}

std::string versionColumn(const std::string& version)
{
    // setw pads but does not cut: a version longer than 9 characters pushes the rest of its line
    // to the right, and the blank after it still keeps the columns apart.
    std::ostringstream column;
    column << std::left << std::setw(9) << version << " ";
    return column.str();
}

// A published record as the updater reads it: its VER.
std::string versionOf(const Site& site, const std::string& md5Text)
{
    // Whatever keeps the file from being read, the answer is a text and not an error, so that
    // status can still print the other slots. file.record is looked at only after Ok.
    const RecordFile file = readRecordFile(site.recordsDir() + "/" + poolPath(md5Text));
    if (file.read != BoundedRead::Ok)
        return "(missing)";
    return printableText(file.record->wersja);
}

// What the boards of a slot get that do not get its new record.
std::string restOf(const Site& site, const FleetState& state, const Slot& slot)
{
    // Looks at the slot's own base first, then at its parent, and ends at default.txt where there
    // is no parent. A parent with a rollout under way is only named, since its boards are split
    // between two records. Otherwise the search goes on from the parent, and each level passed
    // adds its own "(as ...)" note.
    if (!slot.base.empty())
        return versionColumn(versionOf(site, slot.base)) + poolPath(slot.base);
    const Slot* parent = state.parentOf(slot);
    if (!parent)
        return versionColumn("-") + "default.txt";
    if (!parent->next.empty())
        return "as " + slotName(parent->prefix) + ", with its rollout";
    return restOf(site, state, *parent) + "  (as " + slotName(parent->prefix) + ")";
}

std::string minuteUtc(long long time) { return formatMinute(time) + " UTC"; }

// The rollouts of a state, as the log tally asks for them.
std::vector<FleetReport::RolloutQuery> rolloutQueries(const FleetState& state, long long now)
{
    // Slots without a rollout are skipped, so an index into this list is not an index into
    // state.slots. The silent limit goes from hundredths of an hour to seconds by the factor 36:
    // 48 hours are 4800 hundredths, and 4800 * 36 is 172800 seconds.
    std::vector<FleetReport::RolloutQuery> rollouts;
    for (const Slot& slot : state.slots)
        if (!slot.next.empty())
            rollouts.push_back({slot.prefix, slot.next, slot.stepSince,
                                slot.policy.silentAfterHundredths * 36, now, slot.rolloutSince});
    return rollouts;
}

// The prefixes that give their boards a record: a board belongs to the
// longest of them.
std::vector<std::string> publishedPrefixes(const FleetState& state)
{
    // A slot can have neither a base nor a rollout. It then gives its boards nothing of its own
    // and restOf looks to its parent, so counting boards under its prefix would take them from the
    // slot that really serves them.
    std::vector<std::string> prefixes;
    for (const Slot& slot : state.slots)
        if (!slot.base.empty() || !slot.next.empty())
            prefixes.push_back(slot.prefix);
    return prefixes;
}

// The logs read (every one given: a log that cannot be read fails, whatever
// the state) and each rollout of the state counted: each record's lines only
// from after its publish (a record rolled out to two prefixes from the
// earlier). The first half of advance, and what status shows with logs.
bool tallyRollouts(const Site& site, const Options& options, const FleetState& state,
                   const std::vector<FleetReport::RolloutQuery>& rollouts,
                   std::vector<RolloutCounts>& counts, std::string& error)
{
    // The order matters: first the time windows, then the logs, then the counts. The callers pair
    // counts with rollouts by index, so both have to stay in the same order.
    FleetReport report(site.recordsDir());
    // The earliest publish time of each record: rolled out to one prefix at 1000 and to another at
    // 5000, it gets the window 1000. A rollout whose rolloutSince is 0 adds no window.
    std::map<std::string, long long> windows;
    for (const FleetReport::RolloutQuery& rollout : rollouts)
        if (rollout.rolloutSince > 0 &&
            (!windows.count(rollout.md5) || rollout.rolloutSince < windows[rollout.md5]))
            windows[rollout.md5] = rollout.rolloutSince;
    for (const auto& [md5Text, since] : windows)
        report.countAfter(md5Text, since);
    for (const std::string& path : options.accessLogs)
        if (!report.readLog(path, true, error))
            return false;
    for (const std::string& path : options.auditLogs)
        if (!report.readLog(path, false, error))
            return false;
    counts = report.rolloutCounts(rollouts, publishedPrefixes(state));
    return true;
}

// counts: the boards of each rollout of the state, by prefix, when logs were read.
void printStatus(const Site& site, const FleetState& state, std::ostream& out,
                 const std::map<std::string, RolloutCounts>& counts = {})
{
    // std::left stays set on the stream, while each setw lasts for one value only. The 27 used
    // further down is 20 for the prefix and 7 for the share, so the notes of a slot start under
    // VERSION.
    out << std::left << std::setw(20) << "PREFIX" << std::setw(7) << "SHARE"
        << versionColumn("VERSION") << "RECORD\n";
    for (const Slot& slot : state.slots) {
        const std::string name = slotName(slot.prefix);
        if (!slot.next.empty()) {
            out << std::setw(20) << name << std::setw(7) << (std::to_string(slot.share) + "%")
                << versionColumn(versionOf(site, slot.next)) << poolPath(slot.next)
                << (slot.paused ? "  (rollout paused)" : "  (rollout)") << "\n";
            // The other part of the same slot: a rollout at 10% prints a second line with 90% and
            // what restOf finds for those boards.
            out << std::setw(20) << "" << std::setw(7) << (std::to_string(100 - slot.share) + "%")
                << restOf(site, state, slot) << "\n";
        } else if (!slot.base.empty()) {
            out << std::setw(20) << name << std::setw(7) << "100%"
                << versionColumn(versionOf(site, slot.base)) << poolPath(slot.base) << "\n";
        } else {
            // Neither a rollout nor a record of its own, so the whole slot gets what restOf finds
            // further up.
            out << std::setw(20) << name << std::setw(7) << "100%" << restOf(site, state, slot)
                << "\n";
        }
        if (slot.policy.active())
            out << std::setw(27) << ""
                << "policy: " << describePolicy(slot.policy) << "; this step since "
                << minuteUtc(slot.stepSince) << "\n";
        // Without logs the map is empty and the line is left out, so that zeros are not taken for
        // a count.
        const auto counted = counts.find(slot.prefix);
        if (!slot.next.empty() && counted != counts.end()) {
            const RolloutCounts& c = counted->second;
            out << std::setw(27) << ""
                << "since its publish: " << c.fetched << " fetched, " << c.updated << " updated ("
                << c.updatedAtStep << " at this step), " << c.failed << " failed, " << c.silent
                << " silent";
            if (slot.policy.silentAfterHundredths > 0)
                out << " (" << c.silentPast << " of them past "
                    << formatHundredths(slot.policy.silentAfterHundredths) << " h)";
            out << "\n";
        }
        if (slot.policy.active() && slot.policy.minHoursHundredths == 0)
            out << std::setw(27) << ""
                << "warning: " << MIN_HOURS_ZERO << "\n";
        // The silent boards are part of halt.failed, not added to it: "5 failed (2 of them
        // silent)" leaves 3 that failed in another way.
        if (!slot.halted.md5.empty()) {
            const Halt& halt = slot.halted;
            out << std::setw(27) << ""
                << "halted " << minuteUtc(halt.time) << ": " << versionOf(site, halt.md5) << "  "
                << poolPath(halt.md5) << " withdrawn, " << halt.failed << " failed"
                << (halt.silent > 0 ? " (" + std::to_string(halt.silent) + " of them silent)" : "")
                << " of " << halt.reported << " reported (" << halt.rule << " " << halt.limit
                << (halt.rule == "max-failure-rate" ? "%" : "") << ")\n";
        }
        if (!slot.history.empty())
            out << std::setw(27) << ""
                << "withdraw goes back to " << versionOf(site, slot.history.back()) << "  "
                << poolPath(slot.history.back()) << "\n";
    }
    // Without an every-board slot, a board that no listed prefix matches still gets an answer, and
    // this line shows which.
    if (!state.find(EVERY_BOARD_SLOT))
        out << std::setw(20) << "other boards" << std::setw(7) << "100%" << versionColumn("-")
            << "default.txt\n";
    out << (state.reports ? "reports asked for: record replies carry x-vmc-report: /report\n"
                          : "no reports asked for (init --no-reports)\n");
    if (state.nginxConf.empty() && state.nginxPrefix.empty())
        out << "(no nginx named at init: copy " << site.recordsDir() << " and " << site.configPath()
            << " to the servers)\n";
    // An empty text means that what is served agrees with the state; otherwise the text itself
    // says what differs and goes into the note.
    const std::string differs = site.servedDiffers(state);
    if (!differs.empty())
        out << "(" << differs
            << ": the next change, or vmc-fleet advance, makes nginx serve the state)\n";
}

// The record to publish, read and checked as the updater would read it.
struct PublishedRecord {
    std::string body, md5;
    bool names = false;    // it has a FOR: field
    std::string forBoards; // its value, when well formed
};

bool readPublishedRecord(const std::string& path, PublishedRecord& record, std::string& error)
{
    const RecordFile file = readRecordFile(path);
    switch (file.read) {
    case BoundedRead::Ok: break;
    case BoundedRead::TooLarge: error = path + " is too large for a record"; return false;
    default:
        error = "cannot read " + path + (file.reason.empty() ? "" : ": " + file.reason);
        return false;
    }
    // The md5 is taken over the whole body and stands for the record from here on: it gives the
    // path in the pool, goes into the slots and is what the log tally looks for.
    record.body = file.body;
    record.md5 = md5(record.body);
    // The plain search and the parsed field check each other. A body with FOR: in it but no
    // well-formed value is refused, because treating it as a record that names no boards would let
    // --for send it to boards its field does not cover.
    record.names = record.body.find("FOR:") != std::string::npos;
    record.forBoards = recordBoards(*file.record);
    if (record.names && !forBoardsWellFormed(record.forBoards)) {
        error = path + ": its FOR field is not one well-formed field (vmc-mkrecord --check)";
        return false;
    }
    return true;
}

// The slots a record goes to: those its FOR field names (a signed record's
// mapping and signature then agree), or those --for names within them; an
// unsigned record names none and needs --for.
bool publishTargets(const Options& options, const PublishedRecord& record,
                    std::vector<std::string>& slots, std::string& error)
{
    if (!record.names) {
        if (!targets(options, slots, error)) {
            // targets only knows that no boards were given. Here the cause lies in the record, so
            // this one case gets its own message and the other refusals of targets keep theirs.
            if (!options.anyBoard && options.prefixes.empty())
                error = "the record names no boards (no FOR field): give --for PREFIX or "
                        "--for-any-board";
            return false;
        }
        return true;
    }
    // --for can narrow the record's own list but not widen it: each slot has to lie within the
    // boards that FOR names, and a single one outside refuses the whole publish.
    if (options.anyBoard || !options.prefixes.empty()) {
        if (!targets(options, slots, error))
            return false;
        for (const std::string& slot : slots) {
            const bool named = slot.empty() ? forBoardsNameEveryBoard(record.forBoards)
                                            : boardNamed(record.forBoards, slot.c_str());
            if (!named) {
                error = "the record is signed for " + record.forBoards + ", which does not hold " +
                        (slot.empty() ? std::string("every board") : slot + "'s boards");
                return false;
            }
        }
        return true;
    }
    // Adds to slots without clearing it, so the list has to come in empty, as commandPublish
    // passes it. Several entries may be as wide as every board; they all become the one
    // every-board slot, and the search below keeps it from being listed twice.
    for (const std::string& prefix : forBoardsPrefixes(record.forBoards)) {
        std::string slot = prefix;
        if (prefix == ANY_BOARD || prefixNamesEveryBoard(prefix))
            slot = EVERY_BOARD_SLOT;
        else if (!prefixUsable(prefix, error))
            return false;
        if (std::find(slots.begin(), slots.end(), slot) == slots.end())
            slots.push_back(slot);
    }
    return true;
}

int commandInit(const Options& options, Site& site, std::ostream& out, const Refusal& refuse)
{
    std::string error;
    if (!options.nginxConf.empty() && !options.nginxPrefix.empty())
        return refuse("give --nginx-conf or --nginx-prefix, not both", 2);
    // Absolute, so that later commands from any folder name the same server.
    std::error_code failed;
    // At most one of the two options is set by now, and path is that one. With neither, folder is
    // true without meaning anything; the uses of folder and failed below stand behind
    // !path.empty(), so whatever absolute makes of an empty path does not count.
    const std::string path = options.nginxConf.empty() ? options.nginxPrefix : options.nginxConf;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    const bool folder = options.nginxConf.empty();
    // The state keeps the path on a line of its own: nothing in it may end
    // that line or start another (the folder it is made absolute from neither).
    if (!path.empty() && (!fitsOnStateLine(path) || !fitsOnStateLine(absolute.string())))
        return refuse(std::string(folder ? "--nginx-prefix " : "--nginx-conf ") +
                          printableText(absolute.string()) +
                          ": a path with a control character (a line break, a tab, an escape) "
                          "is refused",
                      2);
    FleetState before, after;
    // The state is loaded under the lock, so that no other holder of the lock can change it
    // between this load and the commit below.
    if (!site.create(error) || !site.lock(error) || !site.load(before, error))
        return refuse(error);
    if (!path.empty() && (failed || (folder ? !std::filesystem::is_directory(absolute, failed)
                                            : !std::filesystem::is_regular_file(absolute, failed))))
        return refuse(path + (folder ? " is not a folder" : " is not a file"));
    // The slots and their rollouts carry over, but these three settings are written anew each
    // time: init run again without an nginx option forgets the server named before, and without
    // --no-reports it turns the reports back on.
    after = before;
    after.nginxConf = options.nginxConf.empty() ? "" : absolute.lexically_normal().string();
    after.nginxPrefix = options.nginxPrefix.empty() ? "" : absolute.lexically_normal().string();
    after.reports = !options.noReports;
    // The server may not serve the site yet: it is checked and reloaded at
    // the first change.
    if (!site.commit(before, after, error, false))
        return refuse(error);
    out << "site " << site.recordsDir() << " (nginx root) and " << site.configPath()
        << " (for nginx's http block)\n";
    return 0;
}

// What the prefix's state says of an earlier rollout of the same record:
// the new one counts only what happens from its publish on.
std::vector<std::string> earlierRollout(const Site& site, const FleetState& state,
                                        const std::string& prefix, const std::string& md5Text)
{
    std::vector<std::string> notes;
    const Slot* slot = state.find(prefix);
    // A slot that is not in the state yet has no past to tell of.
    if (!slot)
        return notes;
    const std::string name = slotName(prefix) + " " + versionOf(site, md5Text) + ": ";
    const std::string fresh = "; this rollout counts only the fetches and reports from now on";
    const Halt& halt = slot->halted;
    // The halt is looked at before the history, so a record found in both gets one note, the one
    // with the figures.
    if (halt.md5 == md5Text)
        notes.push_back(name + "rolled out before, and halted " + minuteUtc(halt.time) + ": " +
                        std::to_string(halt.failed) + " failed of " +
                        std::to_string(halt.reported) + " reported (" + halt.rule + " " +
                        halt.limit + (halt.rule == "max-failure-rate" ? "%" : "") + ")" + fresh);
    else if (std::find(slot->history.begin(), slot->history.end(), md5Text) != slot->history.end())
        notes.push_back(name + "every board's record before, and replaced since" + fresh);
    return notes;
}

int commandPublish(const Options& options, Site& site, std::ostream& out, const Refusal& refuse)
{
    if (options.positional.size() != 1)
        return refuse("publish takes one RECORD file", 2);
    // 100 is what a publish with neither --share nor a policy gets. shareUsable has to run before
    // policyUsable, which compares the parsed share with the steps or, when no --share was given,
    // replaces it with the first step.
    int share = 100;
    std::string error;
    Policy policy;
    if ((!options.share.empty() && !shareUsable(options.share, share, error)) ||
        !policyUsable(options, share, policy, error))
        return refuse(error, 2);
    PublishedRecord record;
    std::vector<std::string> slots;
    if (!readPublishedRecord(options.positional[0], record, error) ||
        !publishTargets(options, record, slots, error))
        return refuse(error);

    FleetState before;
    if (!site.begin(before, error))
        return refuse(error);
    // The slots are all changed in a copy: if the second prefix is refused, nothing of the first
    // has reached the site.
    FleetState after = before;
    for (const std::string& slot : slots)
        if (!publishRecord(after, slot, record.md5, share, policy, fleetNow(), error))
            return refuse(error);
    // Asks before, not after: by now after already holds the new rollout, and the note is about
    // what the slot went through until this publish.
    for (const std::string& slot : slots)
        for (const std::string& note : earlierRollout(site, before, slot, record.md5))
            out << note << "\n";
    if (policy.active() && policy.minHoursHundredths == 0)
        refuse.warn(MIN_HOURS_ZERO);

    // What is served is the copy in the tree: that copy is what is checked.
    std::string stored;
    // Found out before the record is stored, because a copy that fails the check below is deleted
    // only if this run put it there. An earlier copy may be the one that other slots already give
    // out.
    const bool wasThere = site.readPublished(record.md5, stored);
    if (!site.storeRecord(record.body, record.md5, error))
        return refuse(error);
    if (!wasThere)
        fleetStep("record stored");
    const std::string copy = site.recordsDir() + "/" + poolPath(record.md5);
    RecordFile served = readRecordFile(copy);
    std::ostringstream found; // what vmc-mkrecord --check would say of it
    bool passes = false;
    if (served.read != BoundedRead::Ok) {
        found << "vmc-mkrecord: " << readError(copy, served.read, MAX_RECORD_FILE) << "\n";
    } else {
        const RecordCheck check = checkRecordFile(served, nullptr, "");
        printRecordCheck(check, found);
        passes = check.passes;
    }
    if (!passes) {
        if (!wasThere)
            std::remove(copy.c_str());
        return refuse("the record does not pass vmc-mkrecord --check:\n" + found.str());
    }
    // The commit comes after the record is stored and checked, so the state never names a record
    // that has yet to be put in the pool.
    if (!site.commit(before, after, error))
        return refuse(error);
    printStatus(site, after, out);
    return 0;
}

int commandChange(const Options& options, Site& site, std::ostream& out, const Refusal& refuse)
{
    // Four commands share this path and differ in what they do to each slot. share reads its one
    // operand as the percent; the others refuse an operand, so a file name given to withdraw is
    // not quietly ignored.
    const std::string& command = options.command;
    std::string error;
    int share = 0;
    if (command == "share") {
        if (options.positional.size() != 1)
            return refuse("share takes one PERCENT", 2);
        if (!shareUsable(options.positional[0], share, error))
            return refuse(error, 2);
    } else if (!options.positional.empty()) {
        return refuse(command + " takes no file: name the boards with --for or --for-any-board", 2);
    }
    std::vector<std::string> slots;
    if (!targets(options, slots, error))
        return refuse(error, 2);
    FleetState before;
    if (!site.begin(before, error))
        return refuse(error);
    FleetState after = before;
    for (const std::string& slot : slots) {
        // withdraw is the branch left over when no name matches. A further command pointed at this
        // function in FLEET_COMMANDS needs its own branch here, or it would withdraw records.
        const bool done = command == "share"    ? raiseShare(after, slot, share, fleetNow(), error)
                          : command == "pause"  ? pauseRollout(after, slot, true, error)
                          : command == "resume" ? pauseRollout(after, slot, false, error)
                                                : withdrawRecord(after, slot, error);
        if (!done)
            return refuse(error);
    }
    // A refusal for any slot has returned before this point, so the slots named on the command
    // line change together or not at all.
    if (!site.commit(before, after, error))
        return refuse(error);
    printStatus(site, after, out);
    return 0;
}

// The Site parameter goes unused because --site is optional for this command and the object may
// stand for an empty path. Where --site was given, a Site is made again from options.site, for the
// folder of records and for the chart's marks.
int commandReport(const Options& options, Site&, std::ostream& out, const Refusal& refuse)
{
    if (!options.positional.empty())
        return refuse("report takes its logs with --access and --audit", 2);
    if (options.accessLogs.empty() && options.auditLogs.empty())
        return refuse("report needs logs: --access FILE and --audit FILE, each repeatable", 2);
    FleetReport report(options.site.empty() ? "" : Site(options.site).recordsDir());
    std::string error;
    for (const std::string& path : options.accessLogs)
        if (!report.readLog(path, true, error))
            return refuse(error);
    for (const std::string& path : options.auditLogs)
        if (!report.readLog(path, false, error))
            return refuse(error);
    if (!options.svg.empty()) {
        std::ofstream picture(options.svg, std::ios::binary | std::ios::trunc);
        picture << report.chart(options.site.empty() ? std::vector<FleetEvent>()
                                                     : Site(options.site).events());
        // The flush brings out a failed write, such as on a full disk, while it can still be
        // reported. It also catches a file that did not open, as the stream is then already in a
        // failed state.
        if (!picture.flush())
            return refuse("cannot write " + options.svg);
    }
    if (options.json)
        out << report.json();
    else
        report.writeTable(out);
    // Output that could not be written gives status 1, so that a script does not take a cut-off
    // report for a whole one.
    return out.flush() ? 0 : 1;
}

// What advance did with one rollout.
struct AdvanceLine {
    std::string prefix, md5, version, decision, text;
    int share = 0, newShare = 0;
    RolloutCounts counts;
    // These come from the decision and not from the tally, so they stay 0 for a rollout that got
    // no decision: one that changed meanwhile, or one without a policy.
    long long failed = 0, silentFailed = 0;
};

// fleet_conf_changed speaks of the whole pass, so the lines of one run all carry the same value,
// even for a rollout that was only held. "failed" and "silent_failed" are the figures of the
// decision, the other counts those of the tally.
std::string advanceJson(const AdvanceLine& line, bool confChanged)
{
    const RolloutCounts& c = line.counts;
    return JsonObject()
        .text("prefix", line.prefix)
        .text("md5", line.md5)
        .text("version", line.version)
        .text("decision", line.decision)
        .number("share", line.share)
        .number("new_share", line.newShare)
        .number("fetched", c.fetched)
        .number("updated", c.updated)
        .number("updated_at_step", c.updatedAtStep)
        .number("failed", line.failed)
        .number("silent", c.silent)
        .number("silent_failed", line.silentFailed)
        .boolean("fleet_conf_changed", confChanged)
        .text("why", line.text)
        .line();
}

// One pass of the rollouts' policies over the logs: each rollout held,
// widened or halted, in one change of the site. The logs are read and
// counted before the site's lock is taken, against the state as it was
// then; under the lock, only the rollouts that are still as they were then
// (the same record, since the same step) are decided, so that a withdraw,
// a publish or a share made meanwhile stands.
int commandAdvance(const Options& options, Site& site, std::ostream& out, const Refusal& refuse)
{
    if (!options.positional.empty())
        return refuse("advance takes its logs with --access and --audit", 2);
    if (options.accessLogs.empty())
        return refuse("advance needs the server's access logs: --access FILE, repeatable", 2);
    std::string error;
    FleetState seen;
    if (!site.load(seen, error))
        return refuse(error);
    // One time for the whole pass, taken before the logs are read: the queries and the decisions
    // then agree on what is past its limit, however long the reading takes.
    const long long now = fleetNow();
    const std::vector<FleetReport::RolloutQuery> rollouts = rolloutQueries(seen, now);

    // Read the logs and tally, without the lock: every log, whether or not
    // a rollout is under way, so that a timer with a wrong path fails at once.
    std::vector<RolloutCounts> counts;
    if (!tallyRollouts(site, options, seen, rollouts, counts, error))
        return refuse(error + ": nothing was changed");

    // Decide and apply, under the lock; a change cut short before is
    // settled first, rollout or none.
    FleetState before;
    if (!site.begin(before, error))
        return refuse(error);
    // Tested only after begin, which has its settling to do in this case too. With --json nothing
    // is printed: there is one line for each rollout, and here there are none.
    if (rollouts.empty()) {
        if (!options.json)
            out << "no rollout under way\n";
        return out.flush() ? 0 : 1;
    }
    FleetState after = before;
    std::vector<AdvanceLine> lines;
    for (size_t i = 0; i < rollouts.size(); i++) {
        const FleetReport::RolloutQuery& rollout = rollouts[i];
        AdvanceLine line;
        line.prefix = slotName(rollout.prefix);
        line.md5 = rollout.md5;
        line.version = versionOf(site, rollout.md5);
        line.counts = counts[i];
        const Slot* slot = before.find(rollout.prefix);
        const std::string name = line.prefix + " " + line.version + ": ";
        // If any of these differs, the counts belong to another rollout or another step. stepSince
        // is there for a new step of the same record, rolloutSince for the same record published
        // again. Such a line leaves share and new_share at 0.
        if (!slot || slot->next != rollout.md5 || slot->stepSince != rollout.stepSince ||
            slot->rolloutSince != rollout.rolloutSince) {
            line.decision = "changed";
            line.text = name + "changed while the logs were read (a withdraw, publish or share): "
                               "left as it is now";
            lines.push_back(line);
            continue;
        }
        line.share = line.newShare = slot->share;
        if (!slot->policy.active()) {
            line.decision = "none";
            line.text = name + "hold at " + std::to_string(slot->share) +
                        "%: no policy (publish with --steps for advance to act)";
            lines.push_back(line);
            continue;
        }
        // Decided from the slot in before and applied to after, so that the decision for one
        // rollout does not depend on what this pass has just done to another.
        const Advice advice = decideRollout(*slot, counts[i], now);
        applyAdvice(after, slot->prefix, advice, now);
        line.failed = advice.failed;
        line.silentFailed = advice.silentFailed;
        line.decision = advice.decision == Decision::Halt    ? "halt"
                        : advice.decision == Decision::Widen ? "widen"
                                                             : "hold";
        // A halt is reported as 0, because the rollout is withdrawn, and a hold repeats the share
        // it had.
        line.newShare = advice.decision == Decision::Widen  ? advice.share
                        : advice.decision == Decision::Halt ? 0
                                                            : slot->share;
        line.text = name + advice.why;
        if (advice.decision == Decision::Halt)
            line.text += "; withdrawn: its boards get what they had before";
        lines.push_back(line);
    }
    // Both states are written out as text and compared, and with equal texts there is no commit at
    // all. The two configurations are compared apart from that, because the JSON lines tell
    // whether the configuration changed, not whether the state did.
    std::string beforeText, afterText, beforeConf, afterConf;
    if (!formatState(before, beforeText, error) || !formatState(after, afterText, error) ||
        !fleetConfig(before, beforeConf, error) || !fleetConfig(after, afterConf, error) ||
        (afterText != beforeText && !site.commit(before, after, error)))
        return refuse(error);
    // Printed after the commit, so that no line tells of a halt or a widening that could not be
    // stored.
    for (const AdvanceLine& line : lines)
        out << (options.json ? advanceJson(line, afterConf != beforeConf) : line.text) << "\n";
    return out.flush() ? 0 : 1;
}

int commandStatus(const Options& options, Site& site, std::ostream& out, const Refusal& refuse)
{
    FleetState state;
    std::string error;
    // Uses load and not begin, as nothing is committed here and there is no change to prepare.
    if (!site.load(state, error))
        return refuse(error);
    std::map<std::string, RolloutCounts> byPrefix;
    // One kind of log is enough here, while advance insists on access logs. With neither, byPrefix
    // stays empty and printStatus leaves the counts out.
    if (!options.accessLogs.empty() || !options.auditLogs.empty()) {
        const std::vector<FleetReport::RolloutQuery> rollouts = rolloutQueries(state, fleetNow());
        std::vector<RolloutCounts> counts;
        if (!tallyRollouts(site, options, state, rollouts, counts, error))
            return refuse(error);
        for (size_t i = 0; i < rollouts.size(); i++)
            byPrefix[rollouts[i].prefix] = counts[i];
    }
    printStatus(site, state, out, byPrefix);
    return 0;
}

// The ids tie the tables together: FLEET_OPTIONS gives each its spelling and effect,
// FLEET_COMMANDS says where it may be used, and fleetOption finds it by value. They have to differ
// from the ids in HELP_SPEC and VERSION_SPEC, since a look-up stops at the first match and those
// two stand first.
enum OptionCode {
    FOR_ANY_BOARD,
    JSON,
    SITE,
    SHARE,
    NGINX_CONF,
    NGINX_PREFIX,
    SVG,
    FOR,
    ACCESS,
    AUDIT,
    NO_REPORTS,
    STEPS,
    MIN_UPDATED,
    MAX_FAILED,
    MAX_FAILURE_RATE,
    MIN_HOURS,
    SILENT_AFTER,
};

// Each option: how it is read, and what it does to the options of a run.
struct FleetOption {
    OptionSpec spec;
    // Null for help and version, which fleetMain answers before it would call take. Any other
    // entry needs a function here.
    void (*take)(Options& options, const std::string& value);
};

// clang-format off
const FleetOption FLEET_OPTIONS[] = {
    {HELP_SPEC, nullptr},
    {VERSION_SPEC, nullptr},
    {{FOR_ANY_BOARD, "for-any-board", 0, false}, [](Options& o, const std::string&) { o.anyBoard = true; }},
    {{JSON, "json", 0, false},                   [](Options& o, const std::string&) { o.json = true; }},
    {{SITE, "site", 0, true},                    [](Options& o, const std::string& v) { o.site = v; }},
    {{SHARE, "share", 0, true},                  [](Options& o, const std::string& v) { o.share = v; }},
    {{NGINX_CONF, "nginx-conf", 0, true},        [](Options& o, const std::string& v) { o.nginxConf = v; }},
    {{NGINX_PREFIX, "nginx-prefix", 0, true},    [](Options& o, const std::string& v) { o.nginxPrefix = v; }},
    {{SVG, "svg", 0, true},                      [](Options& o, const std::string& v) { o.svg = v; }},
    {{FOR, "for", 0, true},                      [](Options& o, const std::string& v) { o.prefixes.push_back(upperCase(v)); }},
    {{ACCESS, "access", 0, true},                [](Options& o, const std::string& v) { o.accessLogs.push_back(v); }},
    {{AUDIT, "audit", 0, true},                  [](Options& o, const std::string& v) { o.auditLogs.push_back(v); }},
    {{NO_REPORTS, "no-reports", 0, false},       [](Options& o, const std::string&) { o.noReports = true; }},
    {{STEPS, "steps", 0, true},                  [](Options& o, const std::string& v) { o.steps = v; }},
    {{MIN_UPDATED, "min-updated", 0, true},      [](Options& o, const std::string& v) { o.minUpdated = v; }},
    {{MAX_FAILED, "max-failed", 0, true},        [](Options& o, const std::string& v) { o.maxFailed = v; }},
    {{MAX_FAILURE_RATE, "max-failure-rate", 0, true}, [](Options& o, const std::string& v) { o.maxFailureRate = v; }},
    {{MIN_HOURS, "min-hours", 0, true},          [](Options& o, const std::string& v) { o.minHours = v; }},
    {{SILENT_AFTER, "silent-after", 0, true},    [](Options& o, const std::string& v) { o.silentAfter = v; }},
};
// clang-format on

// Each command: the options it takes, whether it works on a site (--site
// then required), and what it does.
struct FleetCommand {
    const char* name;
    // An option that was given but is not in this list is refused by fleetMain, not ignored, so a
    // new option has to be added here as well as to FLEET_OPTIONS.
    std::vector<int> options;
    bool needsSite;
    int (*run)(const Options& options, Site& site, std::ostream& out, const Refusal& refuse);
};

// clang-format off
const FleetCommand FLEET_COMMANDS[] = {
    {"init",     {SITE, NGINX_CONF, NGINX_PREFIX, NO_REPORTS}, true, commandInit},
    {"publish",  {SITE, FOR, FOR_ANY_BOARD, SHARE, STEPS, MIN_UPDATED, MAX_FAILED,
                  MAX_FAILURE_RATE, MIN_HOURS, SILENT_AFTER}, true, commandPublish},
    {"status",   {SITE, ACCESS, AUDIT},             true,  commandStatus},
    {"share",    {SITE, FOR, FOR_ANY_BOARD},        true,  commandChange},
    {"pause",    {SITE, FOR, FOR_ANY_BOARD},        true,  commandChange},
    {"resume",   {SITE, FOR, FOR_ANY_BOARD},        true,  commandChange},
    {"withdraw", {SITE, FOR, FOR_ANY_BOARD},        true,  commandChange},
    {"advance",  {SITE, ACCESS, AUDIT, JSON},       true,  commandAdvance},
    {"report",   {SITE, ACCESS, AUDIT, JSON, SVG},  false, commandReport},
};
// clang-format on

// The table getopt_long reads: the specs of FLEET_OPTIONS, in their order.
const std::vector<OptionSpec>& optionSpecs()
{
    // Built at the first call and kept until the program ends, so the reference returned here and
    // by fleetOptions stays good for the whole run.
    static const std::vector<OptionSpec> specs = [] {
        std::vector<OptionSpec> all;
        for (const FleetOption& option : FLEET_OPTIONS)
            all.push_back(option.spec);
        return all;
    }();
    return specs;
}

const FleetOption& fleetOption(int id)
{
    for (const FleetOption& option : FLEET_OPTIONS)
        if (option.spec.id == id)
            return option;
    // For an id that no entry has. It is the help entry, whose take is null, so the result may be
    // read for its spec but its take may not be called.
    return FLEET_OPTIONS[0];
}

} // namespace

const std::vector<OptionSpec>& fleetOptions() { return optionSpecs(); }

// Built from the same tables that fleetMain checks a command line against, so a listing made from
// the result follows a change of either table.
std::vector<FleetCommandOptions> fleetCommands()
{
    std::vector<FleetCommandOptions> commands;
    for (const FleetCommand& command : FLEET_COMMANDS) {
        commands.push_back({command.name, {}});
        for (int id : command.options)
            commands.back().options.push_back(optionName(fleetOption(id).spec));
    }
    return commands;
}

// Reads all the words, then looks up the command, checks the options against it and runs it. The
// check waits for the end of the loop because options may stand before the command: "--json
// advance" and "advance --json" mean the same.
int fleetMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Refusal refuse(err);
    Options options;
    for (const CommandWord& word : readCommandWords(args, optionSpecs())) {
        if (word.kind == CommandWord::Unknown || word.kind == CommandWord::NoValue) {
            const std::string name = refusedOptionName(word);
            if (word.kind == CommandWord::NoValue)
                return refuse(name + " needs a value", 2);
            refuse("unknown option " + name);
            err << USAGE;
            return 2;
        }
        // The first operand is the command and the later ones belong to it: "publish a.txt" gives
        // the command publish and one positional, a.txt.
        if (word.kind == CommandWord::Operand) {
            if (options.command.empty())
                options.command = word.value;
            else
                options.positional.push_back(word.value);
            continue;
        }
        // Answered as soon as it is met, so it needs neither a command nor --site. A wrong option
        // that stands earlier in the line is still refused first.
        if (word.spec->id == HELP_OPTION) {
            out << USAGE;
            return 0;
        }
        if (word.spec->id == VERSION_OPTION) {
            out << VMC_VERSION_LINE("vmc-fleet") << "\n";
            return 0;
        }
        options.given.push_back(word.spec);
        fleetOption(word.spec->id).take(options, word.value);
    }

    const std::string& name = options.command;
    const FleetCommand* command = nullptr;
    for (const FleetCommand& known : FLEET_COMMANDS)
        if (name == known.name)
            command = &known;
    if (!command) {
        refuse(name.empty() ? "no command given" : "unknown command " + printableText(name));
        err << USAGE;
        return 2;
    }
    // For example, --json given with status is refused here with status 2, before the site is
    // touched.
    for (const OptionSpec* option : options.given)
        if (std::find(command->options.begin(), command->options.end(), option->id) ==
            command->options.end())
            return refuse(optionName(*option) + " does not go with " + name, 2);
    if (command->needsSite && options.site.empty())
        return refuse(name + " needs --site DIR, the publishing site", 2);
    // Made even for report without --site, with an empty path, since the commands all share one
    // signature; commandReport leaves this object alone.
    Site site(options.site, &err);
    return command->run(options, site, out, refuse);
}
