// tallique: checks story files, or zip archives holding one, and gives each
// its canonical name; or, with -l, lists them as a catalogue.
//
// Silent when all is well; every finding goes to standard error.  Only a
// wrong command line, a failed load or a failed rename give status 1: a bad
// version, length or checksum is a finding, not a failure of the program.
//
// Nothing is held whole: a plain file is read through one fixed window up to
// the story's end, a zip member is inflated through the zip reader's window,
// and the checks are made on the bytes as they pass (rename/story_scan.h).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/create.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/rename.h"
#include "platform/system_reason.h"
#include "catalogue/md5.h"
#include "extract/kinds/kinds.h"
#include "rename/catalogue.h"
#include "rename/story_scan.h"
#include "archives/archive.h"
#include "archives/deflate_bound.h"
#include "archives/zip.h"

#ifndef SUITE_VERSION
#define SUITE_VERSION "unknown"
#endif

namespace {

// A plain file is read through a window of this size.
constexpr std::size_t read_window = 65536;

// One run of tallique over its command line: the choices it made and what
// the run has come to.  tallique_main makes one and hands it to whatever
// needs it, so nothing of one run is left for the next in the same process.
struct TalliqueRun {
    // The command line's choices.
    bool check_only = false;      // -i: never rename
    bool catalogue = false;       // -l: list, never rename
    bool recurse = false;         // -r: go into folders
    ListingForm form = ListingForm::tsv;
    bool ifiction = false;        // --ifiction: one iFiction document at the end
    bool prefixed = false;        // several inputs or a folder: lines start "path: "

    // What the run has come to.
    Ifiction stories;             // the iFiction document's stories, gathered from the rows
    bool log_refused = false;     // ziperr.txt could not be opened safely or written; warned once
    int status = 0;               // 1 once any file failed

    // The window a plain file is read through, one for the whole run.
    std::unique_ptr<std::uint8_t[]> window =
        std::make_unique_for_overwrite<std::uint8_t[]>(read_window);
};

const char usage_text[] = "Give a file on the command-line\ntallique [file]\n\n";
// --help: the forms of the command line, what tallique does, then one row
// per option, so that a new option is one more row.
const char help_head[] =
    "tallique [-i] [-r] file...\n"
    "tallique -l [-r] [--json | --csv | --ifiction] file-or-folder...\n"
    "\n"
    "Checks each story file, or zip archive holding one, and renames it to its\n"
    "canonical name when its checksum is right.\n"
    "\n";

struct HelpOption {
    const char* option;
    const char* meaning;
};

const HelpOption help_options[] = {
    {"-i", "check and report only; never rename"},
    {"-l", "list a catalogue (one TSV line per story) instead; never rename"},
    {"-r", "go into folders, in name order; links to folders are not followed"},
    {"--json", "with -l: one JSON object per line instead of TSV"},
    {"--csv", "with -l: CSV (RFC 4180) instead of TSV"},
    {"--ifiction", "with -l: one iFiction XML document (Treaty of Babel) instead"},
    {"--help", "this text"},
    {"--version", "the version"},
    {"--", "ends the options: every later argument is a file"},
};

void print_help()
{
    std::fputs(help_head, stdout);
    for (const HelpOption& o : help_options) std::printf("  %-10s %s\n", o.option, o.meaning);
}

const char log_warning[] =
    "Warning: ziperr.txt is not a regular file that can be appended to; nothing is logged\n";

const char log_write_warning[] = "Warning: could not write to ziperr.txt\n";

// The log as tallique keeps it: the zip reader's line, or, when ziperr.txt
// is no regular file it may append to, or a line could not be written to it
// (a full disk), one warning and no more log for the rest of the run (the
// context).
void tallique_log(void* context, const char* detail, const char* archive_name)
{
    bool& log_refused = static_cast<TalliqueRun*>(context)->log_refused;
    if (log_refused) return;
    switch (write_zip_log(detail, archive_name)) {
    case ZipLogWrite::written: return;
    case ZipLogWrite::refused: std::fputs(log_warning, stderr); break;
    case ZipLogWrite::failed: std::fputs(log_write_warning, stderr); break;
    }
    log_refused = true;
}

// A finding about the current file, on standard error.
void report(const TalliqueRun& run, const std::string& file, const char* text)
{
    if (run.prefixed) {
        std::fputs(file.c_str(), stderr);
        std::fputs(": ", stderr);
    }
    std::fputs(text, stderr);
}

// The line after an error line that names the file and the reason:
// "  notes.txt: is a folder (use -r)".
void about(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "  %s: %s\n", file.c_str(), reason.c_str());
}

