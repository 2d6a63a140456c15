// The run over a collection: the catalogue's rows, the threads and the
// output folder.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "catalogue/ifiction.h"
#include "catalogue/ifid.h"
#include "catalogue/listing.h"
#include "catalogue/md5.h"
#include "catalogue/releases.h"
#include "extract/collection/collection.h"
#include "extract/collection/names.h"
#include "extract/collection/sets.h"
#include "maps/report.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/output_folder.h"
#include "platform/process.h"
#include "platform/system_reason.h"
#include "story/story_header.h"

namespace {

#ifdef _WIN32
constexpr bool windows_names = true;
#else
constexpr bool windows_names = false;
#endif

// confidence: for a flux dump, the fewest turns that read any of the
// story's sectors cleanly; last, so that the columns before it keep their
// places.
const Columns list_columns = {"set",     "images", "kind",    "version", "release", "serial", "length",
                              "verdict", "ifid",   "game",    "damaged", "md5",     "output", "confidence"};
const Columns all_columns = {"set",     "images", "kind",    "version", "release", "serial", "length",
                             "verdict", "ifid",   "game",    "damaged", "md5",     "output", "confidence"};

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
    unsigned checksum = 0;     // the header's
    bool has_length = false;   // the header gives a length, so its checksum is one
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
    f.checksum = header_word(h, hdr_checksum);
    f.has_length = header_word(h, hdr_file_length) != 0;
    f.ifid = story_ifid(r.release, serial, f.checksum, brand);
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
    row.push_back(r.confidence >= 0 ? number_field(static_cast<std::uint64_t>(r.confidence)) : no_field());
    return row;
}

// The row's story in the iFiction document: its game's title and Infocom
// when the releases table knows it, else the set's name without its disk
// marker (a game over several disks is titled once, as its set is named).
IfictionStory ifiction_of(const SetReading& s, const StoryFacts& f)
{
    IfictionStory story;
    story.ifid = f.ifid;
    if (!f.game.empty()) {
        story.title = f.game;
        story.author = "Infocom";
    } else {
        story.title = s.base;
        if (!s.base_is_title) {
            const DiskMarker marker = find_disk_marker(s.base);
            if (marker.found) story.title = marker.shown;
        }
        story.author = "Anonymous";
    }
    story.release = s.result.release;
    story.serial = f.serial;
    story.has_checksum = f.has_length;
    story.checksum = f.checksum;
    return story;
}

// ------------------------------------------------------- output folder --

// Slots of the signal handlers' table.  The catalogue is written into a
// temporary of its own for the whole run, the emitting thread makes its
// story temporaries in the next slot, which no other thread takes, and the
// reading threads take the others.
constexpr int catalogue_slot = 0;
constexpr int ordered_slot = 1;
constexpr int ahead_slot = 2;

// Every temporary a run makes is ".pelfry-partial-PID-N": a later run tells
// the stale ones (their run is gone: SIGKILL, a crash, a power cut) from
// those of a run still going, and removes them.
constexpr const char partial_prefix[] = ".pelfry-partial-";

struct TemporaryNames {
    std::string prefix;  // ".pelfry-partial-PID-"
    std::atomic<unsigned> counter{0};
};

// A temporary file in the output folder.
struct Temporary {
    std::string name;
    int slot = -1;  // in the signal handlers' table; -1: no file
};

void drop_temporary(const OutputFolder& folder, Temporary& temp)
{
    if (temp.slot < 0) return;
    remove_in(folder, temp.name.c_str());
    platform_forget_temporary(temp.slot);
    temp.slot = -1;
}

// Makes a new empty temporary file in the folder, remembered for the signal
// handlers from before it is made until it is renamed or gone: its
// descriptor open for writing, or -1.
int make_temporary(const OutputFolder& folder, TemporaryNames& names, int first_slot, Temporary& temp)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = names.prefix + std::to_string(names.counter++);
        // The thread that takes the signals must take none while it has a
        // slot claimed and not yet made: the handler would wait for ever.
        const HeldSignals held = platform_hold_cleanup_signals();
        const int slot = platform_claim_temporary(first_slot, name.c_str());
        if (slot < 0) {
            platform_release_cleanup_signals(held);
            return -1;
        }
        const int fd = create_new_in(folder, name.c_str());
        const int made_error = errno;
        platform_temporary_made(slot, fd >= 0);
        platform_release_cleanup_signals(held);
        if (fd < 0) {
            if (made_error != EEXIST) return -1;
            continue;
        }
        temp = Temporary{name, slot};
        return fd;
    }
    return -1;
}

// A new temporary file with the whole of the bytes.  False when it could
// not be made or written whole (and nothing is left of it then).
bool write_temporary(const OutputFolder& folder, TemporaryNames& names, int first_slot,
                     const std::vector<std::uint8_t>& bytes, Temporary& temp)
{
    const int fd = make_temporary(folder, names, first_slot, temp);
    if (fd < 0) return false;
    if (write_all_and_close(fd, bytes.data(), bytes.size())) return true;
    drop_temporary(folder, temp);
    return false;
}

