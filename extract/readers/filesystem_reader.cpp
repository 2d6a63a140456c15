// Reading the story as a file of the disk's own file system.
//
// The disks of the Atari ST, the Macintosh and the Commodore 1571 and 1581
// keep the story as a file; so do many Amiga, Commodore 64, Apple II, PC and
// CP/M disks whose game is not where the machine's reader expects it.  Each
// image is read whole into memory and listed by the file systems its
// machine writes (extract/filesystems/); the story is chosen among the
// files (story_file.h) and then copied from the image slot itself through
// the file's runs, so the core's damage warnings and checksum are those of
// any other copy.
//
// Some listers take another order than the slot holds: ProDOS wants block
// order and an Apple II slot is in DOS order; CP/M wants the sectors of each
// track by their id and a CPC DSK slot keeps them in the track's own order,
// behind a track information block.  Such a slot is reordered into the
// lister's view, and the runs found in the view are mapped back, sector by
// sector, to the slot's bytes.
//
// The fallback: when the machine's reader finds no story or one whose
// checksum is bad, the file systems are read next, and a story found there
// with a good checksum replaces the reader's.  The reader runs with its
// transcript, warnings and story held back (Extraction::held, the story in
// memory), so that whichever result wins is the only one heard and the
// output file is written once.
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "extract/extraction/protocol.h"
#include "extract/filesystems/amigados.h"
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/cbm_dos.h"
#include "extract/filesystems/fat12.h"
#include "extract/filesystems/rt11.h"
#include "extract/filesystems/ti_disk.h"
#include "extract/filesystems/story_file.h"
#include "extract/filesystems/trsdos.h"
#include "extract/readers/readers.h"
#include "extract/layouts/apple_order.h"
#include "extract/layouts/cpc.h"
#include "extract/layouts/rx_order.h"
#include "platform/files.h"

namespace {

// No image these file systems are met on comes near this; a slot larger is
// not listed.
constexpr std::int64_t largest_listed_image = 32 << 20;  // a ProDOS hard disk: 65535 blocks

// The slot's bytes, or false when they cannot be had.
bool slot_bytes(Extraction& x, int image, std::vector<std::uint8_t>& out)
{
    // A small image is copied from its mapping, read once for the reader
    // and every listing.
    std::int64_t kept = 0;
    if (const std::uint8_t* bytes = image_bytes_in_memory(x, image, kept)) {
        if (kept <= 0 || kept > largest_listed_image) return false;
        out.assign(bytes, bytes + kept);
        return true;
    }
    std::FILE* f = x.image_files[image];
    if (f == nullptr || !platform_seek(f, 0, SEEK_END)) return false;
    const std::int64_t size = platform_tell(f);
    if (size <= 0 || size > largest_listed_image || !platform_seek(f, 0, SEEK_SET)) return false;
    out.resize(static_cast<std::size_t>(size));
    return std::fread(out.data(), out.size(), 1, f) == 1;
}

// A lister's view of a slot: the bytes, and where each granule of them lies
// in the slot (empty: the view is the slot).
struct ImageView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t> bytes;  // a reordered view's own bytes
    std::int64_t granule = 0;
    std::vector<std::int64_t> place;
};

