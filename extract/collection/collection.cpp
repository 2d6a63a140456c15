// pelfry -l and pelfry --all: see collection.h.

#include "extract/collection/collection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "extract/collection/sets.h"
#include "extract/extraction/carve.h"
#include "extract/extraction/protocol.h"
#include "story/story_structure.h"
#include "extract/core/drives.h"
#include "extract/core/image_kinds.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "story/story_header.h"

namespace {

// ------------------------------------------------------------ the walk --

// One file met by the walk, or a folder that could not be read, kept small
// (a walk may meet many thousand): its path's place in the walk's block of
// paths, its kind's row, and what its size told.
struct Met {
    std::uint32_t path_low = 0;             // offset in Walked::text: its low 32 bits, then its high 8
    std::uint16_t kind = no_kind;           // row in image_kinds, recognised by name, size and first bytes
    std::uint8_t flags = 0;                 // met_* below
    std::uint8_t path_high = 0;
    static constexpr std::uint16_t no_kind = 0xFFFF;
    std::uint64_t path() const { return static_cast<std::uint64_t>(path_high) << 32 | path_low; }
};
constexpr std::uint8_t met_unreadable_folder = 1,
                       met_large = 2,       // more than any floppy: 2 MiB
                       met_short = 4;       // known to be shorter than a story header

// The files of the walk, in the order met.
struct Walked {
    std::string text;  // every path, each ended by '\0'
    std::vector<Met> met;

    const char* path(std::size_t i) const { return text.c_str() + met[i].path(); }
    const ImageKind* kind(std::size_t i) const
    {
        return met[i].kind == Met::no_kind ? nullptr : &image_kinds[met[i].kind];
    }
    std::size_t add(const std::string& path)
    {
        Met m;
        m.path_low = static_cast<std::uint32_t>(text.size());
        m.path_high = static_cast<std::uint8_t>(static_cast<std::uint64_t>(text.size()) >> 32);
        text += path;
        text += '\0';
        met.push_back(m);
        return met.size() - 1;
    }
};

// The kind of the file, as the classic form would recognise it from its
// name, size and first bytes (read_head gives them, false when the file
// cannot be read), into m; none for a file read in one piece or one that
// cannot be read.
template <typename ReadHead>
void kind_of_file(const char* path, ReadHead read_head, Met& m)
{
    std::uint8_t head[kind_head_length];
    std::int64_t size = -1;
    std::size_t got = 0;
    if (!read_head(head, sizeof head, size, got)) return;
    if (size > 2 * 1024 * 1024) m.flags |= met_large;
    if (size >= 0 && size < story_header_size) m.flags |= met_short;
    const ImageKind* kind = recognise_image(base_of(path).c_str(), size, head, got);
    if (kind != nullptr) m.kind = static_cast<std::uint16_t>(kind - image_kinds);
}

// A file of the walk whose first bytes are still to be read: its place in
// the list, its folder (kept open, see keep_walk_folder) and its name there.
struct PendingHead {
    std::size_t met;
    std::size_t folder;
    std::string name;
};

// With several threads the walk only lists, and the files' first bytes are
// read in batches by the threads (an open, a status and a read a file: the
// walk of a large collection was most of what ran on one processor).  A
// batch holds a bounded number of files and of folders kept open.
constexpr std::size_t batch_files = 4096;
constexpr std::size_t batch_folders = 32;

struct WalkContext {
    Walked* walked;
    const std::string* skip;  // the output folder, passed over
    unsigned threads;
    std::string last_folder;  // the folder of the last entry, and whether it is skip
    bool last_skipped = false;
    std::vector<int> kept;  // folders of the batch, -1 where the path stands for one
    std::vector<PendingHead> pending;
    std::string batch_folder;  // the folder of kept.back()
};

void read_pending_heads(WalkContext& w)
{
    const std::size_t count = w.pending.size();
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            const PendingHead& p = w.pending[i];
            Met& m = w.walked->met[p.met];
            const std::string path = w.walked->path(p.met);
            const WalkEntry entry{path, WalkKind::file, w.kept[p.folder], p.name.c_str()};
            kind_of_file(path.c_str(), [&](std::uint8_t* head, std::size_t n, std::int64_t& size,
                                           std::size_t& got) {
                return read_walk_entry_head(entry, head, n, size, got);
            }, m);
        }
    };
    // A thread for every 64 files at most: a small folder is read at once.
    const std::size_t helpers = std::min<std::size_t>(w.threads, (count + 63) / 64);
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    for (int folder : w.kept) release_walk_folder(folder);
    w.kept.clear();
    w.pending.clear();
    w.batch_folder.clear();
}