// A name of the folder opened for reading when it is a regular file.
std::FILE* open_regular_in(const OutputFolder& folder, const std::string& name)
{
    InputOpen opened;
    std::FILE* f = open_input_in(folder, name.c_str(), opened);
    if (f != nullptr && stream_is_directory(f)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

constexpr std::size_t compare_block = 65536;

// What the name in the folder holds: nothing, these bytes, or other bytes
// (or something that is not a regular file).  Read a block at a time.
NameHolds holds(const OutputFolder& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    if (!entry_exists_in(folder, name.c_str())) return NameHolds::nothing;
    std::FILE* f = open_regular_in(folder, name);
    if (f == nullptr) return NameHolds::other;
    std::vector<std::uint8_t> have(compare_block);
    std::size_t at = 0;
    bool same = true;
    for (;;) {
        const std::size_t got = std::fread(have.data(), 1, have.size(), f);
        if (got == 0) break;
        if (got > bytes.size() - at || !std::equal(have.begin(), have.begin() + static_cast<std::ptrdiff_t>(got),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
            same = false;
            break;
        }
        at += got;
    }
    same = same && at == bytes.size() && std::ferror(f) == 0;
    std::fclose(f);
    return same ? NameHolds::same_story : NameHolds::other;
}

// Whether two names of the folder hold the same bytes, read a block at a
// time (a catalogue of many thousand rows is never held whole).
bool same_bytes(const OutputFolder& folder, const std::string& a, const std::string& b)
{
    std::FILE* fa = open_regular_in(folder, a);
    if (fa == nullptr) return false;
    std::FILE* fb = open_regular_in(folder, b);
    if (fb == nullptr) {
        std::fclose(fa);
        return false;
    }
    std::vector<std::uint8_t> ba(compare_block), bb(compare_block);
    bool same = true;
    for (;;) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || !std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na), bb.begin())) {
            same = false;
            break;
        }
        if (na == 0) break;
    }
    same = same && std::ferror(fa) == 0 && std::ferror(fb) == 0;
    std::fclose(fa);
    std::fclose(fb);
    return same;
}

// The bytes of a temporary file, read back; false when it cannot be read.
bool temporary_bytes(const OutputFolder& folder, const Temporary& temp, std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = open_regular_in(folder, temp.name);
    if (f == nullptr) return false;
    std::uint8_t block[8192];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + got);
    const bool whole = std::ferror(f) == 0;
    std::fclose(f);
    return whole;
}

// Gives a file the first of the names that is free or holds the same bytes
// already; the name used ("" when it failed, no_room set when that was a
// write that failed, as on a full disk).  Either temp holds the bytes,
// written ahead (bytes is then null), or there is no file yet and they are
// written here from bytes, once a name is known to be free (a name that
// holds them already needs no file).  The temporary is renamed or gone when
// this returns.
template <typename NameOf>
std::string settle(const OutputFolder& folder, TemporaryNames& names, Temporary temp,
                   const std::vector<std::uint8_t>* bytes, NameOf name_of, bool& no_room)
{
    no_room = false;
    for (unsigned copy = 1; copy < 100000; ++copy) {
        const std::string name = name_of(copy);
        if (temp.slot < 0) {
            const NameHolds h = holds(folder, name, *bytes);
            if (h == NameHolds::same_story) return name;
            if (h == NameHolds::other) continue;
            if (!write_temporary(folder, names, ordered_slot, *bytes, temp)) {
                no_room = true;
                return "";
            }
        }
        if (rename_no_replace_in(folder, temp.name.c_str(), name.c_str())) {
            platform_forget_temporary(temp.slot);
            return name;
        }
        if (!entry_exists_in(folder, name.c_str())) break;  // refused for another reason
        if (same_bytes(folder, name, temp.name)) {
            drop_temporary(folder, temp);
            return name;
        }
    }
    drop_temporary(folder, temp);
    return "";
}

// Removes the temporaries earlier runs left in the folder: those of a
// process that is gone (SIGKILL, a crash), and those of the older form
// without a process.  A live run's are left alone.
void remove_stale_temporaries(const OutputFolder& folder)
{
    struct Found {
        std::vector<std::string> names;
    } found;
    walk_folder(
        folder.path,
        [](void* context, const WalkEntry& entry) {
            if (std::strncmp(entry.name, partial_prefix, sizeof partial_prefix - 1) == 0)
                static_cast<Found*>(context)->names.emplace_back(entry.name);
        },
        &found);
    for (const std::string& name : found.names) {
        const char* rest = name.c_str() + sizeof partial_prefix - 1;
        char* end = nullptr;
        const long first = std::strtol(rest, &end, 10);
        // ".pelfry-partial-N" (no process) or ".pelfry-partial-PID-N".
        const bool with_process = end != rest && *end == '-';
        if (with_process && platform_process_running(first)) continue;
        remove_in(folder, name.c_str());
    }
}

// ----------------------------------------------------------- the stories --

// The stories this run met, by their MD5 and length, each with the name it
// was given, the names -l gives and the releases named good: all that
// deduplication and naming need is kept, as records in a nameless temporary
// file (in memory where none can be made), and in memory only their
// indexes, five bytes a slot.
//   a story:        MD5 (16 bytes), length (4, little-endian), its name, NUL
//   a good release: its key, NUL
struct StoryKey {
    std::uint64_t high = 0, low = 0, size = 0;
};