// What loading one file gave.
struct Load {
    bool from_zip = false;       // the file begins with "PK"
    std::string member;          // the member that loaded
    std::uint32_t size = 0;      // the data's length: the file's, or the member's
    StoryScan scan;
    // For the catalogue: a story is read whole for its MD5, and a file that
    // pelfry reads as a disk image is told from its name, size and first
    // bytes before more of it is read.
    const char* listed = nullptr;  // the file's name when listing
    bool disk_image = false;
    Md5 md5;
    int stories_listed = 0;        // rows already given for members of a zip
    std::string why;             // why it did not load, for the line after the error
};

bool list_other_archive(TalliqueRun& run, std::FILE* file, std::int64_t length, Load& load);

bool story_version(const StoryScan& scan)
{
    return scan.seen > 0 && scan.header[hdr_version] >= 1 && scan.header[hdr_version] <= 8;
}

// A plain story file: its length from the file itself, then its bytes up to
// the story's end (in the catalogue, all of a story's file, for its MD5).
// Anything whose length cannot be taken (a pipe, a folder) or does not fit
// 32 bits, and any short read, fails: the checks never run over bytes that
// were not read.
bool load_plain(TalliqueRun& run, std::FILE* file, Load& load)
{
    std::uint8_t* const window = run.window.get();
    if (stream_is_directory(file)) {
        load.why = "is a folder (use -r)";
        return false;
    }
    errno = 0;
    std::int64_t length = platform_seek(file, 0, SEEK_END) ? platform_tell(file) : -1;
    if (length < 0) load.why = system_reason(errno, "its length cannot be taken");
    if (length == 0) load.why = "is empty";
    if (length > 0xFFFFFFFFLL) load.why = "is 4 GiB or larger";
    if (length <= 0 || length > 0xFFFFFFFFLL) return false;
    if (load.listed != nullptr && list_other_archive(run, file, length, load)) return true;
    errno = 0;
    if (!platform_seek(file, 0, SEEK_SET)) {
        load.why = system_reason(errno, "cannot be read from its start");
        return false;
    }
    std::uint64_t size = static_cast<std::uint64_t>(length);
    std::uint64_t done = 0;
    std::uint64_t needed = size;
    while (done < needed) {
        std::size_t want = needed - done < read_window ? static_cast<std::size_t>(needed - done)
                                                       : read_window;
        errno = 0;
        if (std::fread(window, 1, want, file) != want) {
            load.why = std::ferror(file) ? system_reason(errno, "cannot be read")
                                         : "ends before its length";
            return false;
        }
        if (load.listed != nullptr && done == 0) {
            std::size_t head = want < kind_head_length ? want : kind_head_length;
            load.disk_image =
                pelfry_image(load.listed, length, window, head) ||
                (head >= 2 && window[0] == 0x1F && window[1] == 0x8B &&
                 gzip_holds_image(file, load.listed, length));
            if (load.disk_image) break;
        }
        scan_bytes(load.scan, window, want);
        if (load.listed != nullptr) md5_bytes(load.md5, window, want);
        done += want;
        needed = load.listed != nullptr && story_version(load.scan)
                     ? size
                     : scan_bytes_needed(load.scan, size);
    }
    load.size = static_cast<std::uint32_t>(size);
    return true;
}

bool scan_sink(void* context, const std::uint8_t* bytes, std::size_t count)
{
    scan_bytes(*static_cast<StoryScan*>(context), bytes, count);
    return true;
}

// The catalogue's row of what a load gave.
CatalogueEntry catalogue_entry(const std::string& file, bool loaded, Load& load)
{
    CatalogueEntry e;
    e.file = file;
    e.loaded = loaded;
    if (!loaded) return e;
    e.from_zip = load.from_zip;
    e.member = load.member;
    e.size = load.size;
    e.disk_image = load.disk_image;
    if (e.disk_image) return e;
    std::memcpy(e.header, load.scan.header, sizeof e.header);
    e.verdict = scan_verdict(load.scan, load.size);
    e.brand_found = load.scan.brand_found;
    e.brand = load.scan.brand;
    if (e.verdict.version_valid) e.md5 = md5_hex(load.md5);
    return e;
}