void visit(void* context, const WalkEntry& entry)
{
    WalkContext& w = *static_cast<WalkContext*>(context);
    if (entry.kind == WalkKind::unreadable_folder) {
        w.walked->met[w.walked->add(entry.path)].flags |= met_unreadable_folder;
        return;
    }
    std::string folder;
    if (!w.skip->empty() || w.threads > 1) folder = folder_of(entry.path);
    if (!w.skip->empty()) {
        if (folder != w.last_folder || w.last_folder.empty()) {
            w.last_folder = folder;
            w.last_skipped = paths_name_same_file(folder.c_str(), w.skip->c_str());
        }
        if (w.last_skipped) return;
    }
    if (entry.kind == WalkKind::file && w.threads > 1) {
        if (w.kept.empty() || folder != w.batch_folder) {
            if (w.kept.size() >= batch_folders) read_pending_heads(w);
            const int kept = keep_walk_folder(entry);
            if (kept >= 0 || entry.folder_fd < 0) {
                w.kept.push_back(kept);
                w.batch_folder = folder;
            } else {
                w.batch_folder.clear();  // no descriptor left: read it here
            }
        }
        if (!w.batch_folder.empty() && folder == w.batch_folder) {
            w.pending.push_back(PendingHead{w.walked->add(entry.path), w.kept.size() - 1, entry.name});
            if (w.pending.size() >= batch_files) read_pending_heads(w);
            return;
        }
    }
    const std::size_t i = w.walked->add(entry.path);
    if (entry.kind == WalkKind::file)
        kind_of_file(entry.path.c_str(), [&](std::uint8_t* head, std::size_t n, std::int64_t& size,
                                             std::size_t& got) {
            return read_walk_entry_head(entry, head, n, size, got);
        }, w.walked->met[i]);
}

// A ProDOS volume larger than any floppy (a hard disk's .hdv or .po) is
// listed as the bare volumes of drives are, a row for each story on it,
// not as one image giving its best story.
bool is_hard_disk_volume(const Walked& w, std::size_t i)
{
    const ImageKind* kind = w.kind(i);
    return kind != nullptr && kind->image == &prodos_volume_image && (w.met[i].flags & met_large) != 0;
}

bool is_loose_image(const Walked& w, std::size_t i)
{
    const ImageKind* kind = w.kind(i);
    return (w.met[i].flags & met_unreadable_folder) == 0 && kind != nullptr && kind->wrapper == Wrapper::none &&
           !is_hard_disk_volume(w, i);
}

// A file of a kind whose converter gathers the whole folder (a KryoFlux
// dump: one stream file a track, trackNN.S.raw): the folder is one image.
bool gathers_folder(const Walked& w, std::size_t i) { return is_loose_image(w, i) && w.kind(i)->gather != nullptr; }

// ---------------------------------------------------------- the reading --

bool good(const ExtractionResult& r) { return r.verdict == Verdict::good; }

// A reader that read the images and found no story on them gives "no story"
// in a row (a blank save disk of any machine), whatever the classic form's
// status for it.
ExtractionResult as_row(ExtractionResult r)
{
    if (r.verdict == Verdict::error && read_and_found_no_story(r.failure)) r.verdict = Verdict::no_story;
    // An image that ended before any header was found is too short to hold
    // a story (a member of a few bytes): none found, as in a picture.
    if (r.verdict == Verdict::error && r.failure == Failure::image_ends_early && !r.have_story)
        r.verdict = Verdict::no_story;
    return r;
}

ExtractionResult extract_quietly(const std::vector<std::string>& inputs, ExtractionOptions options = {})
{
    options.transcript = nullptr;
    options.warnings = nullptr;
    options.salvage_damaged = true;
    options.name_encrypted_members = true;
    options.other_story_files = true;
    options.count_turns = true;  // the confidence column
    return as_row(run_extraction(inputs, options));
}

std::string joined(const std::vector<std::string>& images)
{
    std::string s;
    for (const std::string& i : images) s += (s.empty() ? "" : " + ") + i;
    return s;
}

// The images of an archive's reading as the catalogue names them.
std::string archive_images(const std::string& archive, const std::vector<std::string>& members)
{
    if (members.empty()) return archive;
    std::vector<std::string> named;
    for (const std::string& m : members) named.push_back(archive + ":" + m);
    return joined(named);
}

// One member of a drive, or one carved story, read as the classic form
// would read it as a file of its own (its name is what it is recognised by).
SetReading read_member(const std::string& shown, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    ExtractionOptions options;
    options.first_input_bytes = &bytes;
    ExtractionResult r = extract_quietly({name}, options);
    r.images = {shown};
    return SetReading{shown, stem_of(name), shown, std::move(r)};
}