StoryKey key_of(const StoryFacts& f)
{
    StoryKey k;
    k.size = f.size;
    for (std::size_t i = 0; i < f.md5.size() && i < 32; ++i) {
        const char c = f.md5[i];
        const std::uint64_t v = static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        std::uint64_t& half = i < 16 ? k.high : k.low;
        half = half << 4 | v;
    }
    return k;
}

// A story's identity in its record: its MD5 and length in hexadecimal.
std::string story_record_key(const StoryKey& k)
{
    char text[41];
    std::snprintf(text, sizeof text, "%016llx%016llx%08llx", static_cast<unsigned long long>(k.high),
                  static_cast<unsigned long long>(k.low), static_cast<unsigned long long>(k.size & 0xFFFFFFFFu));
    return text;
}
constexpr std::size_t story_key_size = 40;

// A text as a record holds it, ended by NUL: a NUL or backslash in it
// escaped.
std::string record_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

// 64-bit FNV-1a, then mixed: where a text's slot is looked for first.
std::uint64_t hash_of(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

struct Records {
    std::FILE* file = nullptr;
    bool tried = false;
    std::string kept;  // where no file takes them
    std::uint64_t size = 0;
    mutable bool at_end = true;  // the stream stands at the file's end, writing

    Records() = default;
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    ~Records()
    {
        if (file != nullptr) std::fclose(file);
    }
    // The record's place, or false when it could not be kept.
    bool append(const std::string& bytes, std::uint32_t& offset)
    {
        if (size + bytes.size() + 1 > 0xFFFF0000u) return false;  // beyond any collection
        if (!tried) {
            tried = true;
            file = platform_temporary_stream();
        }
        if (file != nullptr) {
            // Records written one after another stay in the stream's buffer;
            // after a read the stream goes back to the end.  A record the
            // file took only in part is passed over (size counts it).
            if (!at_end && !platform_seek(file, 0, SEEK_END)) return false;
            at_end = true;
            const std::size_t n = std::fwrite(bytes.c_str(), 1, bytes.size() + 1, file);
            if (n != bytes.size() + 1) {
                size += n;
                return false;
            }
        } else {
            kept.append(bytes.c_str(), bytes.size() + 1);
        }
        offset = static_cast<std::uint32_t>(size);
        size += bytes.size() + 1;
        return true;
    }
    // The bytes from offset to the record's NUL (at most limit of them).
    std::string read(std::uint32_t offset, std::size_t limit = 4096) const
    {
        if (file == nullptr) return std::string(kept.c_str() + offset, std::min(limit, std::strlen(kept.c_str() + offset)));
        std::string out;
        at_end = false;
        if (!platform_seek(file, offset, SEEK_SET)) return out;
        char block[256];
        for (std::size_t got; out.size() < limit && (got = std::fread(block, 1, sizeof block, file)) > 0;) {
            const char* end = static_cast<const char*>(std::memchr(block, '\0', got));
            out.append(block, end == nullptr ? got : static_cast<std::size_t>(end - block));
            if (end != nullptr) break;
        }
        if (out.size() > limit) out.resize(limit);
        return out;
    }
};

// An index of records by a hash of what identifies them: open addressing
// with linear probing, each slot the record's place + 1 (0: empty) and a
// byte of the hash, so that a record is read only where that byte matches.
// key_of_record(offset) gives what identifies the record at offset.
struct RecordIndex {
    std::vector<std::uint32_t> places;
    std::vector<std::uint8_t> tags;
    std::size_t used = 0;

    template <typename Identity>
    std::size_t slot(std::uint64_t hash, const std::string& identity, Identity identity_of) const
    {
        const std::size_t mask = places.size() - 1;
        const auto tag = static_cast<std::uint8_t>(hash >> 56);
        for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask)
            if (places[at] == 0 || (tags[at] == tag && identity_of(places[at] - 1) == identity)) return at;
    }
    template <typename Identity>
    bool contains(const std::string& identity, Identity identity_of, std::uint32_t& offset) const
    {
        if (places.empty()) return false;
        const std::size_t at = slot(hash_of(identity), identity, identity_of);
        if (places[at] == 0) return false;
        offset = places[at] - 1;
        return true;
    }
    template <typename Identity>
    void insert(const std::string& identity, std::uint32_t offset, Identity identity_of)
    {
        if ((used + 1) * 4 > places.size() * 3) {
            std::vector<std::uint32_t> old(std::max<std::size_t>(64, places.size() * 2), 0);
            old.swap(places);
            std::vector<std::uint8_t>(places.size(), 0).swap(tags);
            for (std::uint32_t p : old)
                if (p != 0) put(identity_of(p - 1), p - 1, identity_of);
        }
        put(identity, offset, identity_of);
        ++used;
    }
    template <typename Identity>
    void put(const std::string& identity, std::uint32_t offset, Identity identity_of)
    {
        const std::uint64_t hash = hash_of(identity);
        const std::size_t at = slot(hash, identity, identity_of);
        places[at] = offset + 1;
        tags[at] = static_cast<std::uint8_t>(hash >> 56);
    }
};

struct StoriesMet {
    Records records;
    RecordIndex stories, names, releases;

