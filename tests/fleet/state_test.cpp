// The site's state file: what is written is read back the same, and no item
// can carry a line of its own into it, whether it comes from a command line
// or from a state read before.
#include <gtest/gtest.h>

#include "state.h"

namespace {

const std::string A = std::string(32, 'a');
const std::string B = std::string(32, 'b');

Slot slot(const std::string& prefix, const std::string& base, const std::string& next, int share,
          bool paused, const std::vector<std::string>& history)
{
    Slot made;
    made.prefix = prefix;
    made.base = base;
    made.next = next;
    made.share = share;
    made.paused = paused;
    made.history = history;
    return made;
}

FleetState fullState()
{
    FleetState state;
    state.nginxPrefix = "/srv/nginx prefix";
    state.slots.push_back(slot(EVERY_BOARD_SLOT, A, "", 0, false, {}));
    state.slots.push_back(slot("0512AB", A, B, 10, true, {B, A}));
    return state;
}

} // namespace

TEST(FleetState, WhatIsWrittenIsReadBackTheSame)
{
    std::string text, again, error;
    ASSERT_TRUE(formatState(fullState(), text, error)) << error;
    FleetState read;
    ASSERT_TRUE(parseState(text, read, error)) << error;
    ASSERT_TRUE(formatState(read, again, error)) << error;
    EXPECT_EQ(again, text);
    EXPECT_EQ(read.nginxPrefix, "/srv/nginx prefix");
}

TEST(FleetState, NoItemBringsALineOfItsOwn)
{
    // case | the change to a state that is otherwise fine
    const std::vector<std::pair<const char*, void (*)(FleetState&)>> cases = {
        {"a line break in --nginx-conf",
         [](FleetState& s) { s.nginxPrefix.clear(), s.nginxConf = "/a\nslot 05"; }},
        {"a line break in --nginx-prefix",
         [](FleetState& s) { s.nginxPrefix = "/a\nnginx-conf /b"; }},
        {"a carriage return", [](FleetState& s) { s.nginxPrefix = "/a\r"; }},
        {"a tab", [](FleetState& s) { s.nginxPrefix = "/a\tb"; }},
        {"an escape", [](FleetState& s) { s.nginxPrefix = "/a\x1b[2J"; }},
        {"a DEL", [](FleetState& s) { s.nginxPrefix = "/a\x7f"; }},
        {"a line break in a prefix", [](FleetState& s) { s.slots[1].prefix = "05\nslot 06"; }},
        {"a line break in an earlier record",
         [](FleetState& s) { s.slots[1].history.push_back(A + "\nslot 06"); }},
    };
    for (const auto& [name, change] : cases) {
        FleetState state = fullState();
        change(state);
        std::string text = "untouched", error;
        EXPECT_FALSE(formatState(state, text, error)) << name;
        EXPECT_EQ(text, "untouched") << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(FleetState, ReadingRefusesWhatWritingWouldNot)
{
    const char* const texts[] = {
        "vmc-fleet-state 1\nnginx-prefix /a\r\n",                  // a line end Windows-style
        "vmc-fleet-state 1\nnginx-conf /a\tb\n",                   // a tab
        "vmc-fleet-state 1\nnginx-prefix /a\nnginx-conf /etc/x\n", // a second server
        "vmc-fleet-state 1\nnginx-conf /a\nnginx-conf /b\n",       // the same, twice
    };
    for (const char* text : texts) {
        FleetState state;
        std::string error;
        EXPECT_FALSE(parseState(text, state, error)) << text;
    }
}
