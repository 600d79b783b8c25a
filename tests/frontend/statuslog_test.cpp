// Status lines appended and replaced, over the list rules of a list box.
#include "support/recording_frontend.h"

#include <gtest/gtest.h>

#include <cstring>

using Lines = std::vector<std::string>;

TEST(StatusLog, AppendAndReplaceFollowTheLastAppendedLine)
{
    {
        RecordingFrontend frontend;
        // Index -1: deletes nothing, inserted at the end.
        frontend.lineReplaced("before any line", LineKind::Status);
        EXPECT_EQ(frontend.operations, Lines({"delete -1", "insert -1 before any line"}));
        EXPECT_EQ(frontend.log.all(), Lines({"before any line"}));
    }

    RecordingFrontend frontend;
    char buffer[32] = "first";
    frontend.lineAdded(buffer, LineKind::Status);
    strcpy(buffer, "overwritten"); // the list keeps its own copy
    EXPECT_EQ(frontend.log.all(), Lines({"first"}));

    frontend.lineReplaced("first, replaced", LineKind::Status);
    frontend.lineAdded("second", LineKind::Status);
    frontend.lineAdded("third", LineKind::Status);
    frontend.lineReplaced("third, 1", LineKind::Status);
    frontend.lineReplaced("third, 2", LineKind::Status);
    // Each replacement goes to the index of the last appended line.
    EXPECT_EQ(frontend.operations,
              Lines({"add first", "delete 0", "insert 0 first, replaced", "add second", "add third",
                     "delete 2", "insert 2 third, 1", "delete 2", "insert 2 third, 2"}));
    EXPECT_EQ(frontend.log.all(), Lines({"first, replaced", "second", "third, 2"}));
}

TEST(StatusLog, ListRulesOfAListBox)
{
    LineList list;
    list.add("a");
    // One line is present, so 5 and -1 are both out of range and nothing is removed.
    EXPECT_FALSE(list.remove(5));
    EXPECT_FALSE(list.remove(-1));
    // Index 7 is past the end and refused with -1; as an argument, -1 means append, which lands at
    // 1.
    EXPECT_EQ(list.insert(7, "refused"), -1);
    EXPECT_EQ(list.insert(-1, "end"), 1);
    EXPECT_EQ(list.insert(0, "top"), 0);
    EXPECT_EQ(list.all(), Lines({"top", "a", "end"}));
}
