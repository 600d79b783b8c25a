// cLog and cUpdate over the list rules of a list box.
#include "recording_frontend.h"

#include <gtest/gtest.h>

#include <cstring>

using Lines = std::vector<std::string>;

TEST(StatusLog, AppendAndReplaceFollowTheLastAppendedLine)
{
    frontend.reset();
    cUpdate("before any line"); // index -1: inserted at the end, count unchanged
    EXPECT_EQ(iConsoleCount, -1);
    EXPECT_EQ(frontend.log.all(), Lines({"before any line"}));

    frontend.reset();
    char buffer[32] = "first";
    cLog(buffer);
    EXPECT_EQ(iConsoleCount, 0);
    strcpy(buffer, "overwritten"); // the list keeps its own copy
    EXPECT_EQ(frontend.log.all(), Lines({"first"}));

    cUpdate("first, replaced");
    EXPECT_EQ(iConsoleCount, 0);
    cLog("second");
    cLog("third");
    cUpdate("third, 1");
    cUpdate("third, 2");
    EXPECT_EQ(iConsoleCount, 2);
    EXPECT_EQ(frontend.log.all(), Lines({"first, replaced", "second", "third, 2"}));
}

TEST(StatusLog, ListRulesOfAListBox)
{
    LineList list;
    list.add("a");
    EXPECT_FALSE(list.remove(5));
    EXPECT_FALSE(list.remove(-1));
    EXPECT_EQ(list.insert(7, "refused"), -1);
    EXPECT_EQ(list.insert(-1, "end"), 1);
    EXPECT_EQ(list.insert(0, "top"), 0);
    EXPECT_EQ(list.all(), Lines({"top", "a", "end"}));
}