    std::string story_identity(std::uint32_t offset) const { return records.read(offset, story_key_size); }
    std::string name_identity(std::uint32_t offset) const { return records.read(offset + story_key_size); }
    std::string release_identity(std::uint32_t offset) const { return records.read(offset); }

    // Whether the same story was met before, and the name it was given.
    bool find(const StoryKey& k, std::string& name) const
    {
        std::uint32_t at = 0;
        if (!stories.contains(story_record_key(k), [&](std::uint32_t o) { return story_identity(o); }, at))
            return false;
        name = name_identity(at);
        return true;
    }
    void add(const StoryKey& k, const std::string& name, bool index_name)
    {
        const std::string key = story_record_key(k);
        std::uint32_t at = 0;
        // A length past 32 bits, or a record that cannot be kept: only
        // deduplication is lost.  (A story's name holds no NUL.)
        if (k.size > 0xFFFFFFFFu || !records.append(key + name, at)) return;
        stories.insert(key, at, [&](std::uint32_t o) { return story_identity(o); });
        if (index_name) names.insert(name, at, [&](std::uint32_t o) { return name_identity(o); });
    }
    bool name_given(const std::string& name) const
    {
        std::uint32_t at = 0;
        return names.contains(name, [&](std::uint32_t o) { return name_identity(o); }, at);
    }
    bool release_named(const std::string& key) const
    {
        const std::string release = record_text(key);
        std::uint32_t at = 0;
        return releases.contains(release, [&](std::uint32_t o) { return release_identity(o); }, at);
    }
    void add_release(const std::string& key)
    {
        const std::string release = record_text(key);
        std::uint32_t at = 0;
        if (release_named(key) || !records.append(release, at)) return;
        releases.insert(release, at, [&](std::uint32_t o) { return release_identity(o); });
    }
};

// ------------------------------------------------------------- the run --

// A reading with what the catalogue says of its story and, with --all, the
// story written ahead into a temporary file, made by the thread that read
// it: the thread that writes in order then only names the files.
struct Ready {
    SetReading reading;
    StoryFacts facts;
    Temporary temp;    // no file when none was written ahead
    std::string maps;  // with --report: the reading's maps as the page keeps them
};

// How the run went, for the closing summary and the exit status.
struct Tally {
    std::size_t sets = 0, stories = 0, duplicates = 0, no_story = 0, damaged = 0, errors = 0;
    int status = 0;  // the exit status the rows give: see status_of
};

// The errors' lines for the summary, kept in a nameless temporary file as
// they come (a collection of errors does not grow the memory), or in memory
// where none can be made.
struct ErrorLines {
    std::FILE* file = nullptr;
    bool tried = false;
    std::string kept;

    void add(const std::string& text)
    {
        if (!tried) {
            tried = true;
            file = platform_temporary_stream();
        }
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) kept += text;
    }
    void print(std::FILE* to)
    {
        if (file != nullptr) {
            std::rewind(file);
            char block[8192];
            std::size_t got;
            while ((got = std::fread(block, 1, sizeof block, file)) > 0) std::fwrite(block, 1, got, to);
        }
        std::fwrite(kept.data(), 1, kept.size(), to);
    }
    ~ErrorLines()
    {
        if (file != nullptr) std::fclose(file);
    }
};

void progress(const Tally& t, std::size_t total)
{
    std::fprintf(stderr, "\r%zu of %zu sets, %zu stories", t.sets, total, t.stories);
    std::fflush(stderr);
}

void clear_progress() { std::fputs("\r\033[K", stderr); }

struct Emitter {
    const CollectionOptions& options;
    const OutputFolder& folder;
    TemporaryNames& names;
    const Columns& columns;
    ListingForm form;
    StoriesMet met;
    Tally tally;
    ErrorLines errors;
    // The catalogue, written as the rows come into a temporary that is
    // given its name at the end.
    std::FILE* catalogue = nullptr;
    Temporary catalogue_temp;
    bool catalogue_failed = false;
    // Standard output failed (a closed pipe, a full disk): the run stops.
    bool stdout_failed = false;
    int stdout_error = 0;
    // The progress line on standard error, and whether the rows go to the
    // same terminal (the line is cleared before they are printed).
    bool show_progress = false;
    bool rows_on_progress_terminal = false;
    std::size_t total = 0;
    // Takes back into memory the stories written ahead after the one being
    // written, so that a full disk fails the same stories whatever the
    // number of threads; set by the run.
    std::function<void()> make_room;
    std::vector<ReportRow>* report = nullptr;  // --report: every row, for the page
    // --ifiction: the IFIDs of the stories written into the document.
    std::unordered_set<std::string> ifids;

    void to_report(const Row& row, const StoryFacts& f, const std::string& output, std::string maps)
    {
        if (report == nullptr) return;
        ReportRow r;
        r.row = row;
        r.md5 = f.present ? f.md5 : std::string();
        r.output = output;
        r.maps = std::move(maps);
        report->push_back(std::move(r));
    }

    Emitter(const CollectionOptions& o, const OutputFolder& f, TemporaryNames& n, const Columns& c, ListingForm lf)
        : options(o), folder(f), names(n), columns(c), form(lf)
    {
    }