// A row of the catalogue, in its form; the iFiction document gathers its
// stories and is written at the end.
void list_entry(TalliqueRun& run, const CatalogueEntry& e)
{
    if (run.ifiction) {
        IfictionStory story;
        if (catalogue_story(e, story)) ifiction_add(run.stories, story);
        return;
    }
    std::string out = listing_row(run.form, catalogue_columns, catalogue_row(e));
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// One member of a zip on its way to the catalogue: the member's first bytes
// tell whether pelfry reads it as a disk image; a story is checked and its
// MD5 taken as the bytes pass.
struct ListedMember {
    Load load;
    const char* base_name = nullptr;
    std::uint32_t size = 0;
    bool size_known = true;  // false: a compressed stream's content, told at its end
    std::uint64_t got = 0;
    std::uint8_t head[kind_head_length] = {};
    std::size_t head_length = 0;
    bool image = false;
};

bool listing_sink(void* context, const std::uint8_t* bytes, std::size_t count)
{
    ListedMember& m = *static_cast<ListedMember*>(context);
    m.got += count;
    if (!m.size_known) {
        // No more than the catalogue's size can hold.
        if (m.got > 0xFFFFFFFFu) return false;
        if (m.head_length < kind_head_length) {
            std::size_t take = std::min(count, kind_head_length - m.head_length);
            std::memcpy(m.head + m.head_length, bytes, take);
            m.head_length += take;
        }
    } else if (m.head_length < kind_head_length) {
        std::size_t take = std::min(count, kind_head_length - m.head_length);
        std::memcpy(m.head + m.head_length, bytes, take);
        m.head_length += take;
        if ((m.head_length == kind_head_length || m.head_length == m.size) &&
            pelfry_image(m.base_name, m.size, m.head, m.head_length)) {
            m.image = true;
            return false;
        }
    }
    scan_bytes(m.load.scan, bytes, count);
    if (story_version(m.load.scan)) md5_bytes(m.load.md5, bytes, count);
    return true;
}

// Every member of an archive for the catalogue: each story member (a valid
// version) gets its row, in the archive's order.  With none, the archive is
// a disk image when pelfry reads a member of it as one; else the first
// member that loads stands for it, as in the other forms.  The source says
// the archive's format and file (a zip takes the file over).  opened: the
// archive could be opened as its format says.
bool list_archive(TalliqueRun& run, const ArchiveSource& source, std::int64_t file_length, Load& load,
                  bool& opened)
{
    ArchiveOpened archive = open_archive(source);
    opened = archive.reader != nullptr;
    if (!opened) return false;
    const bool zip = source.format == ArchiveFormat::zip;
    if (zip) file_length = archive_file_length(*archive.reader);
    // A zip member holds no more than deflate can expand the archive to;
    // any other no more than the catalogue's size can hold.
    std::uint64_t most_a_member_holds =
        zip ? inflated_size_bound(static_cast<std::uint64_t>(file_length)) : 0xFFFFFFFFu;
    bool loaded = false, images = false;
    ArchiveMemberInfo entry;
    ArchiveError error = ArchiveError::none;
    while (next_archive_member(*archive.reader, entry, error)) {
        if (!entry.regular) continue;
        if (entry.size == 0) continue;  // folders, empty files
        if (entry.size > 0 && static_cast<std::uint64_t>(entry.size) > most_a_member_holds) continue;
        ListedMember m;
        std::size_t slash = entry.name.find_last_of('/');
        m.base_name = entry.name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        m.size_known = entry.size > 0;
        m.size = m.size_known ? static_cast<std::uint32_t>(entry.size) : 0;
        scan_start(m.load.scan, true);
        ArchiveError result = read_archive_member(*archive.reader, listing_sink, &m);
        if (result == ArchiveError::none && !m.size_known) {
            // A stream's content: its size and kind are known at its end.
            m.size = static_cast<std::uint32_t>(m.got);
            m.image = m.size > 0 && pelfry_image(m.base_name, m.size, m.head, m.head_length);
        }
        if (m.image) images = true;
        if (result != ArchiveError::none || m.size == 0) continue;
        m.load.from_zip = true;
        m.load.size = m.size;
        m.load.member = entry.name;
        if (m.size >= smallest_story && story_version(m.load.scan)) {
            list_entry(run, catalogue_entry(source.path, true, m.load));
            ++load.stories_listed;
        } else if (!loaded) {
            load.scan = m.load.scan;
            load.size = m.size;
            load.member = m.load.member;
            loaded = true;
        }
    }
    if (load.stories_listed == 0 && images) {
        load.disk_image = true;
        load.size = static_cast<std::uint32_t>(file_length);
        return true;
    }
    return loaded || load.stories_listed > 0;
}

// A zip as tallique reads it: its problems logged to ziperr.txt, and the
// CRC-32 not compared (a member whose data inflates cleanly to its size is
// loaded, as it always was).  The archive takes the file over.
ArchiveSource zip_source(TalliqueRun& run, std::FILE* file, const char* name)
{
    ArchiveSource source;
    source.format = ArchiveFormat::zip;
    source.path = name;
    source.stream = file;
    source.check_crc = false;
    source.log = tallique_log;
    source.log_context = &run;
    return source;
}

bool list_zip(TalliqueRun& run, std::FILE* file, const char* name, Load& load)
{
    bool opened = false;
    return list_archive(run, zip_source(run, file, name), -1, load, opened);
}

// An archive of another kind than zip in the catalogue (7z, LHA, tar, a tar
// compressed, a bzip2 or xz stream), told by its first bytes, listed as a
// zip is: its story members, or a disk image.  False, with load untouched,
// for any other file and for an archive that cannot be read or where no
// member loads: it is then listed as a plain file, as it always was.  A gzip
// stream that holds no tar is left to the plain reading too, which tells a
// gzipped image by its trailer.  The file stays the caller's.
bool list_other_archive(TalliqueRun& run, std::FILE* file, std::int64_t length, Load& load)
{
    std::uint8_t head[kind_head_length];
    if (!platform_seek(file, 0, SEEK_SET)) return false;
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const ImageKind* kind = recognise_image(load.listed, length, head, got);
    ArchiveSource source;
    if (kind == nullptr || !wrapper_format(*kind, source.format) || source.format == ArchiveFormat::zip)
        return false;
    source.path = load.listed;
    source.stream = file;
    source.borrowed = true;
    source.stream_member = unwrapped_name(load.listed);
    if (source.format == ArchiveFormat::gzip) {
        // Only a gzipped tar is an archive here.
        ArchiveOpened probe = open_archive(source);
        if (!probe.tar || probe.reader == nullptr) return false;
    }
    Load listed;
    listed.listed = load.listed;
    bool opened = false;
    if (!list_archive(run, source, length, listed, opened)) return false;
    listed.from_zip = true;
    load = std::move(listed);
    return true;
}

// The first member, in directory order, with a non-zero size that loads.
// The archive takes the file over.
bool load_zip(TalliqueRun& run, std::FILE* file, const char* name, Load& load, bool want_brand)
{
    ArchiveOpened archive = open_archive(zip_source(run, file, name));
    if (archive.reader == nullptr) {
        load.why = "is not a zip archive that can be read";
        return false;
    }
    std::uint64_t most_a_member_holds =
        inflated_size_bound(static_cast<std::uint64_t>(archive_file_length(*archive.reader)));
    bool loaded = false;
    ArchiveMemberInfo entry;
    ArchiveError error = ArchiveError::none;
    while (next_archive_member(*archive.reader, entry, error)) {
        if (entry.size == 0) continue;  // folders, empty files
        if (static_cast<std::uint64_t>(entry.size) > most_a_member_holds) continue;
        scan_start(load.scan, want_brand);
        if (read_archive_member(*archive.reader, scan_sink, &load.scan) == ArchiveError::none) {
            load.size = static_cast<std::uint32_t>(entry.size);
            try {
                load.member = entry.name;
            } catch (const std::bad_alloc&) {
                load.member.clear();
            }
            loaded = true;
            break;
        }
    }
    if (!loaded) load.why = "no member of the zip archive loads";
    return loaded;
}

// Loads the story of file, open for reading (null when it could not be
// opened: nothing loads), under the name name; closes the file.
bool load_story(TalliqueRun& run, std::FILE* file, const char* name, Load& load,
                bool want_brand)
{
    scan_start(load.scan, want_brand);
    if (file == nullptr) return false;
    std::uint8_t magic[2];
    bool zip = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'P' && magic[1] == 'K';
    bool loaded;
    load.from_zip = zip;
    if (zip) {
        loaded = load.listed != nullptr ? list_zip(run, file, name, load)
                                        : load_zip(run, file, name, load, want_brand);
    } else {
        loaded = load_plain(run, file, load);
        std::fclose(file);
    }
    // Shorter data has no header whose fields we could read.
    if (loaded && load.size < smallest_story) {
        const std::string shorter =
            "is shorter than a story header (" + std::to_string(smallest_story) + " bytes)";
        load.why = zip ? "its member \"" + load.member + "\" " + shorter : shorter;
        return false;
    }
    return loaded;
}

// Where the file's own name starts: the dots that shape the new name are
// looked for there only, so the file never leaves its folder.
std::size_t base_name_start(const std::string& path)
{
#ifdef _WIN32
    std::size_t sep = path.find_last_of("/\\:");
#else
    std::size_t sep = path.find_last_of('/');
#endif
    return sep == std::string::npos ? 0 : sep + 1;
}

// story.dat -> story.z3; a.b.dat -> a.b.z3; story -> story.z3.
// story.zip and story.z3.zip -> story v15 (19xx)(Infocom)[820308].zip;
// story -> story v15 (19xx)(Infocom)[820308].
std::string new_name(const std::string& name, bool from_zip, unsigned version, unsigned release,
                     const std::string& serial)
{
    std::size_t base = base_name_start(name);
    std::size_t last_dot = name.find_last_of('.');
    if (last_dot != std::string::npos && last_dot < base) last_dot = std::string::npos;
    if (!from_zip) return name.substr(0, last_dot) + ".z" + std::to_string(version);
    std::string extension = last_dot == std::string::npos ? "" : name.substr(last_dot);
    const std::string tag =
        " v" + std::to_string(release) + " (19xx)(Infocom)[" + serial + "]";
    // An archive that already carries its tag keeps its name: the tag holds
    // no dot, so the rule below would add it a second time on every run.
    const std::string stem = name.substr(0, last_dot);
    if (stem.size() >= base + tag.size() &&
        stem.compare(stem.size() - tag.size(), tag.size(), tag) == 0)
        return name;
    std::size_t first_dot = name.find('.', base);
    return name.substr(0, first_dot) + tag + extension;
}

// Checks the loaded story and renames the file.  False when the rename
// failed.
bool check_and_rename(const TalliqueRun& run, const std::string& name, const Load& load)
{
    StoryVerdict v = scan_verdict(load.scan, load.size);
    char line[96];
    if (!v.version_valid) {
        std::snprintf(line, sizeof line, "Version %u not allowed\n", v.version);
        report(run, name, line);
        return true;
    }
    if (v.length_differs) {
        std::snprintf(line, sizeof line, "Size %5X incorrect, should be %5X\n", load.size,
                      v.length);
        report(run, name, line);
    }
    if (!v.checksum_right) {
        std::snprintf(line, sizeof line, "Check %4X incorrect, should be %5X\n", v.sum,
                      v.checksum);
        report(run, name, line);
        return true;
    }
    if (run.check_only) return true;

    std::string serial(reinterpret_cast<const char*>(load.scan.header + hdr_serial),
                       story_serial_length);
    for (char c : serial)
        if (c < '0' || c > '9') {
            serial.clear();
            break;
        }
    std::string target = new_name(name, load.from_zip, v.version, v.release, serial);
    // Already the right name (or only its letter case differs on a file
    // system that ignores case): a plain rename, which changes nothing else.
    if (names_same_file(name.c_str(), target.c_str())) {
        std::rename(name.c_str(), target.c_str());
        return true;
    }
    errno = 0;
    if (!rename_no_replace(name.c_str(), target.c_str())) {
        const int error = errno;
        report(run, name, ("Cannot rename " + name + " to " + target + "\n").c_str());
        about(target, error == EEXIST || path_entry_exists(target.c_str())
                          ? std::string("exists already")
                          : system_reason(error, "the rename failed"));
        return false;
    }
    return true;
}

// One input file, open for reading (null: it could not be opened, or is a
// FIFO, socket or device that is not read; opened and error say which), in
// the form the command line asked for.
void handle_file(TalliqueRun& run, const std::string& name, std::FILE* file, InputOpen opened,
                 int error)
{
    Load load;
    if (run.catalogue) load.listed = name.c_str();
    bool loaded = load_story(run, file, name.c_str(), load, run.catalogue);
    if (file == nullptr)
        load.why = opened == InputOpen::not_a_file ? "not a regular file"
                                                   : system_reason(error, "cannot be opened");
    if (run.catalogue) {
        if (load.stories_listed > 0) return;  // each story member has its row
        list_entry(run, catalogue_entry(name, loaded, load));
        if (!loaded) run.status = 1;
        return;
    }
    if (!loaded) {
        report(run, name, ("Error opening " + name + "\n").c_str());
        about(name, load.why);
        run.status = 1;
        return;
    }
    if (!check_and_rename(run, name, load)) run.status = 1;
}

// A folder that cannot be listed: a failed load of that path.
void folder_failed(TalliqueRun& run, const std::string& path)
{
    if (run.catalogue) {
        CatalogueEntry e;
        e.file = path;
        list_entry(run, e);
    } else {
        report(run, path, ("Error opening " + path + "\n").c_str());
        about(path, "is a folder that cannot be listed");
    }
    run.status = 1;
}

// A walk's entry: a file is handled, opened through its folder (its path
// may be longer than an open by path allows); a folder that cannot be
// listed is a failed load.  The context is the run.
void visit_walk_entry(void* context, const WalkEntry& entry)
{
    TalliqueRun& run = *static_cast<TalliqueRun*>(context);
    if (entry.kind == WalkKind::unreadable_folder) {
        folder_failed(run, entry.path);
        return;
    }
    InputOpen opened;
    errno = 0;
    std::FILE* file = open_walk_entry(entry, opened);
    handle_file(run, entry.path, file, opened, errno);
}

bool is_folder(const std::string& path)
{
    EntryKind k = entry_kind(path.c_str());
    return k == EntryKind::folder || k == EntryKind::link_to_folder;
}

} // namespace

