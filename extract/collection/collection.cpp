// pelfry -l and pelfry --all: see collection.h.

#include "extract/collection/collection.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "extract/collection/drives.h"
#include "extract/collection/sets.h"
#include "extract/extraction/carve.h"
#include "extract/extraction/protocol.h"
#include "story/story_structure.h"
#include "extract/core/image_kinds.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace {

// ------------------------------------------------------------ the walk --

// One file met by the walk, or a folder that could not be read.
struct Met {
    std::string path;
    bool unreadable_folder = false;
    const ImageKind* kind = nullptr;  // recognised by name, size and first bytes
};

// The kind of the file, as the classic form would recognise it from its
// name, size and first bytes (read_head gives them, false when the file
// cannot be read); null for a file read in one piece or one that cannot be
// read.
template <typename ReadHead>
const ImageKind* kind_of_file(const std::string& path, ReadHead read_head)
{
    std::uint8_t head[kind_head_length];
    std::int64_t size = -1;
    std::size_t got = 0;
    if (!read_head(head, sizeof head, size, got)) return nullptr;
    return recognise_image(base_of(path).c_str(), size, head, got);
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
    std::vector<Met>* met;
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
            Met& m = (*w.met)[p.met];
            const WalkEntry entry{m.path, WalkKind::file, w.kept[p.folder], p.name.c_str()};
            m.kind = kind_of_file(m.path, [&](std::uint8_t* head, std::size_t n, std::int64_t& size,
                                              std::size_t& got) {
                return read_walk_entry_head(entry, head, n, size, got);
            });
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
    Met m;
    m.path = entry.path;
    if (entry.kind == WalkKind::unreadable_folder) {
        m.unreadable_folder = true;
        w.met->push_back(std::move(m));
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
            w.pending.push_back(PendingHead{w.met->size(), w.kept.size() - 1, entry.name});
            w.met->push_back(std::move(m));
            if (w.pending.size() >= batch_files) read_pending_heads(w);
            return;
        }
    }
    if (entry.kind == WalkKind::file)
        m.kind = kind_of_file(entry.path, [&](std::uint8_t* head, std::size_t n, std::int64_t& size,
                                              std::size_t& got) {
            return read_walk_entry_head(entry, head, n, size, got);
        });
    w.met->push_back(std::move(m));
}

bool is_loose_image(const Met& m)
{
    return !m.unreadable_folder && m.kind != nullptr && m.kind->wrapper == Wrapper::none;
}

// ---------------------------------------------------------- the reading --

bool good(const ExtractionResult& r) { return r.verdict == Verdict::good; }

ExtractionResult extract_quietly(const std::vector<std::string>& inputs,
                                 const std::vector<std::string>* members)
{
    ExtractionOptions options;
    options.transcript = nullptr;
    options.warnings = nullptr;
    options.archive_members = members;
    return run_extraction(inputs, options);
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
    options.transcript = nullptr;
    options.warnings = nullptr;
    options.first_input_bytes = &bytes;
    ExtractionResult r = run_extraction({name}, options);
    r.images = {shown};
    return SetReading{shown, stem_of(name), shown, std::move(r)};
}

// The stories carved out of the file, each a reading named FILE@OFFSET;
// none when the file holds at most one, at its start (read as today).
std::vector<SetReading> carved_readings(const std::string& path)
{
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
        if (carved.stories.empty() || (carved.stories.size() == 1 && carved.stories[0].offset == 0)) return out;
        for (const CarvedStory& c : carved.stories) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.length));
            read_image(x, 0, c.offset, bytes.data(), c.length);
            const std::string shown = path + "@" + std::to_string(c.offset);
            out.push_back(read_member(shown, base_of(path), bytes));
            out.back().base = stem_of(path) + "@" + std::to_string(c.offset);
        }
    } catch (const ExtractionFailure&) {
        out.clear();  // read as today, which says why
    }
    return out;
}

// A path the classic form would take for a drive ("a:") is given as a file.
std::string as_file_path(const std::string& path)
{
    if (path.size() == 2 && path[1] == ':') return "./" + path;
    return path;
}

} // namespace