// The stories carved out of the file, each a reading named FILE@OFFSET;
// none when the file holds at most one, at its start (read as today).
// no_header: the scan offered every offset of the file and none reached
// the mark, so the classic form's own scan (of a subset of those offsets,
// at the same mark) would find no header either.
std::vector<SetReading> carved_readings(const std::string& path, bool& no_header)
{
    no_header = false;
    std::vector<SetReading> out;
    Extraction x;
    x.transcript = nullptr;
    x.warnings = nullptr;
    x.image_info[0].name = path;
    InputOpen opened;
    x.image_files[0] = open_input(path.c_str(), opened);
    if (x.image_files[0] == nullptr || opened != InputOpen::opened) return out;
    try {
        if (!platform_seek(x.image_files[0], 0, SEEK_END)) return out;
        const std::int64_t size = platform_tell(x.image_files[0]);
        const CarveResult carved = carve_stories(x, 0, size);
        no_header = size >= story_header_size && carved.candidates == 0;
        if (carved.stories.empty() || (carved.stories.size() == 1 && carved.stories[0].offset == 0)) return out;
        for (const CarvedStory& c : carved.stories) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.length));
            read_image(x, 0, c.offset, bytes.data(), c.length);
            const std::string shown = path + "@" + std::to_string(c.offset);
            out.push_back(read_member(shown, base_of(path), bytes));
            out.back().base = stem_of(path) + "@" + std::to_string(c.offset);
            out.back().base_is_title = true;
        }
    } catch (const ExtractionFailure&) {
        out.clear();  // read as today, which says why
    }
    return out;
}

// What the classic form calls a file read in one piece ("an unknown file
// format"), as its reader's type line says it.
std::string unknown_format_kind()
{
    std::string kind = kind_machine(nullptr)->type_line;
    while (!kind.empty() && (kind.back() == '\n' || kind.back() == '.')) kind.pop_back();
    return kind;
}

// A path the classic form would take for a drive ("a:") is given as a file.
std::string as_file_path(const std::string& path)
{
    if (path.size() == 2 && path[1] == ':') return "./" + path;
    return path;
}

// How much a reading says: a good story, then one with a bad or unknown
// checksum, then none found, then a failure.
int rank_of(const ExtractionResult& r)
{
    switch (r.verdict) {
    case Verdict::good: return 3;
    case Verdict::bad_checksum:
    case Verdict::unknown_checksum: return r.have_story ? 2 : 0;
    case Verdict::no_story: return 1;
    case Verdict::error: break;
    }
    return 0;
}

// One group of images that may be one game (by their disk markers), and how
// to read them in an order (positions into shown).
struct Group {
    std::string name;                 // the set column
    std::string base;                 // the name for a story of no known game
    std::vector<std::string> shown;   // each image as the images column names it
    bool grouped = false;             // name and base are the group's, its disk markers off
    std::function<ExtractionResult(const std::vector<std::size_t>&)> read;
};

// The story decides what a group is.  A first image that gives a good story
// alone is a game of its own, and so is every image after it.  Else the
// images in marker order, then in the other orders (at most as many as one
// game can have); when none gives a good story, each image is read alone,
// and when one of them is good, or the group gave no story at all, each
// image's own reading is its row (a damaged or blank first disk does not
// hide the games beside it).  The number of images never makes a set.
void read_group(const Group& g, std::vector<SetReading>& out)
{
    const std::size_t n = g.shown.size();
    auto row = [&](const std::vector<std::size_t>& order, ExtractionResult r) {
        std::vector<std::string> shown;
        for (std::size_t i : order) shown.push_back(g.shown[i]);
        out.push_back(SetReading{g.name, g.base, joined(shown), std::move(r), g.grouped});
    };
    std::vector<ExtractionResult> alone(n);
    std::vector<bool> alone_read(n, false);
    auto each_alone = [&] {
        for (std::size_t i = 0; i < n; ++i)
            row({i}, alone_read[i] ? std::move(alone[i]) : g.read({i}));
    };
    if (n == 1) {
        row({0}, g.read({0}));
        return;
    }
    alone[0] = g.read({0});
    alone_read[0] = true;
    if (good(alone[0])) {
        each_alone();
        return;
    }
    ExtractionResult whole;
    bool whole_read = false;
    if (n <= static_cast<std::size_t>(max_images)) {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        whole = g.read(order);
        whole_read = true;
        if (good(whole)) {
            row(order, std::move(whole));
            return;
        }
        // Other orders, in lexicographic order of the positions.
        while (std::next_permutation(order.begin(), order.end())) {
            ExtractionResult r = g.read(order);
            if (good(r)) {
                row(order, std::move(r));
                return;
            }
        }
    }
    bool any_good = false;
    for (std::size_t i = 1; i < n; ++i) {
        alone[i] = g.read({i});
        alone_read[i] = true;
        any_good = any_good || good(alone[i]);
    }
    if (!any_good && whole_read && rank_of(whole) >= 2) {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        row(order, std::move(whole));
        return;
    }
    each_alone();
}

// The members of an archive are unpacked into memory for a few groups at a
// time, at most this much at once (a member larger than it alone): the
// disk and memory a run uses do not grow with the archive.
constexpr std::int64_t unpack_budget = std::int64_t{64} << 20;