bool make_view(const std::vector<std::uint8_t>& slot, FileSystemView view, ImageView& v)
{
    switch (view) {
    case FileSystemView::plain:
        v.data = slot.data();
        v.size = slot.size();
        return true;
    case FileSystemView::prodos_from_dos: {
        // ProDOS block n is sectors 2(n % 8) and 2(n % 8) + 1 of track n / 8
        // in ProDOS order; dos_slot_of_prodos says where DOS order keeps them.
        if (slot.size() != apple2_sector_image_bytes) return false;
        v.granule = apple2_sector_bytes;
        const std::size_t sectors = slot.size() / apple2_sector_bytes;
        v.bytes.resize(slot.size());
        for (std::size_t k = 0; k < sectors; ++k) {
            const std::size_t track = k / apple2_sectors_per_track;
            const std::size_t from = track * apple2_sectors_per_track + dos_slot_of_prodos[k % apple2_sectors_per_track];
            v.place.push_back(static_cast<std::int64_t>(from * apple2_sector_bytes));
            std::memcpy(&v.bytes[k * apple2_sector_bytes], &slot[from * apple2_sector_bytes], apple2_sector_bytes);
        }
        v.data = v.bytes.data();
        v.size = v.bytes.size();
        return true;
    }
    case FileSystemView::cpc_dsk: {
        // The standard DSK: each track's nine sectors by their id (R).
        if (slot.size() != cpc_image_bytes) return false;
        v.granule = cpc_sector_bytes;
        v.bytes.reserve(cpc_tracks * cpc_sectors_per_track * cpc_sector_bytes);
        for (std::size_t t = 0; t < cpc_tracks; ++t) {
            const std::size_t base = cpc_disk_info_bytes + t * cpc_track_bytes;
            if (std::memcmp(&slot[base], "Track-Info", 10) != 0) return false;
            std::size_t order[cpc_sectors_per_track];
            for (std::size_t s = 0; s < cpc_sectors_per_track; ++s) order[s] = s;
            const std::uint8_t* list = &slot[base + 24];
            std::stable_sort(order, order + cpc_sectors_per_track,
                             [&](std::size_t a, std::size_t b) { return list[8 * a + 2] < list[8 * b + 2]; });
            // The CPC's numberings only (0xC1, 0x41 or 1 to 9), as the CPC
            // reader takes them: a track of other IDs is no CPC disk.
            const unsigned first = list[8 * order[0] + 2];
            if (first != 0xC1 && first != 0x41 && first != 0x01) return false;
            for (std::size_t k = 0; k < cpc_sectors_per_track; ++k)
                if (list[8 * order[k] + 2] != first + k) return false;
            for (std::size_t s : order) {
                const std::size_t from = base + cpc_track_info_bytes + s * cpc_sector_bytes;
                v.place.push_back(static_cast<std::int64_t>(from));
                v.bytes.insert(v.bytes.end(), slot.begin() + static_cast<std::ptrdiff_t>(from),
                               slot.begin() + static_cast<std::ptrdiff_t>(from + cpc_sector_bytes));
            }
        }
        v.data = v.bytes.data();
        v.size = v.bytes.size();
        return true;
    }
    case FileSystemView::rx_physical: {
        // RT-11's logical sectors from an RX image in physical order
        // (layouts/rx_order.h), each sector mapped back to its place.
        if (slot.size() != rx01_image_bytes && slot.size() != rx02_image_bytes) return false;
        if (rt11_volume(slot.data(), slot.size())) return false;  // logical order: the plain view reads it
        const std::size_t sector = slot.size() / rx_sectors;
        v.granule = static_cast<std::int64_t>(sector);
        v.bytes.resize(slot.size());
        for (int l = 0; l < rx_sectors; ++l) {
            const RxPlace p = rx_physical_place(l);
            const std::size_t from = static_cast<std::size_t>(p.track * rx_sectors_per_track + p.sector - 1) * sector;
            v.place.push_back(static_cast<std::int64_t>(from));
            std::memcpy(&v.bytes[static_cast<std::size_t>(l) * sector], &slot[from], sector);
        }
        v.data = v.bytes.data();
        v.size = v.bytes.size();
        return true;
    }
    }
    return false;
}