    void line(const std::string& text)
    {
        if (!stdout_failed && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
            stdout_failed = true;
            stdout_error = errno;
        }
        if (catalogue != nullptr && !catalogue_failed &&
            std::fwrite(text.data(), 1, text.size(), catalogue) != text.size())
            catalogue_failed = true;
    }

    // The story's name: written into the folder with --all, the one it
    // would take with -l ("" when the write failed or none is given: a
    // damaged copy of a release whose good copy the run has named).
    // duplicate: the same bytes were named before.
    std::string name_story(const SetReading& s, const StoryFacts& f, Temporary temp, bool& duplicate)
    {
        const StoryKey key = key_of(f);
        if (std::string name; met.find(key, name)) {
            drop_temporary(folder, temp);
            duplicate = true;
            return name;
        }
        const std::string base = f.game_name.empty() ? s.base : f.game_name;
        const bool damaged = damaged_story(s.result);
        const std::string release = release_key(s.result, f, base);
        if (damaged && met.release_named(release)) {
            drop_temporary(folder, temp);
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
            bool no_room = false;
            name = settle(folder, names, std::move(temp), bytes, name_of, no_room);
            if (no_room && make_room) {
                // Stories written ahead may have filled the disk for a
                // moment: the later ones go back into memory, and this one
                // is tried again with the disk as one thread would have
                // left it.
                make_room();
                name = settle(folder, names, Temporary{}, bytes, name_of, no_room);
            }
        } else {
            for (unsigned copy = 1; name.empty() || met.name_given(name); ++copy) name = name_of(copy);
        }
        if (!name.empty()) {
            // -l: the name is taken for the later stories of this run.
            met.add(key, name, !options.write);
            if (!damaged) met.add_release(release);
        }
        return name;
    }

    void count(const SetReading& s, const StoryFacts& f, bool write_failed)
    {
        const ExtractionResult& r = s.result;
        if (write_failed || r.verdict == Verdict::error) {
            ++tally.errors;
            // A line each, whatever the names hold: their control bytes
            // escaped as the catalogue's TSV escapes them.
            std::string text = tsv_escape(s.name) + ": " +
                               (write_failed ? failure_message(Failure::cannot_write_output) : verdict_text(r).substr(7)) +
                               "\n";
            if (!write_failed)
                for (std::string a : r.about) {
                    while (!a.empty() && a.back() == '\n') a.pop_back();
                    const std::size_t indent = a.find_first_not_of(' ');
                    text += indent == std::string::npos ? a : a.substr(0, indent) + tsv_escape(a.substr(indent));
                    text += "\n";
                }
            errors.add(text);
        }
        if (r.verdict == Verdict::no_story) ++tally.no_story;
        if (r.verdict == Verdict::bad_checksum || (f.present && r.damage_warnings > 0)) ++tally.damaged;
    }

    void emit(Ready& r)
    {
        const SetReading& s = r.reading;
        const StoryFacts& f = r.facts;
        std::string output;
        bool write_failed = false, duplicate = false;
        tally.status = std::max(tally.status, status_of(s.result));
        if (writes_story(s.result, f)) {
            output = name_story(s, f, std::exchange(r.temp, Temporary{}), duplicate);
            write_failed = options.write && output.empty() && !damaged_story(s.result);
            if (duplicate) ++tally.duplicates;
            else if (!output.empty() || !options.write) ++tally.stories;
        }
        count(s, f, write_failed);
        if (write_failed) {
            SetReading copy{s.name, s.base, s.images, {}};
            copy.result.kind = s.result.kind;
            fail_result(copy.result, Failure::cannot_write_output);
            tally.status = 2;
            const Row row = row_of(copy, StoryFacts{}, "");
            line(listing_row(form, columns, row));
            to_report(row, StoryFacts{}, "", std::move(r.maps));
            return;
        }
        if (options.ifiction) {
            // One <story> for each IFID, where its first row stands.
            if (f.present && ifids.insert(f.ifid).second) line(ifiction_story(ifiction_of(s, f)));
            return;
        }
        const Row row = row_of(s, f, output);
        line(listing_row(form, columns, row));
        to_report(row, f, output, std::move(r.maps));
    }

    // The rows of one set, the progress line given way to them.
    void emit_set(std::vector<Ready>& readings)
    {
        if (rows_on_progress_terminal) clear_progress();
        for (Ready& r : readings) {
            if (stdout_failed) break;
            emit(r);
        }
        if (rows_on_progress_terminal) std::fflush(stdout);
        ++tally.sets;
        if (show_progress) progress(tally, total);
    }
};

// How many bytes of input files the sets read at once may hold between them
// when each is large (a flux dump is read whole, up to 64 MiB, and decoded
// beside its bytes): a set whose files pass large_set waits for room in the
// budget, one larger than the budget takes all of it.  The small sets, the
// most, are read as they come.
constexpr std::uint64_t large_set = 4u << 20;
constexpr std::uint64_t large_budget = 24u << 20;

struct ReadBudget {
    std::mutex lock;
    std::condition_variable freed;
    std::uint64_t in_use = 0;

