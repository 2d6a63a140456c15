// The story among a file system's files.  The same header score and the same
// length and checksum rules as a story found anywhere else on a disk.
#include "extract/filesystems/story_file.h"

#include <cstring>

#include "story/header_score.h"
#include "story/known_releases.h"
#include "story/story_header.h"

namespace {

// Whether the run can be read: zeros, or bytes inside the image.
bool run_inside(std::size_t size, const FileRun& r)
{
    if (r.length < 0) return false;
    if (r.offset == zero_run) return true;
    return r.offset >= 0 && r.offset + r.length <= static_cast<std::int64_t>(size);
}

// The file's bytes that the image holds, through its runs in order.
std::int64_t available_bytes(std::size_t size, const DiskFile& file)
{
    std::int64_t total = 0;
    for (const FileRun& r : file.runs) {
        if (!run_inside(size, r)) break;
        total += r.length;
    }
    return total < file.length ? total : file.length;
}

bool serial_matches(const char* row, const std::uint8_t* header)
{
    for (int i = 0; i < story_serial_length; ++i) {
        if (static_cast<std::uint8_t>(row[i]) != header[hdr_serial + i]) return false;
        if (row[i] == 0) return true;
    }
    return true;
}

// The sum of the file's bytes from 64 up to end.
std::uint16_t file_sum(const std::uint8_t* image, std::size_t size, const DiskFile& file, std::int64_t end)
{
    std::uint32_t sum = 0;
    std::int64_t at = 0;
    for (const FileRun& r : file.runs) {
        if (at >= end || !run_inside(size, r)) break;
        std::int64_t from = at < story_header_size ? story_header_size - at : 0;
        std::int64_t to = end - at < r.length ? end - at : r.length;
        if (r.offset != zero_run)
            for (std::int64_t i = from; i < to; ++i) sum += image[r.offset + i];
        at += r.length;
    }
    return static_cast<std::uint16_t>(sum);
}

} // namespace

std::size_t read_file_bytes(const std::uint8_t* image, std::size_t size, const DiskFile& file,
                            std::int64_t from, std::uint8_t* out, std::size_t n)
{
    std::size_t done = 0;
    std::int64_t at = 0;
    for (const FileRun& r : file.runs) {
        if (done == n) break;
        if (!run_inside(size, r)) break;
        if (from < at + r.length) {
            const std::int64_t skip = from > at ? from - at : 0;
            std::size_t take = static_cast<std::size_t>(r.length - skip);
            if (take > n - done) take = n - done;
            if (r.offset == zero_run)
                std::memset(out + done, 0, take);
            else
                std::memcpy(out + done, image + r.offset + skip, take);
            done += take;
            from += static_cast<std::int64_t>(take);
        }
        at += r.length;
    }
    return done;
}

namespace {

// The file as a story: false when it is none (no plausible header, or less
// of it on the disk than the header's length).
bool judge_story_file(const std::uint8_t* image, std::size_t size, const DiskFile& file, int index,
                      StoryChoice& out)
{
    std::uint8_t h[story_header_size];
    if (read_file_bytes(image, size, file, 0, h, sizeof h) != sizeof h) return false;
    const std::int32_t score = score_header(h);
    if (score < header_accept_score) return false;

    const unsigned version = h[hdr_version];
    const std::uint16_t release = header_word(h, hdr_release);
    std::int64_t length = std::int64_t{story_length_scale(version)} * header_word(h, hdr_file_length);
    std::uint16_t expected = header_word(h, hdr_checksum);
    if (length == 0) {
        for (const KnownRelease& row : known_releases) {
            if (row.release == release && (version == 1 || serial_matches(row.serial, h))) {
                expected = row.checksum;
                length = row.length;
            }
        }
    }
    const std::int64_t available = available_bytes(size, file);
    const std::int64_t cap = story_version_cap(version);
    StoryChecksum checksum = StoryChecksum::unknown;
    if (length == 0) {
        length = available < cap ? available : cap;
    } else {
        if (length > available || length > cap) return false;
        checksum = file_sum(image, size, file, length) == expected ? StoryChecksum::good : StoryChecksum::bad;
    }
    out = StoryChoice{index, static_cast<std::int32_t>(length), score, checksum};
    return true;
}

} // namespace

StoryChoice choose_story(const std::uint8_t* image, std::size_t size, const std::vector<DiskFile>& files)
{
    StoryChoice best;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StoryChoice c;
        if (!judge_story_file(image, size, files[i], static_cast<int>(i), c)) continue;
        const bool good = c.checksum == StoryChecksum::good;
        const bool best_good = best.checksum == StoryChecksum::good;
        if (best.file < 0 || (good && !best_good) || (good == best_good && c.score > best.score)) best = c;
    }
    return best;
}

std::vector<StoryChoice> story_candidates(const std::uint8_t* image, std::size_t size,
                                          const std::vector<DiskFile>& files)
{
    std::vector<StoryChoice> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StoryChoice c;
        if (judge_story_file(image, size, files[i], static_cast<int>(i), c)) out.push_back(c);
    }
    return out;
}