// The groups from g on whose members fit the budget together (one group at
// least): the index after the last of them, their members' keys in keys.
std::size_t next_batch(const std::vector<ImageGroup>& groups, std::size_t g,
                       const std::vector<ArchiveMember>& members, std::vector<std::string>& keys)
{
    std::int64_t size = 0;
    std::size_t last = g;
    while (last < groups.size()) {
        std::int64_t more = 0;
        for (std::size_t m : groups[last].members) more += members[m].size;
        if (last > g && size + more > unpack_budget) break;
        size += more;
        for (std::size_t m : groups[last].members) keys.push_back(members[m].key);
        ++last;
    }
    return last;
}

// An archive of several images: its members listed, grouped as loose images
// of one folder are, and each group read as loose images are.
bool read_archive_groups(const PlannedSet& set, bool keep_maps, std::vector<SetReading>& out)
{
    const std::string archive = as_file_path(set.images.front());
    ExtractionOptions list;
    list.member_pass = MemberPass::list;
    const ExtractionResult listed = extract_quietly({archive}, list);
    if (listed.failure != Failure::none || listed.members.size() < 2) return false;

    std::vector<LooseImage> loose;
    for (const ArchiveMember& m : listed.members) loose.push_back(LooseImage{m.key});
    const std::vector<ImageGroup> groups = group_images(loose);
    std::size_t g = 0;
    while (g < groups.size()) {
        std::vector<std::string> keys;
        const std::size_t last = next_batch(groups, g, listed.members, keys);
        ExtractionOptions unpack;
        unpack.member_pass = MemberPass::unpack;
        unpack.archive_members = &keys;
        ExtractionResult unpacked = extract_quietly({archive}, unpack);
        for (; g < last; ++g) {
            const ImageGroup& group = groups[g];
            const std::string first = listed.members[group.members.front()].key;
            Group read;
            read.name = set.name + ":" + (group.name.empty() ? first : group.name);
            read.base = group.name.empty() ? stem_of(first) : base_of(group.name);
            read.grouped = !group.name.empty();
            std::vector<const ArchiveMember*> images;
            for (std::size_t m : group.members) {
                const std::string& key = listed.members[m].key;
                read.shown.push_back(set.images.front() + ":" + key);
                for (const ArchiveMember& u : unpacked.members)
                    if (u.key == key) images.push_back(&u);
            }
            if (unpacked.failure != Failure::none || images.size() != group.members.size()) {
                // The archive could not be unpacked as it was listed.
                ExtractionResult failed = unpacked;
                failed.members.clear();
                if (failed.failure == Failure::none) fail_result(failed, Failure::cannot_read_input);
                out.push_back(SetReading{read.name, read.base, joined(read.shown), std::move(failed)});
                continue;
            }
            read.read = [&images, keep_maps](const std::vector<std::size_t>& order) {
                std::vector<const ArchiveMember*> given;
                for (std::size_t i : order) given.push_back(images[i]);
                ExtractionOptions options;
                options.given_images = &given;
                options.keep_maps = keep_maps;
                return extract_quietly({}, options);
            };
            read_group(read, out);
        }
    }
    return true;
}

// A drive's members as an archive's are read: listed first (names and
// sizes; each member's bytes are read and let go), grouped by their disk
// markers as loose images of one folder are, and read a few groups at a
// time from the members copied out again for those groups alone.  The
// listing's failure, if any, is a row of the image's own after them.
// False when the file is no drive.
bool read_drive_groups(const PlannedSet& set, const std::string& path, std::vector<SetReading>& out)
{
    std::vector<ArchiveMember> listed;
    const DriveListing drive = list_drive_members(path, [&](DriveMember& m) {
        listed.push_back(ArchiveMember{m.name, m.name, static_cast<std::int64_t>(m.bytes.size()), {}});
    });
    if (drive.form == DriveForm::none) return false;

    std::vector<LooseImage> loose;
    for (const ArchiveMember& m : listed) loose.push_back(LooseImage{m.key});
    const std::vector<ImageGroup> groups = group_images(loose);
    std::size_t g = 0;
    while (g < groups.size()) {
        std::vector<std::string> keys;
        const std::size_t last = next_batch(groups, g, listed, keys);
        std::vector<ArchiveMember> copied;
        const DriveKeep keep = [&](const std::string& name, std::int64_t) {
            return std::find(keys.begin(), keys.end(), name) != keys.end();
        };
        list_drive_members(path, [&](DriveMember& m) {
            copied.push_back(ArchiveMember{m.name, m.name, static_cast<std::int64_t>(m.bytes.size()), std::move(m.bytes)});
        }, &keep);
        for (; g < last; ++g) {
            const ImageGroup& group = groups[g];
            const std::string first = listed[group.members.front()].key;
            Group read;
            read.name = set.name + ":" + (group.name.empty() ? first : group.name);
            read.base = group.name.empty() ? stem_of(first) : base_of(group.name);
            read.grouped = !group.name.empty();
            std::vector<const ArchiveMember*> images;
            for (std::size_t m : group.members) {
                const std::string& key = listed[m].key;
                read.shown.push_back(set.images.front() + ":" + key);
                for (const ArchiveMember& c : copied)
                    if (c.key == key) {
                        images.push_back(&c);
                        break;
                    }
            }
            if (images.size() != group.members.size()) {
                // The drive changed between the listing and the copy.
                SetReading r{read.name, read.base, joined(read.shown), {}};
                fail_result(r.result, Failure::cannot_read_input);
                out.push_back(std::move(r));
                continue;
            }
            read.read = [&images](const std::vector<std::size_t>& order) {
                std::vector<const ArchiveMember*> given;
                for (std::size_t i : order) given.push_back(images[i]);
                ExtractionOptions options;
                options.given_images = &given;
                return extract_quietly({}, options);
            };
            read_group(read, out);
        }
    }
    if (drive.failure.failure != Failure::none) {
        SetReading r{set.name, set.base, set.images.front(), {}};
        fail_result(r.result, drive.failure.failure);
        r.result.message = failure_message(drive.failure.failure, drive.failure.names);
        for (const FailureAbout& a : drive.failure.about) r.result.about.push_back(about_text(a));
        out.push_back(std::move(r));
    }
    return true;
}
std::vector<SetReading> read_set_itself(const PlannedSet& set, bool keep_maps);

} // namespace

