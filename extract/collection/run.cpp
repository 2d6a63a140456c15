// The run over a collection: the catalogue's rows, the threads and the
// output folder.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>

#include "catalogue/ifid.h"
#include "catalogue/listing.h"
#include "catalogue/md5.h"
#include "catalogue/releases.h"
#include "extract/collection/collection.h"
#include "extract/collection/names.h"
#include "extract/collection/sets.h"
#include "platform/files.h"
#include "platform/output_folder.h"
#include "platform/process.h"
#include "story/story_header.h"

namespace {

#ifdef _WIN32
constexpr bool windows_names = true;
#else
constexpr bool windows_names = false;
#endif

const Columns list_columns = {"set",     "images", "kind",    "version", "release", "serial", "length",
                              "verdict", "ifid",   "game",    "damaged", "md5",     "output"};
const Columns all_columns = {"set",     "images", "kind",    "version", "release", "serial", "length",
                             "verdict", "ifid",   "game",    "damaged", "md5",     "output"};

// --------------------------------------------------------------- rows --

// What the catalogue says of a story, beyond the extraction's result.
struct StoryFacts {
    bool present = false;  // a story with its header
    std::string serial;    // unprintable bytes as '?', as tallique shows them
    std::string ifid;
    std::string game;       // with its notes: "Zork I (solid gold)"
    std::string game_name;  // for the file's name: "Zork I"
    std::string md5;
    std::size_t size = 0;  // of the story's bytes
};

StoryFacts facts_of(const ExtractionResult& r)
{
    StoryFacts f;
    if (!r.have_story || r.story.size() < static_cast<std::size_t>(story_header_size)) return f;
    f.present = true;
    const std::uint8_t* h = r.story.data();
    const std::uint8_t* serial = h + hdr_serial;
    for (int i = 0; i < story_serial_length; ++i)
        f.serial += is_printable(serial[i]) ? static_cast<char>(serial[i]) : '?';
    std::string brand;
    if (brand_allowed(serial)) {
        std::size_t at = 0;
        find_brand(r.story.data(), r.story.size(), at, brand);
    }
    f.ifid = story_ifid(r.release, serial, header_word(h, hdr_checksum), brand);
    if (const InfocomRelease* row = find_infocom_release(r.version, r.release, serial)) {
        f.game = infocom_release_title(*row);
        f.game_name = row->game;
    }
    Md5 md5;
    md5_bytes(md5, r.story.data(), r.story.size());
    f.md5 = md5_hex(md5);
    f.size = r.story.size();
    return f;
}

std::string verdict_text(const ExtractionResult& r)
{
    switch (r.verdict) {
    case Verdict::good: return "good";
    case Verdict::bad_checksum: return "bad checksum";
    case Verdict::unknown_checksum: return "unknown checksum";
    case Verdict::no_story: return "no story";
    case Verdict::error: break;
    }
    std::string message = r.message;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return "error: " + message;
}

// The run's exit status as far as a row goes: 0 a story or none found, 1 a
// story damaged (its checksum, or stretches its container marked), 2 a
// failure.
int status_of(const ExtractionResult& r)
{
    if (r.verdict == Verdict::error) return 2;
    if (r.verdict == Verdict::bad_checksum) return 1;
    if (r.have_story && r.damage_warnings > 0 && r.verdict != Verdict::good) return 1;
    return 0;
}

// Whether the reading gives a story to write.
bool writes_story(const ExtractionResult& r, const StoryFacts& f)
{
    return f.present && (r.verdict == Verdict::good || r.verdict == Verdict::bad_checksum ||
                         r.verdict == Verdict::unknown_checksum);
}

// A story whose checksum is wrong is written only under a name that says so,
// never under the one a good copy of its release takes.
bool damaged_story(const ExtractionResult& r) { return r.verdict == Verdict::bad_checksum; }

// A release of a game, as its names go: a good copy and a damaged one of it
// share it.
std::string release_key(const ExtractionResult& r, const StoryFacts& f, const std::string& base)
{
    return base + "\n" + std::to_string(r.version) + "-" + std::to_string(r.release) + "-" + f.serial;
}

Row row_of(const SetReading& s, const StoryFacts& f, const std::string& output)
{
    const ExtractionResult& r = s.result;
    Row row;
    row.push_back(text_field(s.name));
    row.push_back(text_field(s.images));
    row.push_back(r.kind.empty() ? no_field() : text_field(r.kind));
    if (f.present) {
        row.push_back(number_field(r.version));
        row.push_back(number_field(r.release));
        row.push_back(text_field(f.serial));
        row.push_back(number_field(static_cast<std::uint64_t>(r.length)));
    } else {
        for (int i = 0; i < 4; ++i) row.push_back(no_field());
    }
    row.push_back(text_field(verdict_text(r)));
    row.push_back(f.present ? text_field(f.ifid) : no_field());
    row.push_back(f.game.empty() ? no_field() : text_field(f.game));
    row.push_back(number_field(static_cast<std::uint64_t>(r.damage_warnings)));
    row.push_back(f.present ? text_field(f.md5) : no_field());
    row.push_back(output.empty() ? no_field() : text_field(output));
    return row;
}

// ------------------------------------------------------- output folder --

// The thread that writes in order makes its own temporaries (the catalogue,
// a story that no reading thread wrote ahead) in the first slot of the
// signal handlers' table, which no other thread takes; the reading threads
// take the others.
constexpr int ordered_slot = 0;
constexpr int ahead_slot = 1;

// A temporary file in the output folder with the whole of a file's bytes.
struct Temporary {
    std::string name;
    int slot = -1;  // in the signal handlers' table; -1: no file
};

void drop_temporary(const OutputFolder& folder, Temporary& temp)
{
    remove_in(folder, temp.name.c_str());
    platform_forget_temporary(temp.slot);
    temp.slot = -1;
}

// Makes a new temporary file in the folder and writes the bytes into it,
// remembered for the signal handlers from before it is made until it is
// renamed or gone.  False when it could not be made or written whole (and
// nothing is left of it then).
bool write_temporary(const OutputFolder& folder, int first_slot, const std::vector<std::uint8_t>& bytes,
                     Temporary& temp)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = ".pelfry-partial-" + std::to_string(counter++);
        // The thread that takes the signals must take none while it has a
        // slot claimed and not yet made: the handler would wait for ever.
        const HeldSignals held = platform_hold_cleanup_signals();
        const int slot = platform_claim_temporary(first_slot, name.c_str());
        if (slot < 0) {
            platform_release_cleanup_signals(held);
            return false;
        }
        const int fd = create_new_in(folder, name.c_str());
        const int made_error = errno;
        platform_temporary_made(slot, fd >= 0);
        platform_release_cleanup_signals(held);
        if (fd < 0) {
            if (made_error != EEXIST) return false;
            continue;
        }
        temp = Temporary{name, slot};
        if (write_all_and_close(fd, bytes.data(), bytes.size())) return true;
        drop_temporary(folder, temp);
        return false;
    }
    return false;
}