    std::uint64_t take(std::uint64_t bytes)
    {
        if (bytes < large_set) return 0;
        bytes = std::min(bytes, large_budget);
        std::unique_lock<std::mutex> hold(lock);
        freed.wait(hold, [&] { return in_use + bytes <= large_budget; });
        in_use += bytes;
        return bytes;
    }
    void give_back(std::uint64_t bytes)
    {
        if (bytes == 0) return;
        std::lock_guard<std::mutex> hold(lock);
        in_use -= bytes;
        freed.notify_all();
    }
};

// What the run's reading threads share.
struct Reading {
    const OutputFolder* folder = nullptr;  // --all: stories are written ahead there
    TemporaryNames* names = nullptr;
    std::atomic<bool> ahead_off{false};        // the disk was full once: no more writing ahead
    std::atomic<unsigned> writing_ahead{0};    // threads between that test and their set's hand-over
    ReadBudget budget;
};

std::uint64_t input_bytes(const PlannedSet& set)
{
    std::uint64_t total = 0;
    for (const std::string& p : set.images) {
        const std::int64_t size = platform_file_size(p.c_str());
        if (size > 0) total += static_cast<std::uint64_t>(size);
    }
    return total;
}

// Reads a set and describes its readings; with a folder (--all), writes each
// story ahead into a temporary file there where the table has a slot left
// (else the thread that writes in order writes it).
std::vector<Ready> read_and_describe(const PlannedSet& set, Reading& reading, bool report)
{
    std::vector<Ready> out;
    const std::uint64_t held = reading.budget.take(input_bytes(set));
    std::vector<SetReading> readings = read_set(set, report);
    reading.budget.give_back(held);
    // From the test of ahead_off to the set's hand-over (the caller's).
    reading.writing_ahead.fetch_add(1);
    for (SetReading& r : readings) {
        StoryFacts f = facts_of(r.result);
        // The maps drawn and packed here, in the reading thread, and let go.
        std::string maps;
        if (report && !r.result.maps.empty()) {
            MapStory story;
            story.have_story = r.result.have_story;
            story.release = r.result.release;
            story.serial = r.result.serial;
            story.verdict = verdict_text(r.result);
            maps = report_maps(r.result.maps, story);
            std::vector<ImageMap>().swap(r.result.maps);
        }
        Temporary temp;
        // Written ahead, the bytes are freed here: by the thread whose
        // memory they are in, and not held while the set waits its turn.
        if (reading.folder != nullptr && writes_story(r.result, f) && !reading.ahead_off.load() &&
            write_temporary(*reading.folder, *reading.names, ahead_slot, r.result.story, temp))
            std::vector<std::uint8_t>().swap(r.result.story);
        out.push_back(Ready{std::move(r), std::move(f), std::move(temp), std::move(maps)});
    }
    return out;
}

// One set read and not yet emitted: a slot of the window, which holds set i
// in slot i % window (no two sets of the window share one).
struct Waiting {
    std::vector<Ready> readings;
    std::atomic<std::size_t> ready{0};  // set index + 1 once its readings are here
};