// Every other game a disk's file system holds (a compilation disk) is a row
// of its own after the set's reading, IMAGE:FILE, read as a drive's member
// is: the disk's own reader's story first.
std::vector<SetReading> read_set(const PlannedSet& set, bool keep_maps)
{
    std::vector<SetReading> readings = read_set_itself(set, keep_maps);
    std::vector<SetReading> out;
    for (SetReading& r : readings) {
        std::vector<DiskStoryFile> others = std::move(r.result.story_files);
        // The images as the row shows them ("game.zip:Disk 1.d64"), one a slot.
        std::vector<std::string> images;
        for (std::size_t from = 0, plus; from <= r.images.size(); from = plus + 3) {
            plus = r.images.find(" + ", from);
            if (plus == std::string::npos) plus = r.images.size();
            images.push_back(r.images.substr(from, plus - from));
        }
        out.push_back(std::move(r));
        for (const DiskStoryFile& f : others) {
            const std::size_t at = static_cast<std::size_t>(f.image);
            const std::string image = at < images.size() ? images[at] : set.images.front();
            out.push_back(read_member(image + ":" + f.name, f.name, f.bytes));
        }
    }
    return out;
}

namespace {

std::vector<SetReading> read_set_itself(const PlannedSet& set, bool keep_maps)
{
    std::vector<SetReading> out;
    if (set.unreadable_folder) {
        SetReading r{set.name, set.base, set.images.front(), {}};
        fail_result(r.result, Failure::cannot_read_folder);
        out.push_back(std::move(r));
        return out;
    }
    if (set.too_short) {
        // Too short to hold a story header, and no image or archive: as a
        // picture or a text is.
        SetReading r{set.name, set.base, set.images.front(), {}};
        fail_result(r.result, Failure::no_story_header);
        r.result.kind = "an unknown file format";
        out.push_back(std::move(r));
        return out;
    }

    if (set.whole_file) {
        const std::string path = as_file_path(set.images.front());
        const bool drive = read_drive_groups(set, path, out);
        if (drive && !out.empty()) return out;
        bool no_header = false;
        if (!drive) out = carved_readings(path, no_header);
        if (!out.empty()) return out;
        if (no_header) {
            // The classic reading's result, without scanning the file again.
            SetReading r{set.name, set.base, set.images.front(), {}};
            fail_result(r.result, Failure::no_story_header);
            r.result.kind = unknown_format_kind();
            r.result.images = {path};
            out.push_back(std::move(r));
            return out;
        }
        // A good story of a file that is no disk image must show a story's
        // structure too: a 16-bit checksum matches by chance.
        ExtractionOptions options;
        options.keep_maps = keep_maps;
        ExtractionResult r = extract_quietly({path}, options);
        if (r.verdict == Verdict::good && !story_structure_holds(r.story.data(), r.story.size())) {
            fail_result(r, Failure::no_story_header);
            r.have_story = false;
            r.story.clear();
        }
        out.push_back(SetReading{set.name, set.base, set.images.front(), std::move(r)});
        return out;
    }

    if (set.archive) {
        if (read_archive_groups(set, keep_maps, out)) return out;
        ExtractionOptions options;
        options.keep_maps = keep_maps;
        ExtractionResult whole = extract_quietly({as_file_path(set.images.front())}, options);
        const std::string shown = archive_images(set.images.front(), whole.images);
        out.push_back(SetReading{set.name, set.base, shown, std::move(whole)});
        return out;
    }
    Group g;
    g.name = set.name;
    g.base = set.base;
    g.grouped = set.name != set.images.front();  // a group's name, or a KryoFlux dump's folder
    g.shown = set.images;
    g.read = [&](const std::vector<std::size_t>& order) {
        std::vector<std::string> paths;
        for (std::size_t i : order) paths.push_back(as_file_path(set.images[i]));
        ExtractionOptions options;
        options.keep_maps = keep_maps;
        return extract_quietly(paths, options);
    };
    read_group(g, out);
    return out;
}

} // namespace