// What the name in the folder holds: nothing, these bytes, or other bytes
// (or something that is not a regular file).
NameHolds holds(const OutputFolder& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    if (!entry_exists_in(folder, name.c_str())) return NameHolds::nothing;
    InputOpen opened;
    std::FILE* f = open_input_in(folder, name.c_str(), opened);
    if (f == nullptr) return NameHolds::other;
    NameHolds result = NameHolds::other;
    if (!stream_is_directory(f)) {
        std::vector<std::uint8_t> have(bytes.size() + 1);
        const std::size_t got = std::fread(have.data(), 1, have.size(), f);
        if (got == bytes.size() && std::equal(bytes.begin(), bytes.end(), have.begin()))
            result = NameHolds::same_story;
    }
    std::fclose(f);
    return result;
}

// The bytes of a temporary file, read back; false when it cannot be read.
bool temporary_bytes(const OutputFolder& folder, const Temporary& temp, std::vector<std::uint8_t>& bytes)
{
    InputOpen opened;
    std::FILE* f = open_input_in(folder, temp.name.c_str(), opened);
    if (f == nullptr) return false;
    std::uint8_t block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + got);
    const bool whole = std::ferror(f) == 0;
    std::fclose(f);
    return whole;
}

// Gives a file the first of the names that is free or holds the same bytes
// already; the name used ("" when the write failed).  Either temp holds the
// bytes, written ahead (bytes is then null: they are read back from it only
// when a name is taken, to compare), or there is no file yet and they are
// written here from bytes, once a name is known to be free (a name that
// holds them already needs no file).  The temporary is renamed or gone when
// this returns.
template <typename NameOf>
std::string settle(const OutputFolder& folder, Temporary temp, const std::vector<std::uint8_t>* bytes,
                   NameOf name_of)
{
    std::vector<std::uint8_t> read_back;
    for (unsigned copy = 1; copy < 100000; ++copy) {
        const std::string name = name_of(copy);
        if (temp.slot < 0) {
            const NameHolds h = holds(folder, name, *bytes);
            if (h == NameHolds::same_story) return name;
            if (h == NameHolds::other) continue;
            if (!write_temporary(folder, ordered_slot, *bytes, temp)) return "";
        }
        if (rename_no_replace_in(folder, temp.name.c_str(), name.c_str())) {
            platform_forget_temporary(temp.slot);
            return name;
        }
        if (!entry_exists_in(folder, name.c_str())) break;  // refused for another reason
        if (bytes == nullptr) {
            if (!temporary_bytes(folder, temp, read_back)) break;
            bytes = &read_back;
        }
        if (holds(folder, name, *bytes) == NameHolds::same_story) {
            drop_temporary(folder, temp);
            return name;
        }
    }
    if (temp.slot >= 0) drop_temporary(folder, temp);
    return "";
}

