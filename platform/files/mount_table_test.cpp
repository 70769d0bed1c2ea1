/*
 * Feeds one table of good and bad lines to the parser and compares the surviving entries, in table
 * order, with a list written by hand; empty input is checked last.
 */
#include "platform/files/mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirvo {
namespace {

TEST(MountTable, ReadsEachLineWithItsMountPointsEscapesUndone) {
    // In the fourth line \sla has no octal digits and \09 is too short for an escape, so both stay
    // as written. The last line has no line feed and must still be read.
    const std::string table =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "30 22 0:26 / /proc rw,nosuid - proc proc rw\n"
        "41 22 0:35 / /mnt/my\\040disk\\011tab\\012line\\134slash rw - tmpfs tmpfs rw\n"
        "42 41 0:36 /sub /srv/back\\slash\\09 rw - tmpfs tmpfs rw\n"
        "not a line of the table\n"
        "44 22 8:x / /bad rw - ext4 /dev/sdb rw\n"
        "43 22 259:65536 / /last rw - ext4 /dev/nvme0n1 rw";
    const std::vector<MountEntry> entries = mountTableFrom(table);
    struct Expected {
        std::uint64_t id, parent;
        unsigned major, minor;
        std::string point;
    };
    const std::vector<Expected> expected = {
        {22, 1, 254, 0, "/"},
        {30, 22, 0, 26, "/proc"},
        {41, 22, 0, 35, "/mnt/my disk\ttab\nline\\slash"},
        {42, 41, 0, 36, "/srv/back\\slash\\09"},
        {43, 22, 259, 65536, "/last"},
    };
    // Stops the test on a wrong count, as the loop below indexes both lists together.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].point);
        EXPECT_EQ(entries[i].id, expected[i].id);
        EXPECT_EQ(entries[i].parent, expected[i].parent);
        EXPECT_EQ(entries[i].major, expected[i].major);
        EXPECT_EQ(entries[i].minor, expected[i].minor);
        EXPECT_EQ(entries[i].point, expected[i].point);
    }
    EXPECT_TRUE(mountTableFrom("").empty());
    // Blank lines give an empty id, which is no number.
    EXPECT_TRUE(mountTableFrom("\n\n").empty());
}

}  // namespace
}  // namespace mirvo
