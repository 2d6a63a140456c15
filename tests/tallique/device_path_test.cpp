// path_names_device, for pelfry's drive form: an output path that names the
// drive's device is refused even when no such device exists, so it must be
// recognised by its spelling as well as by the file it names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "support/files.h"

namespace {

TEST(DevicePath, SameDeviceThroughAnySpelling)
{
    ScratchDir dir;
    std::string d = dir.path();
    mkdir((d + "/dev").c_str(), 0777);
    ASSERT_EQ(symlink("dev", (d + "/link").c_str()), 0);
    write_file(d + "/dev/real", {1});
    std::string absent = d + "/dev/fd0";  // no such entry

    struct Case {
        std::string device, path;
        bool same;
    };
    std::vector<Case> cases = {
        {absent, absent, true},
        {absent, d + "/dev/./fd0", true},
        {absent, d + "/dev//fd0", true},
        {absent, d + "/dev/../dev/fd0", true},
        {absent, d + "/link/fd0", true},
        {absent, d + "/dev/nothing/../fd0", true},
        {absent, d + "/dev/fd1", false},
        {absent, d + "/dev/fd0/x", false},
        {absent, d + "/fd0", false},
        {d + "/dev/real", d + "/link/real", true},
        {d + "/dev/real", d + "/dev/real2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_names_device(c.device.c_str(), c.path.c_str()), c.same) << c.path;

    // A relative path is taken from the current folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((d + "/dev").c_str()), 0);
    EXPECT_TRUE(path_names_device(absent.c_str(), "fd0"));
    EXPECT_TRUE(path_names_device(absent.c_str(), "./fd0"));
    EXPECT_FALSE(path_names_device(absent.c_str(), "../fd0"));
    ASSERT_EQ(chdir(cwd), 0);

    EXPECT_TRUE(path_names_device("/dev/fd0", "/dev/../dev/fd0"));
}

} // namespace
