// The run over a collection: the catalogue's rows, the threads, the output
// folder and the command line.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "catalogue/ifid.h"
#include "catalogue/listing.h"
#include "catalogue/md5.h"
#include "catalogue/releases.h"
#include "extract/collection/collection.h"
#include "extract/collection/names.h"
#include "extract/collection/sets.h"
#include "platform/create.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/rename.h"
#include "story/story_header.h"

namespace {

#ifdef _WIN32
constexpr bool windows_names = true;
#else
constexpr bool windows_names = false;
#endif

const Columns list_columns = {"set",    "images", "kind",  "version", "release", "serial", "length",
                              "verdict", "ifid",  "game",  "damaged", "md5"};
const Columns all_columns = {"set",     "images", "kind",    "version", "release", "serial", "length",
                             "verdict", "ifid",   "game",    "damaged", "md5",     "output"};

const char* const collection_usage =
    "Usage: pelfry -l [-r] [--json] PATH...\n"
    "       pelfry --all [-r] [-j N] [--json] -o OUTDIR PATH...";

// --------------------------------------------------------------- rows --

// What the catalogue says of a story, beyond the extraction's result.
struct StoryFacts {
    bool present = false;  // a story with its header
    std::string serial;    // unprintable bytes as '?', as tallique shows them
    std::string ifid;
    std::string game;       // with its notes: "Zork I (solid gold)"
    std::string game_name;  // for the file's name: "Zork I"
    std::string md5;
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

bool fails(const ExtractionResult& r)
{
    return r.verdict == Verdict::bad_checksum || r.verdict == Verdict::error;
}

// Whether the reading gives a story to write.
bool writes_story(const ExtractionResult& r, const StoryFacts& f)
{
    return f.present && (r.verdict == Verdict::good || r.verdict == Verdict::bad_checksum ||
                         r.verdict == Verdict::unknown_checksum);
}

Row row_of(const SetReading& s, const StoryFacts& f, bool with_output, const std::string& output)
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
    if (with_output) row.push_back(output.empty() ? no_field() : text_field(output));
    return row;
}

// ------------------------------------------------------- output folder --

constexpr int story_slot = 0;
constexpr int catalogue_slot = 1;

std::string in_folder(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// What the name in the folder holds: nothing, these bytes, or other bytes
// (or something that is not a regular file).
NameHolds holds(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    if (!path_entry_exists(path.c_str())) return NameHolds::nothing;
    InputOpen opened;
    std::FILE* f = open_input(path.c_str(), opened);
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

// A new temporary file in the folder, remembered for the signal handlers.
std::FILE* create_temporary(const std::string& folder, int slot, std::string& path)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = in_folder(folder, ".pelfry-partial-" + std::to_string(counter++));
        // Remembered once it is ours: a signal must never remove a file of
        // that name that something else made.
        // No signal may fall between making the file and remembering it.
        platform_hold_cleanup_signals();
        std::FILE* f = create_new_file(path.c_str());
        const int made_error = errno;
        if (f != nullptr) {
            const bool remembered = platform_remember_temporary(slot, path.c_str());
            platform_release_cleanup_signals();
            if (remembered) return f;
            std::fclose(f);
            std::remove(path.c_str());
            return nullptr;
        }
        platform_release_cleanup_signals();
        if (made_error != EEXIST) return nullptr;
    }
    return nullptr;
}

void drop_temporary(int slot, const std::string& path)
{
    std::remove(path.c_str());
    platform_forget_temporary(slot);
}

// Gives the whole temporary file the first of the names that is free or
// holds the same bytes already; the name used ("" when the write failed).
template <typename NameOf>
std::string settle(const std::string& folder, int slot, const std::vector<std::uint8_t>& bytes,
                   NameOf name_of)
{
    for (unsigned copy = 1; copy < 100000; ++copy) {
        const std::string name = name_of(copy);
        const std::string path = in_folder(folder, name);
        const NameHolds h = holds(path, bytes);
        if (h == NameHolds::same_story) return name;
        if (h == NameHolds::other) continue;
        std::string temp;
        std::FILE* f = create_temporary(folder, slot, temp);
        if (f == nullptr) return "";
        const bool written = (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
        if (std::fclose(f) != 0 || !written) {
            drop_temporary(slot, temp);
            return "";
        }
        if (rename_no_replace(temp.c_str(), path.c_str())) {
            platform_forget_temporary(slot);
            return name;
        }
        drop_temporary(slot, temp);
        if (!path_entry_exists(path.c_str())) return "";  // refused for another reason
    }
    return "";
}

// ------------------------------------------------------------- the run --

struct Emitter {
    const CollectionOptions& options;
    const Columns& columns;
    ListingForm form;
    bool keep = false;  // --all: the lines are kept for the catalogue file
    std::vector<std::uint8_t> catalogue_bytes;
    std::map<std::string, std::string> written;  // md5 and length -> name, this run
    bool failed = false;
    std::size_t stories = 0;

    void line(const std::string& text)
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (keep) catalogue_bytes.insert(catalogue_bytes.end(), text.begin(), text.end());
    }

    std::string write_story(const SetReading& s, const StoryFacts& f)
    {
        const std::string key = f.md5 + ":" + std::to_string(s.result.story.size());
        auto it = written.find(key);
        if (it != written.end()) return it->second;
        const std::string base = f.game_name.empty() ? s.base : f.game_name;
        const unsigned version = s.result.version, release = s.result.release;
        const std::string name = settle(options.outdir, story_slot, s.result.story, [&](unsigned copy) {
            return story_file_name(base, release, f.serial, version, copy, windows_names);
        });
        if (!name.empty()) written.emplace(key, name);
        return name;
    }

    void emit(const SetReading& s, const StoryFacts& f)
    {
        std::string output;
        bool write_failed = false;
        if (options.write && writes_story(s.result, f)) {
            output = write_story(s, f);
            write_failed = output.empty();
            if (!output.empty()) ++stories;
        }
        if (fails(s.result)) failed = true;
        if (write_failed) {
            SetReading copy{s.name, s.base, s.images, {}};
            copy.result.kind = s.result.kind;
            copy.result.verdict = Verdict::error;
            copy.result.message = "Cannot write output file";
            failed = true;
            line(listing_row(form, columns, row_of(copy, StoryFacts{}, options.write, "")));
            return;
        }
        line(listing_row(form, columns, row_of(s, f, options.write, output)));
    }
};

void progress(std::size_t done, std::size_t total, std::size_t stories)
{
    std::fprintf(stderr, "\r%zu of %zu sets, %zu stories", done, total, stories);
    std::fflush(stderr);
}

// A reading with what the catalogue says of its story, made by the thread
// that read it.
struct Ready {
    SetReading reading;
    StoryFacts facts;
};

std::vector<Ready> read_and_describe(const PlannedSet& set)
{
    std::vector<Ready> out;
    for (SetReading& r : read_set(set)) {
        StoryFacts f = facts_of(r.result);
        out.push_back(Ready{std::move(r), std::move(f)});
    }
    return out;
}

// Reads the sets with jobs threads, handing each set's readings to emit in
// the sets' order.  At most a few sets for each thread ahead of the one
// emitted are held: enough that a slow set (one read in several orders)
// does not leave the others idle.
template <typename Emit>
void read_all(const std::vector<PlannedSet>& sets, unsigned jobs, Emit emit)
{
    if (jobs <= 1) {
        for (std::size_t i = 0; i < sets.size(); ++i) emit(i, read_and_describe(sets[i]));
        return;
    }
    const std::size_t window = 8 * static_cast<std::size_t>(jobs);
    std::mutex lock;
    std::condition_variable ready_changed, room_changed;
    std::vector<std::vector<Ready>> results(sets.size());
    std::vector<char> ready(sets.size(), 0);
    std::size_t next = 0, emitted = 0;
    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> hold(lock);
                room_changed.wait(hold, [&] { return next >= sets.size() || next < emitted + window; });
                if (next >= sets.size()) return;
                i = next++;
            }
            std::vector<Ready> r = read_and_describe(sets[i]);
            std::lock_guard<std::mutex> hold(lock);
            results[i] = std::move(r);
            ready[i] = 1;
            ready_changed.notify_all();
        }
    };
    // The threads that read keep SIGINT and SIGTERM held: the signal always
    // comes to this thread, the one that makes the output files.
    std::vector<std::thread> threads;
    platform_hold_cleanup_signals();
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);
    platform_release_cleanup_signals();
    for (std::size_t i = 0; i < sets.size(); ++i) {
        std::vector<Ready> r;
        {
            std::unique_lock<std::mutex> hold(lock);
            ready_changed.wait(hold, [&] { return ready[i] != 0; });
            r = std::move(results[i]);
            emitted = i + 1;
            room_changed.notify_all();
        }
        emit(i, std::move(r));
    }
    for (std::thread& t : threads) t.join();
}