// ------------------------------------------------------------- the run --

// A reading with what the catalogue says of its story and, with --all, the
// story written ahead into a temporary file, made by the thread that read
// it: the thread that writes in order then only names the files.
struct Ready {
    SetReading reading;
    StoryFacts facts;
    Temporary temp;  // no file when none was written ahead
};

struct Emitter {
    const CollectionOptions& options;
    const OutputFolder& folder;
    const Columns& columns;
    ListingForm form;
    bool keep = false;  // --all: the lines are kept for the catalogue file
    std::vector<std::uint8_t> catalogue_bytes;
    std::map<std::string, std::string> written;  // md5 and length -> name, this run
    std::set<std::string> names_given;           // -l: the names --all would take, this run
    std::set<std::string> good_releases;         // release_key of the good stories named
    int status = 0;
    std::size_t stories = 0;

    void line(const std::string& text)
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (keep) catalogue_bytes.insert(catalogue_bytes.end(), text.begin(), text.end());
    }

    // The story's name: written into the folder with --all, the one it
    // would take with -l ("" when the write failed or none is given: a
    // damaged copy of a release whose good copy the run has named).
    std::string name_story(const SetReading& s, const StoryFacts& f, Temporary temp)
    {
        auto drop = [&] {
            if (temp.slot >= 0) drop_temporary(folder, temp);
        };
        const std::string key = f.md5 + ":" + std::to_string(f.size);
        auto it = written.find(key);
        if (it != written.end()) {
            drop();
            return it->second;
        }
        const std::string base = f.game_name.empty() ? s.base : f.game_name;
        const bool damaged = damaged_story(s.result);
        const std::string release = release_key(s.result, f, base);
        if (damaged && good_releases.count(release) != 0) {
            drop();
            return "";
        }
        const unsigned version = s.result.version, release_number = s.result.release;
        auto name_of = [&](unsigned copy) {
            return story_file_name(base, release_number, f.serial, version, copy, windows_names,
                                   damaged ? " (damaged)" : "");
        };
        std::string name;
        if (options.write) {
            const std::vector<std::uint8_t>* bytes = temp.slot >= 0 ? nullptr : &s.result.story;
            name = settle(folder, std::move(temp), bytes, name_of);
        } else {
            for (unsigned copy = 1; name.empty() || names_given.count(name) != 0; ++copy) name = name_of(copy);
            names_given.insert(name);
        }
        if (!name.empty()) {
            written.emplace(key, name);
            if (!damaged) good_releases.insert(release);
        }
        return name;
    }

    void emit(Ready& r)
    {
        const SetReading& s = r.reading;
        const StoryFacts& f = r.facts;
        std::string output;
        status = std::max(status, status_of(s.result));
        if (writes_story(s.result, f)) {
            const bool named_before = written.count(f.md5 + ":" + std::to_string(f.size)) != 0;
            output = name_story(s, f, std::move(r.temp));
            if (options.write && output.empty() && !damaged_story(s.result)) {
                SetReading copy{s.name, s.base, s.images, {}};
                copy.result.kind = s.result.kind;
                fail_result(copy.result, Failure::cannot_write_output);
                status = 2;
                line(listing_row(form, columns, row_of(copy, StoryFacts{}, "")));
                return;
            }
            if (options.write && !output.empty() && !named_before) ++stories;
        }
        line(listing_row(form, columns, row_of(s, f, output)));
    }
};