// The file's runs in the view, as runs of the slot.
std::vector<FileRun> slot_runs(const ImageView& v, const DiskFile& file)
{
    if (v.place.empty()) return file.runs;
    std::vector<FileRun> runs;
    for (const FileRun& r : file.runs) {
        if (r.offset == zero_run) {  // zeros are zeros in any order
            runs.push_back(r);
            continue;
        }
        for (std::int64_t at = r.offset, end = r.offset + r.length; at < end;) {
            const std::int64_t g = at / v.granule, within = at % v.granule;
            if (g < 0 || static_cast<std::size_t>(g) >= v.place.size()) return runs;
            const std::int64_t n = std::min(end - at, v.granule - within);
            const std::int64_t offset = v.place[static_cast<std::size_t>(g)] + within;
            if (!runs.empty() && runs.back().offset != zero_run && runs.back().offset + runs.back().length == offset)
                runs.back().length += static_cast<std::int32_t>(n);
            else
                runs.push_back(FileRun{offset, static_cast<std::int32_t>(n)});
            at += n;
        }
    }
    return runs;
}

// The file's damaged stretches in the view, as stretches of the slot.
std::vector<ImageDamage> slot_damage(const ImageView& v, const std::vector<ImageDamage>& damage)
{
    std::vector<ImageDamage> out;
    for (const ImageDamage& d : damage) {
        DiskFile stretch;
        stretch.runs.push_back(FileRun{d.offset, d.length});
        for (const FileRun& r : slot_runs(v, stretch)) out.push_back({r.offset, r.length, d.warning});
    }
    return out;
}

// The story a file system gave.
struct FoundStory {
    const char* fs_name = nullptr;
    int image = 0;
    std::string name;
    std::vector<FileRun> runs;
    StoryChoice choice;
    std::uint8_t header[story_header_size] = {};
    std::vector<ImageDamage> damage;  // what the slot records of itself
    std::vector<ImageDamage> file_damage;  // what the lister found broken in the file's allocation
};

bool better(const StoryChoice& a, const StoryChoice& b)
{
    const bool a_good = a.checksum == StoryChecksum::good, b_good = b.checksum == StoryChecksum::good;
    if (a_good != b_good) return a_good;
    return a.score > b.score;
}

// Calls each(image, path, slot, view, files) for every listing the file
// systems of the images first to first+count-1 give, in that order.
template <typename Each>
void for_each_listing(Extraction& x, int first, int count, FileSystemSet set, Each each)
{
    std::vector<std::uint8_t> slot;
    for (int image = first; image < first + count && image < image_slots; ++image) {
        if (!slot_bytes(x, image, slot)) continue;
        for (int p = 0; p < set.count; ++p) {
            ImageView view;
            if (!make_view(slot, set.paths[p].view, view)) continue;
            std::vector<DiskFile> files;
            if (set.paths[p].fs.list(view.data, view.size, files) != Failure::none) continue;
            each(image, set.paths[p], slot, view, files);
        }
    }
}

// The best story of the file systems of the images first to first+count-1:
// a good checksum first, then the higher score, then the earlier image and
// file system.
bool find_file_story(Extraction& x, int first, int count, FileSystemSet set, FoundStory& best)
{
    bool found = false;
    for_each_listing(x, first, count, set,
                     [&](int image, const FileSystemPath& path, const std::vector<std::uint8_t>& slot,
                         const ImageView& view, const std::vector<DiskFile>& files) {
        const StoryChoice choice = choose_story(view.data, view.size, files);
        if (choice.file < 0) return;
        if (found && !better(choice, best.choice)) return;
        const DiskFile& file = files[static_cast<std::size_t>(choice.file)];
        found = true;
        best.fs_name = path.fs.name;
        best.image = image;
        best.name = file.name;
        best.runs = slot_runs(view, file);
        best.choice = choice;
        read_file_bytes(view.data, view.size, file, 0, best.header, story_header_size);
        best.damage.clear();
        if (path.damage != nullptr) path.damage(slot.data(), slot.size(), best.damage);
        best.file_damage = slot_damage(view, file.damage);
    });
    return found;
}