std::vector<SetReading> read_set(const PlannedSet& set)
{
    std::vector<SetReading> out;
    if (set.unreadable_folder) {
        SetReading r{set.name, set.base, set.images.front(), {}};
        fail_result(r.result, Failure::cannot_read_folder);
        out.push_back(std::move(r));
        return out;
    }

    if (set.whole_file) {
        const std::string path = as_file_path(set.images.front());
        const bool drive = list_drive_members(path, [&](DriveMember& m) {
            out.push_back(read_member(set.images.front() + ":" + m.name, m.name, m.bytes));
        });
        if (!drive) out = carved_readings(path);
        if (!out.empty()) return out;
        // A good story of a file that is no disk image must show a story's
        // structure too: a 16-bit checksum matches by chance.
        ExtractionResult r = extract_quietly({path}, nullptr);
        if (r.verdict == Verdict::good && !story_structure_holds(r.story.data(), r.story.size())) {
            fail_result(r, Failure::no_story_header);
            r.have_story = false;
            r.story.clear();
        }
        out.push_back(SetReading{set.name, set.base, set.images.front(), std::move(r)});
        return out;
    }

    // Reads the images (paths, or an archive's members) in one order.
    auto read = [&](const std::vector<std::string>& images) {
        if (set.archive) return extract_quietly({as_file_path(set.images.front())}, &images);
        std::vector<std::string> paths;
        for (const std::string& p : images) paths.push_back(as_file_path(p));
        return extract_quietly(paths, nullptr);
    };
    auto shown = [&](const std::vector<std::string>& images) {
        return set.archive ? archive_images(set.images.front(), images) : joined(images);
    };

    std::vector<std::string> images = set.images;
    ExtractionResult whole;
    bool whole_read = false;
    if (set.archive) {
        whole = extract_quietly({as_file_path(set.images.front())}, nullptr);
        whole_read = true;
        images = whole.images;
        if (!set.zip || images.size() < 2) {
            out.push_back(SetReading{set.name, set.base, shown(images), std::move(whole)});
            return out;
        }
    }
    if (images.size() < 2) {
        ExtractionResult r = read(images);
        out.push_back(SetReading{set.name, set.base, shown(images), std::move(r)});
        return out;
    }

    // The story decides: a first image that gives a good story alone is a
    // game of its own, and so is every image after it.  So is every image
    // of a group larger than any one game's (zork1 ... zork9, say).
    const bool too_many = !set.archive && images.size() > static_cast<std::size_t>(max_images);
    ExtractionResult first = read({images.front()});
    if (good(first) || too_many) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            ExtractionResult r = i == 0 ? std::move(first) : read({images[i]});
            const std::string name = set.archive ? set.images.front() + ":" + images[i] : images[i];
            out.push_back(SetReading{name, stem_of(images[i]), shown({images[i]}), std::move(r)});
        }
        return out;
    }
    if (!whole_read) whole = read(images);
    if (!good(whole) && images.size() <= static_cast<std::size_t>(max_images)) {
        // Other orders, in lexicographic order of the positions.
        std::vector<std::size_t> order(images.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        while (std::next_permutation(order.begin(), order.end())) {
            std::vector<std::string> tried;
            for (std::size_t i : order) tried.push_back(images[i]);
            ExtractionResult r = read(tried);
            if (good(r)) {
                out.push_back(SetReading{set.name, set.base, shown(tried), std::move(r)});
                return out;
            }
        }
    }
    out.push_back(SetReading{set.name, set.base, shown(images), std::move(whole)});
    return out;
}

std::vector<PlannedSet> plan_sets(const std::vector<std::string>& paths, bool recurse,
                                  const std::string& outdir_skip, unsigned threads)
{
    std::vector<Met> met;
    WalkContext w{&met, &outdir_skip, std::max(threads, 1u), {}, false, {}, {}, {}};
    for (const std::string& path : paths) {
        const EntryKind kind = entry_kind(path.c_str());
        if (kind == EntryKind::folder || kind == EntryKind::link_to_folder) {
            if (recurse) walk_folder_tree(path, visit, &w);
            else walk_folder(path, visit, &w);
            read_pending_heads(w);
            continue;
        }
        Met m;
        m.path = path;
        if (kind == EntryKind::file)
            m.kind = kind_of_file(path, [&](std::uint8_t* head, std::size_t n, std::int64_t& size,
                                            std::size_t& got) {
                InputOpen opened;
                return read_stream_head(open_input(path.c_str(), opened), head, n, size, got);
            });
        met.push_back(std::move(m));
    }

    // Sets in the order of their first image.
    std::vector<LooseImage> loose;
    std::vector<std::size_t> loose_at;  // loose image -> index in met
    for (std::size_t i = 0; i < met.size(); ++i)
        if (is_loose_image(met[i])) {
            loose.push_back(LooseImage{met[i].path});
            loose_at.push_back(i);
        }
    const std::vector<ImageGroup> groups = group_images(loose);
    std::vector<std::pair<std::size_t, PlannedSet>> placed;
    for (const ImageGroup& g : groups) {
        PlannedSet s;
        for (std::size_t m : g.members) s.images.push_back(loose[m].path);
        s.name = g.name.empty() ? s.images.front() : g.name;
        s.base = g.name.empty() ? stem_of(s.name) : base_of(g.name);
        placed.emplace_back(loose_at[g.members.front()], std::move(s));
    }
    for (std::size_t i = 0; i < met.size(); ++i) {
        if (is_loose_image(met[i])) continue;
        PlannedSet s;
        s.name = met[i].path;
        s.base = stem_of(met[i].path);
        s.images.push_back(met[i].path);
        s.unreadable_folder = met[i].unreadable_folder;
        s.archive = met[i].kind != nullptr && met[i].kind->wrapper != Wrapper::none;
        s.zip = s.archive && met[i].kind->wrapper == Wrapper::zip;
        s.whole_file = !s.unreadable_folder && met[i].kind == nullptr;
        placed.emplace_back(i, std::move(s));
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PlannedSet> sets;
    sets.reserve(placed.size());
    for (auto& p : placed) sets.push_back(std::move(p.second));
    return sets;
}