int tallique_main(int argc, char** argv)
{
    TalliqueRun run;
    const char* form_option = nullptr;  // --json, --csv or --ifiction, once given
    if (argc < 2) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // One argument alone is the file, whatever it begins with, unless
        // it asks for the help or the version.
        bool alone = argc == 2;
        if (options_done || a[0] != '-' || a[1] == '\0' ||
            (alone && std::strcmp(a, "--help") != 0 && std::strcmp(a, "--version") != 0)) {
            files.emplace_back(a);
        } else if (std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(a, "--help") == 0) {
            print_help();
            return 0;
        } else if (std::strcmp(a, "--version") == 0) {
            std::fputs("tallique " SUITE_VERSION "\n", stdout);
            return 0;
        } else if (std::strcmp(a, "--json") == 0 || std::strcmp(a, "--csv") == 0 ||
                   std::strcmp(a, "--ifiction") == 0) {
            // One form of the catalogue: a second, other one is refused.
            if (form_option != nullptr && std::strcmp(form_option, a) != 0) {
                std::fprintf(stderr, "Illegal option %s", a);
                return 1;
            }
            form_option = a;
        } else if (a[1] == 'i') {
            run.check_only = true;  // what follows "-i" is not looked at
        } else if (std::strcmp(a, "-l") == 0 || std::strcmp(a, "-r") == 0 ||
                   std::strcmp(a, "-lr") == 0 || std::strcmp(a, "-rl") == 0) {
            if (std::strchr(a, 'l') != nullptr) run.catalogue = true;
            if (std::strchr(a, 'r') != nullptr) run.recurse = true;
        } else {
            std::fprintf(stderr, "Illegal option %s", a);
            return 1;
        }
    }
    if (form_option != nullptr && !run.catalogue) {
        std::fprintf(stderr, "Illegal option %s", form_option);
        return 1;
    }
    if (form_option != nullptr) {
        run.ifiction = std::strcmp(form_option, "--ifiction") == 0;
        run.form = std::strcmp(form_option, "--csv") == 0 ? ListingForm::csv : ListingForm::json;
    }
    if (files.empty()) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    run.prefixed = files.size() > 1 || (run.recurse && is_folder(files[0]));
    if (run.catalogue && !run.ifiction)
        std::fputs(listing_header(run.form, catalogue_columns).c_str(), stdout);
    for (const std::string& f : files) {
        if (run.recurse && is_folder(f)) {
            walk_folder_tree(f, visit_walk_entry, &run);
        } else {
            InputOpen opened;
            errno = 0;
            std::FILE* file = open_input(f.c_str(), opened);
            handle_file(run, f, file, opened, errno);
        }
    }
    if (run.ifiction) std::fputs(ifiction_document(run.stories).c_str(), stdout);
    std::fflush(stdout);
    return run.status;
}