// Reads the count sets with jobs threads (take() gives the next set, in
// order, under a lock of its own; read(set) gives its readings),
// handing each set's readings to emit in the sets' order, until stop() says
// the run is over.  The threads take the sets' indexes from a counter;
// whichever thread has read the set next in order emits it and every set
// after it that is read, while the others read on, so that the order costs
// no thread of its own and no hand-over.  At most a few sets for each
// thread ahead of the one emitted are held: enough that a slow set (one
// read in several orders) does not leave the others idle.  A thread sleeps
// only when it is that far ahead, and is woken alone when its set's turn
// comes.  The calling thread takes the signals meanwhile; the others keep
// them held.  make_room (on the emitting thread) takes back the stories
// written ahead of the set being emitted; see Emitter::make_room.
template <typename Take, typename Read, typename Emit, typename Stop>
void read_all(std::size_t count, unsigned jobs, Take take, Read read, Emit emit, Stop stop, Reading& reading,
              std::function<void()>& make_room)
{
    // No more threads than sets: one large file (a drive, a file carved) is
    // read on this thread, without starting a thread for every processor.
    if (count < jobs) jobs = static_cast<unsigned>(count);
    if (jobs <= 1) {
        std::vector<Ready> current;
        make_room = [&] {
            reading.ahead_off.store(true);
            for (Ready& r : current)
                if (r.temp.slot >= 0 && temporary_bytes(*reading.folder, r.temp, r.reading.result.story))
                    drop_temporary(*reading.folder, r.temp);
        };
        for (std::size_t i = 0; i < count && !stop(); ++i) {
            current = read(take());
            reading.writing_ahead.fetch_sub(1);
            emit(i, current);
        }
        make_room = nullptr;
        if (reading.folder != nullptr)
            for (Ready& r : current) drop_temporary(*reading.folder, r.temp);
        return;
    }
    const std::size_t window = 8 * static_cast<std::size_t>(jobs);
    std::unique_ptr<Waiting[]> slots(new Waiting[window]);
    std::mutex take_lock;                       // over next and take()
    std::size_t next = 0;                       // the next set to read
    std::atomic<std::size_t> emitted{0};        // the sets emitted
    std::atomic<bool> emitting{false};          // a thread is emitting
    std::atomic<bool> stopped{false};           // emit said the run is over
    std::atomic<unsigned> waiting_for_room{0};  // threads asleep
    std::mutex lock;
    // The sets that wait for room are the ones from emitted + window on, one
    // a thread, so no two of them share a remainder modulo jobs: each sleeps
    // on a variable of its own.
    std::vector<std::condition_variable> room(jobs);
    std::size_t being_emitted = 0;  // the emitting thread's own
    make_room = [&] {
        reading.ahead_off.store(true);
        // Every thread past the test has handed its set over when this is 0.
        while (reading.writing_ahead.load() != 0) std::this_thread::yield();
        auto take_back = [&](Ready& r) {
            if (r.temp.slot >= 0 && temporary_bytes(*reading.folder, r.temp, r.reading.result.story))
                drop_temporary(*reading.folder, r.temp);
        };
        for (Ready& r : slots[being_emitted % window].readings) take_back(r);
        for (std::size_t k = being_emitted + 1; k < being_emitted + window && k < count; ++k)
            if (slots[k % window].ready.load() == k + 1)
                for (Ready& r : slots[k % window].readings) take_back(r);
    };
    auto wake = [&] {
        std::lock_guard<std::mutex> hold(lock);
        for (std::condition_variable& c : room) c.notify_all();
    };
    // Each side stores its own news before it looks at the other's (all in
    // one total order), so that one of the two always sees the other: no
    // read set is left unemitted, and no thread sleeps past its turn.
    auto emit_ready = [&] {
        while (!emitting.exchange(true)) {
            std::size_t e = emitted.load();
            while (e < count && slots[e % window].ready.load() == e + 1 && !stopped.load()) {
                being_emitted = e;
                emit(e, slots[e % window].readings);
                if (!stop()) slots[e % window].readings.clear();
                slots[e % window].ready.store(0);
                if (stop()) {
                    stopped.store(true);
                    wake();
                    break;
                }
                emitted.store(++e);
                if (waiting_for_room.load() != 0) {
                    std::lock_guard<std::mutex> hold(lock);
                    room[(e - 1 + window) % jobs].notify_all();
                }
            }
            emitting.store(false);
            // A set read while this thread was emitting, by a thread that
            // found it at it, is emitted by this one.
            if (stopped.load() || e >= count || slots[e % window].ready.load() != e + 1) return;
        }
    };
    auto work = [&] {
        for (;;) {
            if (stopped.load()) return;
            std::size_t i;
            auto set = [&] {
                std::lock_guard<std::mutex> hold(take_lock);
                i = next < count ? next++ : count;
                return i < count ? take() : decltype(take()){};
            }();
            if (i >= count) return;
            if (i >= emitted.load() + window) {
                std::unique_lock<std::mutex> hold(lock);
                waiting_for_room.fetch_add(1);
                room[i % jobs].wait(hold, [&] { return i < emitted.load() + window || stopped.load(); });
                waiting_for_room.fetch_sub(1);
                if (stopped.load()) return;
            }
            slots[i % window].readings = read(set);
            slots[i % window].ready.store(i + 1);
            reading.writing_ahead.fetch_sub(1);
            emit_ready();
        }
    };
    std::vector<std::thread> threads;
    const HeldSignals held = platform_hold_cleanup_signals();
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);
    platform_release_cleanup_signals(held);
    for (std::thread& t : threads) t.join();
    make_room = nullptr;
    // A run stopped early leaves the stories its threads wrote ahead.
    if (reading.folder != nullptr)
        for (std::size_t k = 0; k < window; ++k)
            for (Ready& r : slots[k].readings) drop_temporary(*reading.folder, r.temp);
}

int error(Failure f, const std::vector<std::string>& names = {}, const std::string& about = "", int status = 2)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", failure_message(f, names).c_str());
    if (!about.empty()) std::fprintf(stderr, "%s\n", about.c_str());
    return status;
}

std::string about_line(const std::string& file, int system_error, const char* fallback)
{
    return about_text(FailureAbout{file, system_reason(system_error, fallback), -1});
}

void summary(Emitter& out, bool write)
{
    const Tally& t = out.tally;
    std::fprintf(stderr, "%zu %s read, %zu %s %s, %zu %s, %zu no story, %zu damaged, %zu %s\n", t.sets,
                 t.sets == 1 ? "set" : "sets", t.stories, t.stories == 1 ? "story" : "stories",
                 write ? "written" : "found", t.duplicates, t.duplicates == 1 ? "duplicate" : "duplicates",
                 t.no_story, t.damaged, t.errors, t.errors == 1 ? "error" : "errors");
    std::fflush(stderr);
    out.errors.print(stderr);
    std::fflush(stderr);
}

} // namespace