namespace {

// A set's record in the plan: its flags, its name when a group's, its images.
void put_number(std::string& out, std::size_t n)
{
    for (int k = 0; k < 4; ++k) out += static_cast<char>(n >> (8 * k) & 0xFF);
}

void put_text(std::string& out, const char* text, std::size_t length)
{
    put_number(out, length);
    out.append(text, length);
}

} // namespace

Plan::~Plan()
{
    if (file != nullptr) std::fclose(file);
}

// The records go to the file in pieces of this size; what the file does not
// take (a full disk) stays in memory after what it took.
constexpr std::size_t plan_piece = 64 * 1024;

void Plan::add(std::uint8_t flags, const std::string& name, const std::vector<const char*>& images)
{
    kept += static_cast<char>(flags);
    if ((flags & plan_group) != 0) put_text(kept, name.data(), name.size());
    put_number(kept, images.size());
    for (const char* image : images) put_text(kept, image, std::strlen(image));
    ++count;
    if (kept.size() < plan_piece || failed) return;
    if (file == nullptr) {
        file = platform_temporary_stream();
        // Unbuffered: what fwrite says it wrote is in the file.
        if (file == nullptr || std::setvbuf(file, nullptr, _IONBF, 0) != 0) {
            failed = true;
            return;
        }
    }
    const std::size_t n = std::fwrite(kept.data(), 1, kept.size(), file);
    in_file += n;
    kept.erase(0, n);
    failed = !kept.empty();
}

void Plan::start_reading()
{
    if (file != nullptr) std::rewind(file);
}

bool Plan::read(char* to, std::size_t n)
{
    if (file != nullptr && read_from_file < in_file) {
        const std::size_t here = std::min(n, in_file - read_from_file);
        if (std::fread(to, 1, here, file) != here) return false;
        read_from_file += here;
        to += here;
        n -= here;
    }
    if (kept.size() - at < n) return false;
    std::memcpy(to, kept.data() + at, n);
    at += n;
    return true;
}

bool Plan::number(std::size_t& n)
{
    unsigned char b[4];
    if (!read(reinterpret_cast<char*>(b), 4)) return false;
    n = static_cast<std::size_t>(b[0]) | static_cast<std::size_t>(b[1]) << 8 | static_cast<std::size_t>(b[2]) << 16 |
        static_cast<std::size_t>(b[3]) << 24;
    return true;
}

bool Plan::text(std::string& t)
{
    std::size_t n = 0;
    if (!number(n)) return false;
    t.resize(n);
    return n == 0 || read(t.data(), n);
}

