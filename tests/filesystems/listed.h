// The listers run in the test process: list an image, find a file, and copy
// it through its runs as the core will.
#pragma once

#include <string>
#include <vector>

#include "extract/filesystems/filesystem.h"
#include "support/files.h"
#include "support/story_builder.h"

struct Listed {
    Failure error = Failure::none;
    std::vector<DiskFile> files;
    const DiskFile* find(const std::string& name) const
    {
        for (const DiskFile& f : files)
            if (f.name == name) return &f;
        return nullptr;
    }
};

inline Listed list_image(FileSystemLister lister, const Bytes& image)
{
    Listed l;
    l.error = lister(image.data(), image.size(), l.files);
    return l;
}

// The file's bytes from the image (zeros for a zero_run); every other run
// must lie inside it.
inline Bytes copy_runs(const Bytes& image, const DiskFile& file)
{
    Bytes out;
    for (const FileRun& r : file.runs) {
        if (r.offset == zero_run && r.length > 0) {
            out.insert(out.end(), std::size_t(r.length), 0);
            continue;
        }
        if (r.offset < 0 || r.length < 0 || std::size_t(r.offset) + std::size_t(r.length) > image.size()) {
            ADD_FAILURE() << "run past the image in " << file.name;
            return out;
        }
        out.insert(out.end(), image.begin() + r.offset, image.begin() + r.offset + r.length);
    }
    return out;
}

// The file's runs start with the story (the allocation may hold more).
inline ::testing::AssertionResult holds_story(const Bytes& image, const DiskFile* file, const Bytes& story)
{
    if (file == nullptr) return ::testing::AssertionFailure() << "file not listed";
    if (file->truncated) return ::testing::AssertionFailure() << file->name << " truncated";
    const Bytes copied = copy_runs(image, *file);
    if (copied.size() < story.size() || !std::equal(story.begin(), story.end(), copied.begin()))
        return ::testing::AssertionFailure() << file->name << ": " << copied.size() << " bytes, not the story's "
                                             << story.size();
    return ::testing::AssertionSuccess();
}

// A story of the version and length, its body from the seed.
inline Bytes story_of(int version, std::size_t length, std::uint32_t seed = 7)
{
    StoryOptions o;
    o.version = version;
    o.length = length;
    o.seed = seed;
    return make_story(o);
}
