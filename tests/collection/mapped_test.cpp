// A mapped drive that is shrunk while it is read: the read past the new end
// gives zeros instead of ending the process, and the mapping says so; the
// drive's listing then fails as unreadable, without the members read since.
#include <gtest/gtest.h>

#include <unistd.h>

#include "extract/core/drives.h"
#include "platform/mapped.h"
#include "support/amigados_writer.h"
#include "support/drive_writer.h"
#include "support/files.h"
#include "support/inform.h"

namespace {

TEST(MappedFile, AReadPastAShrunkEndGivesZerosAndIsNoted)
{
    ScratchDir dir;
    const std::string path = dir.file("drive.img");
    write_file(path, Bytes(1 << 20, 0x5A));
    MappedFile m = map_file(path.c_str());
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.data[(1 << 20) - 1], 0x5A);
    EXPECT_FALSE(mapped_file_shrank(m));
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    EXPECT_EQ(m.data[100], 0x5A);
    EXPECT_FALSE(mapped_file_shrank(m));
    // Past the end: SIGBUS, handled.
    EXPECT_EQ(m.data[(1 << 20) - 1], 0);
    EXPECT_EQ(m.data[65536], 0);
    EXPECT_TRUE(mapped_file_shrank(m));
    unmap_file(m);
    // The guard's place is free again, and a new mapping starts unmarked.
    MappedFile again = map_file(path.c_str());
    ASSERT_NE(again.data, nullptr);
    EXPECT_FALSE(mapped_file_shrank(again));
    unmap_file(again);
}

TEST(MappedFile, ADriveShrunkWhileListedFailsAfterTheMembersReadBefore)
{
    ScratchDir dir;
    const Bytes s = load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    const Bytes v0 = make_amigados({{"A.Data", story_variant(s, 11, "270201"), false}});
    const Bytes v1 = make_amigados({{"B.Data", story_variant(s, 12, "270202"), false}}, AmigaVolume{1, false, "Work"});
    Bytes hdf(7 * 880 * 512, 0);
    put_rdb(hdf, 0, {{1, "DH0", 1, 880, 2, 3}, {2, "DH1", 1, 880, 4, 5, 0x444F5301}});
    std::copy(v0.begin(), v0.end(), hdf.begin() + 2 * 880 * 512);
    std::copy(v1.begin(), v1.end(), hdf.begin() + 4 * 880 * 512);
    const std::string path = dir.file("games.hdf");
    write_file(path, hdf);
    std::vector<std::string> names;
    const DriveListing d = list_drive_members(path, [&](DriveMember& m) {
        names.push_back(m.name);
        // Another program cuts the drive after its first partition.
        ASSERT_EQ(truncate(path.c_str(), 3 * 880 * 512), 0);
    });
    EXPECT_EQ(d.form, DriveForm::partitioned);
    EXPECT_EQ(names, std::vector<std::string>{"DH0/A.Data"});
    EXPECT_EQ(d.failure.failure, Failure::cannot_read_input);
    ASSERT_EQ(d.failure.about.size(), 1u);
    EXPECT_EQ(about_text(d.failure.about[0]), "  " + path + ": it was shrunk while it was read");
}

} // namespace