void progress(std::size_t done, std::size_t total, std::size_t stories)
{
    std::fprintf(stderr, "\r%zu of %zu sets, %zu stories", done, total, stories);
    std::fflush(stderr);
}

// Reads a set and describes its readings; with a folder (--all), writes each
// story ahead into a temporary file there where the table has a slot left
// (else the thread that writes in order writes it).
std::vector<Ready> read_and_describe(const PlannedSet& set, const OutputFolder* folder)
{
    std::vector<Ready> out;
    for (SetReading& r : read_set(set)) {
        StoryFacts f = facts_of(r.result);
        Temporary temp;
        // Written ahead, the bytes are freed here: by the thread whose
        // memory they are in, and not held while the set waits its turn.
        if (folder != nullptr && writes_story(r.result, f) &&
            write_temporary(*folder, ahead_slot, r.result.story, temp))
            std::vector<std::uint8_t>().swap(r.result.story);
        out.push_back(Ready{std::move(r), std::move(f), std::move(temp)});
    }
    return out;
}

// Reads the count sets with jobs threads (read(i) gives set i's readings),
// handing each set's readings to emit in the sets' order.  The threads take
// the sets' indexes from a counter; whichever thread has read the set next
// in order emits it and every set after it that is read, while the others
// read on, so that the order costs no thread of its own and no hand-over.
// At most a few sets for each thread ahead of the one emitted are held:
// enough that a slow set (one read in several orders) does not leave the
// others idle.  A thread sleeps only when it is that far ahead, and is woken
// alone when its set's turn comes.  The calling thread takes SIGINT and
// SIGTERM meanwhile; the others keep them held.
template <typename Read, typename Emit>
void read_all(std::size_t count, unsigned jobs, Read read, Emit emit)
{
    if (jobs <= 1) {
        for (std::size_t i = 0; i < count; ++i) emit(i, read(i));
        return;
    }
    const std::size_t window = 8 * static_cast<std::size_t>(jobs);
    std::vector<std::vector<Ready>> results(count);
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[count]());
    std::atomic<std::size_t> next{0};           // the next set to read
    std::atomic<std::size_t> emitted{0};        // the sets emitted
    std::atomic<bool> emitting{false};          // a thread is emitting
    std::atomic<unsigned> waiting_for_room{0};  // threads asleep
    std::mutex lock;
    // The sets that wait for room are the ones from emitted + window on, one
    // a thread, so no two of them share a remainder modulo jobs: each sleeps
    // on a variable of its own.
    std::vector<std::condition_variable> room(jobs);
    // Each side stores its own news before it looks at the other's (all in
    // one total order), so that one of the two always sees the other: no
    // read set is left unemitted, and no thread sleeps past its turn.
    auto emit_ready = [&] {
        while (!emitting.exchange(true)) {
            std::size_t e = emitted.load();
            while (e < count && ready[e].load()) {
                emit(e, std::move(results[e]));
                emitted.store(++e);
                if (waiting_for_room.load() != 0) {
                    std::lock_guard<std::mutex> hold(lock);
                    room[(e - 1 + window) % jobs].notify_all();
                }
            }
            emitting.store(false);
            // A set read while this thread was emitting, by a thread that
            // found it at it, is emitted by this one.
            if (e >= count || !ready[e].load()) return;
        }
    };
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            if (i >= emitted.load() + window) {
                std::unique_lock<std::mutex> hold(lock);
                waiting_for_room.fetch_add(1);
                room[i % jobs].wait(hold, [&] { return i < emitted.load() + window; });
                waiting_for_room.fetch_sub(1);
            }
            results[i] = read(i);
            ready[i].store(true);
            emit_ready();
        }
    };
    std::vector<std::thread> threads;
    const HeldSignals held = platform_hold_cleanup_signals();
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);
    platform_release_cleanup_signals(held);
    for (std::thread& t : threads) t.join();
}

