// What a site publishes: for each identity prefix, the record its boards get,
// the record being rolled out to a share of them, and the records it had
// before. Kept in the site's fleet-state.txt, one item a line; everything read
// back is checked, since the nginx configuration is made from it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The any-board slot's prefix: every identity starts with it.
constexpr char EVERY_BOARD_SLOT[] = "";

struct Slot {
    std::string prefix; // upper-case hexadecimal digits; empty for every board
    std::string base;   // MD5 of the record every board of the prefix gets; empty: none
    std::string next;   // MD5 of the record being rolled out; empty: none
    int share = 0;      // with next: the percent of the prefix's boards that get it, 1 to 99
    bool paused = false;
    std::vector<std::string> history; // earlier bases, oldest first: withdraw goes back to them
};

struct FleetState {
    // The nginx that serves the site, checked and reloaded at each change;
    // both empty when the site is copied elsewhere to be served.
    std::string nginxConf;
    std::string nginxPrefix;
    std::vector<Slot> slots; // in the order of their prefixes

    Slot* find(const std::string& prefix);
    const Slot* find(const std::string& prefix) const;
    // The slot whose prefix is the longest proper start of this one's: where
    // the slot's boards go for what it does not give them. Null: default.txt.
    const Slot* parentOf(const Slot& slot) const;
    // Removes slots left with no record.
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
// False, with the line and why, when the text is not a state this tool wrote.
bool parseState(const std::string& text, FleetState& state, std::string& error);
// The same rules for a slot whatever its source: a state file or a change.
bool slotValid(const Slot& slot, std::string& error);
