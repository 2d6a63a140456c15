#include "filesystems/fs_support.h"

#include <gtest/gtest.h>

#include "support/run.h"
#include "support/story_builder.h"

Bytes file_bytes(const Bytes& image, const DiskFile& file)
{
    Bytes out(static_cast<std::size_t>(file.length));
    out.resize(read_file_bytes(image.data(), image.size(), file, 0, out.data(), out.size()));
    return out;
}

const DiskFile* find_file(const std::vector<DiskFile>& files, const std::string& name)
{
    for (const DiskFile& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

Bytes story_through(FileSystemLister list, const Bytes& image, std::vector<DiskFile>* listed)
{
    std::vector<DiskFile> files;
    const Failure why = list(image.data(), image.size(), files);
    EXPECT_EQ(why, Failure::none) << why;
    const StoryChoice choice = choose_story(image.data(), image.size(), files);
    EXPECT_GE(choice.file, 0);
    if (listed != nullptr) *listed = files;
    if (choice.file < 0) return {};
    EXPECT_EQ(choice.checksum, StoryChecksum::good);
    Bytes out(static_cast<std::size_t>(choice.length));
    EXPECT_EQ(read_file_bytes(image.data(), image.size(), files[std::size_t(choice.file)], 0, out.data(),
                              out.size()),
              out.size());
    return out;
}

Bytes test_story(int version, std::size_t length, std::uint32_t seed)
{
    StoryOptions o;
    o.version = version;
    o.length = length;
    o.seed = seed;
    return make_story(o);
}

void shell(const ScratchDir& dir, const std::string& command)
{
    RunResult r = run_program("/bin/sh", {"-c", command}, dir.path());
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}