namespace {

// Files grouped together: one folder's (the walk taken a folder at a time),
// the paths given as files, or every file met (where two inputs may meet in
// one folder).  Grouping never crosses folders, so a folder's sets are all
// known once its own files are.
struct Batch {
    Walked walked;
    std::vector<std::uint32_t> loose;  // loose image -> index in met
    LooseGroups groups;
    std::vector<bool> in_group;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fronts;  // (met index, group), in order
    std::size_t next_front = 0;
    std::vector<std::string> gathered;  // the folders of the KryoFlux dumps met so far
    std::size_t next = 0;               // the next entry to plan
    bool skipped = false;               // the output folder: its entries are passed over
};

// The loose images grouped by their disk markers, once every file of the
// batch is known.  The stream files of a KryoFlux dump are one set, its
// folder's, read once from the first met (the converter gathers the
// others): they were a set each, every one converting the whole disk again.
void group_batch(Batch& b)
{
    const Walked& walked = b.walked;
    const std::size_t count = walked.met.size();
    for (std::size_t i = 0; i < count; ++i)
        if (is_loose_image(walked, i) && !gathers_folder(walked, i)) b.loose.push_back(static_cast<std::uint32_t>(i));
    b.groups = group_loose(b.loose.size(), [&](std::size_t k) { return std::string_view(walked.path(b.loose[k])); });
    // Each group is placed where its first image in reading order was met;
    // its other images are passed over there.
    b.in_group.assign(count, false);
    for (std::size_t g = 0; g < b.groups.groups.size(); ++g) {
        const LooseGroups::Group& group = b.groups.groups[g];
        for (std::size_t k = 0; k < group.count; ++k) b.in_group[b.loose[b.groups.members[group.first + k]]] = true;
        b.fronts.emplace_back(b.loose[b.groups.members[group.first]], static_cast<std::uint32_t>(g));
    }
    std::sort(b.fronts.begin(), b.fronts.end());
}

// The set that starts at the batch's entry i, if one does, into the plan:
// the sets so come in the order of their first image.
void plan_entry(Batch& b, std::size_t i, Plan& plan)
{
    const Walked& walked = b.walked;
    const char* path = walked.path(i);
    std::vector<const char*> images(1, path);
    if (gathers_folder(walked, i)) {
        const std::string folder = folder_of(path);
        if (std::find(b.gathered.begin(), b.gathered.end(), folder) != b.gathered.end()) return;
        b.gathered.push_back(folder);
        // Named as a group is (its story's name from the folder's), its one
        // image the stream file met first.
        if (folder.empty()) plan.add(0, "", images);
        else plan.add(plan_group, folder, images);
        return;
    }
    if (b.next_front < b.fronts.size() && b.fronts[b.next_front].first == i) {
        const LooseGroups::Group& group = b.groups.groups[b.fronts[b.next_front++].second];
        images.clear();
        for (std::size_t k = 0; k < group.count; ++k) images.push_back(walked.path(b.loose[b.groups.members[group.first + k]]));
        plan.add(plan_group, std::string(walked.path(b.loose[group.named_by]), group.name_length), images);
        return;
    }
    if (b.in_group[i]) return;
    if (is_loose_image(walked, i)) {
        plan.add(0, "", images);
        return;
    }
    const ImageKind* kind = walked.kind(i);
    const bool unreadable = (walked.met[i].flags & met_unreadable_folder) != 0;
    const bool archive = kind != nullptr && kind->wrapper != Wrapper::none;
    std::uint8_t flags = 0;
    if (unreadable) flags |= plan_unreadable_folder;
    if (archive) flags |= plan_archive;
    if (archive && kind->wrapper == Wrapper::zip) flags |= plan_zip;
    if (!unreadable && (kind == nullptr || is_hard_disk_volume(walked, i))) flags |= plan_whole_file;
    if (kind == nullptr && (walked.met[i].flags & met_short) != 0) flags |= plan_too_short;
    plan.add(flags, "", images);
}

void plan_batch(Batch& b, Plan& plan)
{
    group_batch(b);
    for (std::size_t i = 0; i < b.walked.met.size(); ++i) plan_entry(b, i, plan);
}

bool is_folder_kind(EntryKind k) { return k == EntryKind::folder || k == EntryKind::link_to_folder; }

// The path of an entry of the folder, as the walk makes it.
std::string child_of(const std::string& folder, const char* name)
{
    std::string child = folder;
    if (child.empty() || child.back() != '/') child += '/';
    return child + name;
}

// Whether two of the inputs may give files of one folder (by the folder's
// path, which is what groups): the same folder twice, a folder and one
// below it walked with -r, or a file given beside the walk of its folder.
// Their files are then grouped together, as one batch.
bool inputs_may_meet(const std::vector<std::string>& paths, const std::vector<EntryKind>& kinds, bool recurse)
{
    struct Space {
        std::string folder;  // the folder part of the paths it gives
        bool below;          // and every folder below it
    };
    std::vector<Space> spaces;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (is_folder_kind(kinds[i])) spaces.push_back(Space{folder_of(child_of(paths[i], "x")), recurse});
        else spaces.push_back(Space{folder_of(paths[i]), false});
    }
    auto within = [](const Space& s, const std::string& folder) {
        return folder == s.folder || (s.below && folder.size() > s.folder.size() &&
                                      folder.compare(0, s.folder.size(), s.folder) == 0 && folder[s.folder.size()] == '/');
    };
    for (std::size_t i = 0; i < spaces.size(); ++i)
        for (std::size_t j = i + 1; j < spaces.size(); ++j) {
            // Two files given are one batch already.
            if (!is_folder_kind(kinds[i]) && !is_folder_kind(kinds[j])) continue;
            if (within(spaces[i], spaces[j].folder) || within(spaces[j], spaces[i].folder)) return true;
        }
    return false;
}

// The first bytes of the files of a batch (from first on), read by up to
// threads threads (a thread for every 64 files at most); read(i) reads
// entry i's.
template <typename Read>
void read_heads(std::size_t first, std::size_t count, unsigned threads, Read read)
{
    std::atomic<std::size_t> next{first};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) read(i);
    };
    const std::size_t helpers = std::min<std::size_t>(threads, (count - first + 63) / 64);
    std::vector<std::thread> helping;
    for (std::size_t t = 1; t < helpers; ++t) helping.emplace_back(work);
    work();
    for (std::thread& t : helping) t.join();
}

// The walk a folder at a time: each folder's batch made when it is listed,
// its sets planned as its entries are met, and let go when it is left.
struct FolderWalk {
    Plan* plan;
    const std::string* skip;
    unsigned threads;
    std::vector<std::unique_ptr<Batch>> open;  // the folders on the way down
};