int error(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 2;
}

} // namespace

int run_collection(CollectionOptions options)
{
    if (options.jobs == 0) options.jobs = platform_processor_count();

    const Columns& columns = options.write ? all_columns : list_columns;
    OutputFolder folder;
    // Closed on every way out: the library's caller may run again.
    struct Closer {
        OutputFolder& folder;
        ~Closer() { close_output_folder(folder); }
    } closer{folder};
    Emitter out{options, folder, columns, options.json ? ListingForm::json : ListingForm::tsv, false, {}, {},
                {}, {}, 0, 0};
    if (options.write) {
        if (!platform_make_folder(options.outdir.c_str()))
            return error(failure_message(Failure::cannot_make_outdir, {options.outdir}));
        // A folder that takes no file is known before any set is read.
        Temporary probe;
        if (!open_output_folder(options.outdir, folder) ||
            !platform_install_cleanup_handlers(folder.fd, options.outdir.c_str()) ||
            !write_temporary(folder, ordered_slot, {}, probe))
            return error(failure_message(Failure::cannot_write_outdir, {options.outdir}));
        drop_temporary(folder, probe);
        out.keep = true;
    }

    const std::vector<PlannedSet> sets =
        plan_sets(options.paths, options.recurse, options.write ? options.outdir : std::string(), options.jobs);
    const bool show_progress = platform_is_terminal(stderr);
    out.line(listing_header(out.form, columns));
    const OutputFolder* ahead = options.write ? &folder : nullptr;
    read_all(
        sets.size(), options.jobs, [&](std::size_t index) { return read_and_describe(sets[index], ahead); },
        [&](std::size_t index, std::vector<Ready> readings) {
            for (Ready& r : readings) out.emit(r);
            if (show_progress) progress(index + 1, sets.size(), out.stories);
        });
    if (show_progress) std::fprintf(stderr, "\r\033[K");
    std::fflush(stdout);

    if (options.write) {
        const std::string extension = options.json ? ".jsonl" : ".tsv";
        const std::string name =
            settle(folder, Temporary{}, &out.catalogue_bytes,
                   [&](unsigned copy) { return numbered_name("catalogue", extension, copy); });
        if (name.empty()) return error(failure_message(Failure::cannot_write_catalogue, {options.outdir}));
    }
    return out.status;
}