int usage()
{
    std::printf("%s\n", collection_usage);
    return 1;
}

int error(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

} // namespace

int collection_main(int argc, char** argv)
{
    CollectionOptions options;
    options.write = std::strcmp(argv[0], "--all") == 0;
    int i = 1;
    bool have_outdir = false;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (a[0] != '-' || a[1] == '\0') break;
        if (std::strcmp(a, "-r") == 0) options.recurse = true;
        else if (std::strcmp(a, "--json") == 0) options.json = true;
        else if (options.write && std::strcmp(a, "-o") == 0 && i + 1 < argc) {
            options.outdir = argv[++i];
            have_outdir = true;
        } else if (options.write && std::strcmp(a, "-j") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n == 0 || n > 1024) return usage();
            options.jobs = static_cast<unsigned>(n);
        } else {
            return usage();
        }
    }
    for (; i < argc; ++i) options.paths.emplace_back(argv[i]);
    if (options.paths.empty() || (options.write && (!have_outdir || options.outdir.empty())))
        return usage();
    if (options.jobs == 0) options.jobs = platform_processor_count();

    const Columns& columns = options.write ? all_columns : list_columns;
    Emitter out{options, columns, options.json ? ListingForm::json : ListingForm::tsv, false, {}, {},
                false, 0};
    if (options.write) {
        if (!platform_make_folder(options.outdir.c_str()))
            return error("Cannot make the output folder " + options.outdir);
        platform_install_cleanup_handlers();
        // A folder that takes no file is known before any set is read.
        std::string probe;
        std::FILE* f = create_temporary(options.outdir, catalogue_slot, probe);
        if (f == nullptr) return error("Cannot write into the output folder " + options.outdir);
        std::fclose(f);
        drop_temporary(catalogue_slot, probe);
        out.keep = true;
    }

    const std::vector<PlannedSet> sets =
        plan_sets(options.paths, options.recurse, options.write ? options.outdir : std::string());
    const bool show_progress = platform_is_terminal(stderr);
    out.line(listing_header(out.form, columns));
    read_all(sets, options.jobs, [&](std::size_t index, std::vector<Ready> readings) {
        for (const Ready& r : readings) out.emit(r.reading, r.facts);
        if (show_progress) progress(index + 1, sets.size(), out.stories);
    });
    if (show_progress) std::fprintf(stderr, "\r\033[K");
    std::fflush(stdout);

    if (options.write) {
        const std::string extension = options.json ? ".jsonl" : ".tsv";
        const std::string name =
            settle(options.outdir, catalogue_slot, out.catalogue_bytes,
                   [&](unsigned copy) { return numbered_name("catalogue", extension, copy); });
        if (name.empty()) return error("Cannot write the catalogue into " + options.outdir);
    }
    return out.failed ? 1 : 0;
}
