// What a site publishes: for each identity prefix, the record its boards get,
// the record being rolled out to a share of them (with the policy that widens
// or halts it), and the records it had before. Kept in the site's
// fleet-state.txt, one item a line; everything read back is checked, since
// the nginx configuration is made from it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The any-board slot's prefix: every identity starts with it.
constexpr char EVERY_BOARD_SLOT[] = "";

// How a rollout walks through its shares by itself (vmc-fleet advance).
// Rates and hours are kept in hundredths, so that the state holds no
// floating point.
struct Policy {
    std::vector<int> steps;              // the shares, rising, the last 100; empty: no policy
    long long minUpdated = 0;            // successes a step needs before it widens
    long long maxFailed = 0;             // failures that halt the rollout
    long long maxRateHundredths = 0;     // a failure share (percent x 100) that halts it; 0: none
    long long minHoursHundredths = 0;    // the least time a step lasts (hours x 100)
    long long silentAfterHundredths = 0; // a board silent this long after its fetch has failed
                                         // (hours x 100); 0: silence never counts

    bool active() const { return !steps.empty(); }
    bool operator==(const Policy& other) const;
};

// Why advance halted a rollout: kept until the prefix's next publish or
// withdraw, so that status can say it.
struct Halt {
    std::string md5;    // the record withdrawn; empty: none halted
    long long time = 0; // when
    std::string rule;   // "max-failed" or "max-failure-rate"
    long long failed = 0, reported = 0;
    std::string limit;    // the rule's limit as the policy gives it
    long long silent = 0; // of the failed, boards silent past silent-after
};

struct Slot {
    std::string prefix; // upper-case hexadecimal digits; empty for every board
    std::string base;   // MD5 of the record every board of the prefix gets; empty: none
    std::string next;   // MD5 of the record being rolled out; empty: none
    int share = 0;      // with next: the percent of the prefix's boards that get it, 1 to 99
    bool paused = false;
    std::vector<std::string> history; // earlier bases, oldest first: withdraw goes back to them
    Policy policy;                    // with next: how advance widens or halts it
    long long rolloutSince = 0;       // with next: when it was published (0: not known)
    long long stepSince = 0;          // with next: when its share was last set
    Halt halted;
};

struct FleetState {
    // The nginx that serves the site, checked and reloaded at each change;
    // both empty when the site is copied elsewhere to be served.
    std::string nginxConf;
    std::string nginxPrefix;
    // The site's record replies ask the boards to report how their runs
    // ended (the x-vmc-report header).
    bool reports = true;
    std::vector<Slot> slots; // in the order of their prefixes

    Slot* find(const std::string& prefix);
    const Slot* find(const std::string& prefix) const;
    // The slot whose prefix is the longest proper start of this one's: where
    // the slot's boards go for what it does not give them. Null: default.txt.
    const Slot* parentOf(const Slot& slot) const;
    // Removes slots left with no record and nothing to say.
    void prune();
};

// How a prefix is shown: itself, or "*" for every board.
std::string slotName(const std::string& prefix);

// Whether a text can be kept in the state as it is: no control character
// (below 0x20, or 0x7F: a line break, a tab, an escape) that would end its
// line or start another.
bool fitsOnStateLine(std::string_view text);

// The state's text, one item a line; false, with why, when an item would not
// stay on its line (a path with a control character) or a slot breaks the
// rules: what would not be read back is never written.
bool formatState(const FleetState& state, std::string& text, std::string& error);
// False, with the line and why, when the text is not a state this tool wrote
// (this version, or the one before it).
bool parseState(const std::string& text, FleetState& state, std::string& error);
// The same rules for a slot whatever its source: a state file or a change.
bool slotValid(const Slot& slot, std::string& error);

// A decimal number with at most two decimals ("5", "2.5", "0.25") as
// hundredths, from 0 to most (in hundredths); false for anything else.
bool readHundredths(const std::string& text, long long most, long long& hundredths);
std::string formatHundredths(long long hundredths);
// "1,10,50,100": whole percents, rising, the last 100, at least two.
bool readSteps(const std::string& text, std::vector<int>& steps);
std::string formatSteps(const std::vector<int>& steps);
// The policy's rules as one line of words, as status shows them.
std::string describePolicy(const Policy& policy);

// A change of a rollout, for the report's picture: "publish", "widen",
// "halt" or "withdraw", of a prefix's record, at a time, to a share (0 for
// a halt or a withdraw). Kept in the site's fleet-events.txt, one a line.
struct FleetEvent {
    long long time = 0;
    std::string kind, prefix, md5;
    int share = 0;
};
// What a change from before to after did to each prefix's rollout, at now.
std::vector<FleetEvent> changeEvents(const FleetState& before, const FleetState& after,
                                     long long now);
std::string formatEvent(const FleetEvent& event);
// The events of a file's text; lines that do not read are left out.
std::vector<FleetEvent> parseEvents(const std::string& text);