void folder_listed(void* context, const WalkListing& listing)
{
    FolderWalk& w = *static_cast<FolderWalk*>(context);
    w.open.push_back(std::make_unique<Batch>());
    Batch& b = *w.open.back();
    b.skipped = !w.skip->empty() && paths_name_same_file(listing.folder.c_str(), w.skip->c_str());
    if (b.skipped) return;
    for (const WalkListed& e : listing.entries) b.walked.add(child_of(listing.folder, e.name));
    read_heads(0, listing.entries.size(), w.threads, [&](std::size_t i) {
        if (listing.entries[i].kind != WalkKind::file) return;
        const std::string path = b.walked.path(i);
        const WalkEntry entry{path, WalkKind::file, listing.folder_fd, listing.entries[i].name};
        kind_of_file(path.c_str(), [&](std::uint8_t* head, std::size_t n, std::int64_t& size, std::size_t& got) {
            return read_walk_entry_head(entry, head, n, size, got);
        }, b.walked.met[i]);
    });
    group_batch(b);
}

void folder_left(void* context, const std::string&)
{
    FolderWalk& w = *static_cast<FolderWalk*>(context);
    if (!w.open.empty()) w.open.pop_back();
}

void folder_entry(void* context, const WalkEntry& entry)
{
    FolderWalk& w = *static_cast<FolderWalk*>(context);
    if (entry.kind == WalkKind::unreadable_folder) {
        w.plan->add(plan_unreadable_folder, "", std::vector<const char*>(1, entry.path.c_str()));
        return;
    }
    if (w.open.empty()) return;
    Batch& b = *w.open.back();
    if (b.skipped || b.next >= b.walked.met.size()) return;
    plan_entry(b, b.next++, *w.plan);
}

void add_given_file(Walked& walked, const std::string& path, EntryKind kind)
{
    const std::size_t i = walked.add(path);
    if (kind == EntryKind::file)
        kind_of_file(path.c_str(), [&](std::uint8_t* head, std::size_t n, std::int64_t& size, std::size_t& got) {
            InputOpen opened;
            return read_stream_head(open_input(path.c_str(), opened), head, n, size, got);
        }, walked.met[i]);
}

} // namespace

Plan plan_collection(const std::vector<std::string>& paths, bool recurse, const std::string& outdir_skip,
                     unsigned threads)
{
    threads = std::max(threads, 1u);
    Plan plan;
    std::vector<EntryKind> kinds;
    for (const std::string& path : paths) kinds.push_back(entry_kind(path.c_str()));

    if (inputs_may_meet(paths, kinds, recurse)) {
        // Every file met in one batch, grouped as a whole.
        Batch all;
        WalkContext w{&all.walked, &outdir_skip, threads, {}, false, {}, {}, {}};
        for (std::size_t k = 0; k < paths.size(); ++k) {
            if (is_folder_kind(kinds[k])) {
                if (recurse) walk_folder_tree(paths[k], visit, &w);
                else walk_folder(paths[k], visit, &w);
                read_pending_heads(w);
            } else {
                add_given_file(all.walked, paths[k], kinds[k]);
            }
        }
        plan_batch(all, plan);
        plan.start_reading();
        return plan;
    }

    // The files given are one batch, grouped before anything is walked; each
    // folder given is walked a folder at a time, and the sets of the files
    // given come where those files stand among the inputs.
    Batch given;
    for (std::size_t k = 0; k < paths.size(); ++k)
        if (!is_folder_kind(kinds[k])) add_given_file(given.walked, paths[k], kinds[k]);
    group_batch(given);
    FolderWalk w{&plan, &outdir_skip, threads, {}};
    const WalkFolderHooks hooks{folder_listed, folder_left};
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (is_folder_kind(kinds[k])) walk_folders(paths[k], recurse, folder_entry, hooks, &w);
        else plan_entry(given, given.next++, plan);
    }
    plan.start_reading();
    return plan;
}

bool next_planned_set(Plan& plan, PlannedSet& s)
{
    s = PlannedSet{};
    char flags_byte = 0;
    if (!plan.read(&flags_byte, 1)) return false;
    const auto flags = static_cast<std::uint8_t>(flags_byte);
    const bool group = (flags & plan_group) != 0;
    if (group && !plan.text(s.name)) return false;
    std::size_t count = 0;
    if (!plan.number(count) || count == 0) return false;
    s.images.resize(count);
    for (std::string& image : s.images)
        if (!plan.text(image)) return false;
    if (!group) s.name = s.images.front();
    s.base = group ? base_of(s.name) : stem_of(s.name);
    s.archive = (flags & plan_archive) != 0;
    s.zip = (flags & plan_zip) != 0;
    s.unreadable_folder = (flags & plan_unreadable_folder) != 0;
    s.whole_file = (flags & plan_whole_file) != 0;
    s.too_short = (flags & plan_too_short) != 0;
    return true;
}

std::vector<PlannedSet> plan_sets(const std::vector<std::string>& paths, bool recurse,
                                  const std::string& outdir_skip, unsigned threads)
{
    Plan plan = plan_collection(paths, recurse, outdir_skip, threads);
    std::vector<PlannedSet> sets(plan.count);
    for (PlannedSet& s : sets) next_planned_set(plan, s);
    return sets;
}