// Copies the story found through its runs, with the core's protocol.
void read_file_story(Extraction& x, const FoundStory& found)
{
    say(x, "Reading the story from the file \"%s\" of the %s file system.\n", found.name.c_str(), found.fs_name);
    if (!found.damage.empty() && x.image_damage[found.image].empty()) x.image_damage[found.image] = found.damage;
    // The file's own broken sectors, where nothing marks them already.
    std::vector<ImageDamage>& marked = x.image_damage[found.image];
    for (const ImageDamage& d : found.file_damage) {
        const bool overlaps = std::any_of(marked.begin(), marked.end(), [&](const ImageDamage& m) {
            return m.offset < d.offset + d.length && d.offset < m.offset + m.length;
        });
        if (!overlaps) marked.push_back(d);
    }
    offer_header_bytes(x, found.header);
    std::int64_t available = 0;
    for (const FileRun& r : found.runs) available += r.length;
    begin_story(x, available);
    static const std::uint8_t zeros[256] = {};
    for (const FileRun& r : found.runs) {
        if (x.story_remaining <= 0) break;
        if (r.offset == zero_run) {
            // A sparse block: zeros the disk holds no sector for, so no
            // damage of the image can touch them.
            for (std::int32_t done = 0; done < r.length && x.story_remaining > 0;) {
                const std::int32_t n = std::min({r.length - done, x.story_remaining, std::int32_t{256}});
                write_story_bytes(x, zeros, n);
                done += n;
            }
            continue;
        }
        seek_image(x, found.image, r.offset);
        for (std::int32_t done = 0; done < r.length && x.story_remaining > 0;) {
            const std::int32_t before = x.story_remaining;
            copy_story_bytes(x, found.image, r.length - done);
            done += before - x.story_remaining;
        }
    }
    report_checksum(x);
}

// The other games of the file systems of the images first to
// first+count-1, when the extraction asks (Extraction::list_story_files):
// every file that is a story (as the choice among them judges one) and
// whose header is neither the story's read nor that of one gathered
// already, with its bytes up to the story's length.
void gather_story_files(Extraction& x, int first, int count, FileSystemSet set)
{
    if (!x.list_story_files || !x.story_begun) return;
    std::vector<std::vector<std::uint8_t>> headers{
        std::vector<std::uint8_t>(x.best_header.bytes, x.best_header.bytes + story_header_size)};
    for_each_listing(x, first, count, set,
                     [&](int image, const FileSystemPath&, const std::vector<std::uint8_t>&, const ImageView& view,
                         const std::vector<DiskFile>& files) {
        for (const StoryChoice& c : story_candidates(view.data, view.size, files)) {
            const DiskFile& file = files[static_cast<std::size_t>(c.file)];
            std::vector<std::uint8_t> h(story_header_size);
            read_file_bytes(view.data, view.size, file, 0, h.data(), h.size());
            if (std::find(headers.begin(), headers.end(), h) != headers.end()) continue;
            headers.push_back(h);
            DiskStoryFile story{image, file.name, std::vector<std::uint8_t>(static_cast<std::size_t>(c.length))};
            story.bytes.resize(read_file_bytes(view.data, view.size, file, 0, story.bytes.data(), story.bytes.size()));
            x.story_files.push_back(std::move(story));
        }
    });
}

// Puts the output and the holding back as they were before the reader ran
// with it held (a reader may run inside another's fallback), on every way
// out.
struct HeldRun {
    Extraction& x;
    std::FILE* output;
    std::vector<HeldLine>* outer;
    ~HeldRun()
    {
        x.held = outer;
        if (x.output_file == nullptr) x.output_file = output;
    }
};