int run_collection(CollectionOptions options)
{
    if (options.jobs == 0) options.jobs = platform_processor_count();
    // A closed pipe is a failed write: the run says so and cleans up.
    platform_ignore_broken_pipe();

    const Columns& columns = options.write ? all_columns : list_columns;
    OutputFolder folder;
    TemporaryNames names;
    names.prefix = std::string(partial_prefix) + std::to_string(platform_process_id()) + "-";
    Emitter out{options, folder, names, columns, options.json ? ListingForm::json : ListingForm::tsv};
    // Closed on every way out: the library's caller may run again.
    struct Closer {
        OutputFolder& folder;
        Emitter& out;
        ~Closer()
        {
            if (out.catalogue != nullptr) std::fclose(out.catalogue);
            drop_temporary(folder, out.catalogue_temp);
            close_output_folder(folder);
        }
    } closer{folder, out};
    if (options.write) {
        const EntryKind outdir_kind = entry_kind(options.outdir.c_str());
        if (outdir_kind != EntryKind::missing && outdir_kind != EntryKind::folder &&
            outdir_kind != EntryKind::link_to_folder)
            return error(Failure::cannot_make_outdir, {options.outdir},
                         about_text(FailureAbout{options.outdir, "it is not a folder", -1}));
        if (!platform_make_folder(options.outdir.c_str()))
            return error(Failure::cannot_make_outdir, {options.outdir},
                         about_line(options.outdir, errno, "it cannot be made"));
        // Reading the output folder would read the stories of this run and
        // of the earlier ones, and pass over everything else: refused.
        for (const std::string& p : options.paths)
            if (paths_name_same_file(p.c_str(), options.outdir.c_str()))
                return error(Failure::outdir_is_input, {options.outdir},
                             about_text(FailureAbout{p, "the stories are written there; give another -o", -1}));
        // A folder that takes no file is known before any set is read.
        if (!open_output_folder(options.outdir, folder) ||
            !platform_install_cleanup_handlers(folder.fd, options.outdir.c_str()))
            return error(Failure::cannot_write_outdir, {options.outdir},
                         about_line(options.outdir, errno, "it cannot be opened"));
        remove_stale_temporaries(folder);
        const int fd = make_temporary(folder, names, catalogue_slot, out.catalogue_temp);
        out.catalogue = fd >= 0 ? platform_stream_of_new_file(fd) : nullptr;
        if (out.catalogue == nullptr)
            return error(Failure::cannot_write_outdir, {options.outdir},
                         about_line(options.outdir, errno, "no file can be made there"));
    }

    // The plan is kept small; each set is made whole by the thread that
    // reads it.
    Plan plan =
        plan_collection(options.paths, options.recurse, options.write ? options.outdir : std::string(), options.jobs);
    out.total = plan.count;
    // The walk's paths and groups are gone: their memory is not kept for
    // what the reading makes.
    platform_return_free_memory();
    out.show_progress = platform_is_terminal(stderr);
    out.rows_on_progress_terminal = out.show_progress && platform_same_terminal(stdout, stderr);
    out.line(options.ifiction ? ifiction_head() : listing_header(out.form, columns));
    std::vector<ReportRow> report_rows;
    if (options.write && options.report) out.report = &report_rows;
    Reading reading;
    reading.folder = options.write ? &folder : nullptr;
    reading.names = &names;
    read_all(
        plan.count, options.jobs,
        [&] {
            PlannedSet set;
            if (!next_planned_set(plan, set)) {
                // The plan's file could not be read back: a row that says so.
                set.images = {"?"};
                set.name = set.base = "?";
                set.unreadable_folder = true;
            }
            return set;
        },
        [&](const PlannedSet& set) { return read_and_describe(set, reading, options.write && options.report); },
        [&](std::size_t, std::vector<Ready>& readings) { out.emit_set(readings); },
        [&] { return out.stdout_failed; }, reading, out.make_room);
    if (out.show_progress) clear_progress();
    if (options.ifiction && !out.stdout_failed) out.line(ifiction_tail());
    if (!out.stdout_failed && std::fflush(stdout) != 0) {
        out.stdout_failed = true;
        out.stdout_error = errno;
    }
    if (out.stdout_failed) {
        // The catalogue would be cut short: it goes with the temporaries.
        summary(out, options.write);
        return error(Failure::cannot_write_stdout, {},
                     about_line("standard output", out.stdout_error, "the write failed"), 2);
    }

    const int status = out.tally.status;
    if (options.write) {
        std::FILE* catalogue = out.catalogue;
        out.catalogue = nullptr;
        if (std::fclose(catalogue) != 0) out.catalogue_failed = true;
        std::string name;
        if (!out.catalogue_failed) {
            const std::string extension = options.json ? ".jsonl" : ".tsv";
            bool no_room = false;
            name = settle(folder, names, out.catalogue_temp, nullptr,
                          [&](unsigned copy) { return numbered_name("catalogue", extension, copy); }, no_room);
            out.catalogue_temp.slot = -1;  // renamed or gone
        }
        if (name.empty()) {
            summary(out, options.write);
            return error(Failure::cannot_write_catalogue, {options.outdir});
        }
        if (options.report) {
            // The summary at the page's top is the run's own, as standard
            // error gives it.
            const Tally& t = out.tally;
            const ReportSummary page_summary{t.sets, t.stories, t.duplicates, t.no_story, t.damaged, t.errors};
            const std::vector<std::uint8_t> bytes = report_page(columns, report_rows, page_summary);
            bool no_room = false;
            const std::string written =
                settle(folder, names, Temporary{}, &bytes,
                       [&](unsigned copy) { return numbered_name("report", ".html", copy); }, no_room);
            if (written.empty()) {
                summary(out, options.write);
                return error(Failure::cannot_write_catalogue, {options.outdir});
            }
        }
    }
    summary(out, options.write);
    return status;
}