// The fallback over the images first to first+count-1, the reader run as
// run_reader says.
template <typename Reader>
void with_fallback(Extraction& x, int first, int count, Reader run_reader, FileSystemSet which)
{
    std::vector<HeldLine> held;
    const StoryMark before = x.story_mark();
    const std::size_t story_before = before.story_bytes;

    bool failed = false;
    ExtractionFailure failure;
    {
        HeldRun run{x, x.output_file, x.held};
        x.output_file = nullptr;
        x.held = &held;
        try {
            run_reader();
        } catch (ExtractionFailure& f) {
            failed = true;
            failure = std::move(f);
        }
    }

    // A reader that found no story where it looks (finds_no_story), or one
    // whose checksum is bad, leaves the disk's files to be read.
    const bool wanting = failed ? finds_no_story(failure.failure) : x.checksum_verdict == Verdict::bad_checksum;
    FoundStory found;
    // A story whose checksum is bad is taken only when asked (the
    // collection's rows; the classic form keeps its result): where the
    // reader found none at all, a damaged story is more than none; where
    // the reader's is the same story (by its header) with a bad checksum
    // too, the file's allocation places its bytes, where the reader's
    // layout only assumes them (an FFS disk read as OFS blocks).
    const auto same_story = [&] {
        return std::memcmp(found.header, x.best_header.bytes, story_header_size) == 0;
    };
    if (wanting && find_file_story(x, first, count, which, found) &&
        (found.choice.checksum == StoryChecksum::good ||
         (x.salvage_damaged && (failed || (found.choice.checksum == StoryChecksum::bad && same_story()))))) {
        // The reader's story is forgotten, as if it had never run.
        x.forget_story(before);
        read_file_story(x, found);
        gather_story_files(x, first, count, which);
        return;
    }

    // The reader's result stands, as it would have without the file systems.
    replay_held_lines(x, held);
    if (x.output_file != nullptr) {
        const std::size_t n = x.story.size() - story_before;
        if (n > 0) {
            // An output that existed is truncated only now, at its first
            // story byte, as when the reader writes its story itself.
            prepare_output_for_story(x);
            errno = 0;
            if (std::fwrite(x.story.data() + story_before, n, 1, x.output_file) != 1) fatal_writing(x);
        }
        x.story.resize(story_before);
    }
    if (failed) throw failure;
    gather_story_files(x, first, count, which);
}

} // namespace

void extract_through_file_system(Extraction& x, int count, FileSystemSet which)
{
    FoundStory found;
    if (!find_file_story(x, 0, count, which, found)) fatal(Failure::no_story_header);
    read_file_story(x, found);
    gather_story_files(x, 0, count, which);
}

void extract_through_file_system_or_search(Extraction& x, int count, FileSystemSet which)
{
    FoundStory found;
    if (find_file_story(x, 0, count, which, found)) {
        read_file_story(x, found);
        gather_story_files(x, 0, count, which);
        return;
    }
    extract_generic(x, count);
    gather_story_files(x, 0, count, which);
}

void warn_of_ti_volume_size(Extraction& x, int count)
{
    std::vector<std::uint8_t> slot;
    for (int image = 0; image < count && image < max_images; ++image) {
        if (!slot_bytes(x, image, slot)) continue;
        const std::size_t said = static_cast<std::size_t>(ti_volume_sectors(slot.data(), slot.size()));
        if (said == 0 || said == slot.size() / 256) continue;
        char line[128];
        std::snprintf(line, sizeof line, "Warning: the volume information block gives %zu sectors, the image holds %zu.",
                      said, slot.size() / 256);
        report_warning(x, line);
    }
}

void extract_with_file_system_fallback(Extraction& x, int count, void (*reader)(Extraction&, int),
                                       FileSystemSet which)
{
    with_fallback(x, 0, count, [&] { reader(x, count); }, which);
}

void read_slot_with_file_system_fallback(Extraction& x, int image, void (*reader)(Extraction&, int),
                                         FileSystemSet which)
{
    with_fallback(x, image, 1, [&] { reader(x, image); }, which);
}

bool trs80_volume(const std::uint8_t* image, std::size_t size)
{
    std::vector<DiskFile> files;
    return list_trs80_disk(image, size, files, nullptr) == Failure::none;
}
