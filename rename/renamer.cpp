// tallique: checks a story file, or a zip archive holding one, and gives it
// its canonical name.
//
// Silent when all is well; every finding goes to standard error.  Only a
// wrong command line, a failed load or a failed rename give status 1: a bad
// version, length or checksum is a finding, not a failure of the program.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/rename.h"
#include "rename/zip/zip.h"
#include "story/story_header.h"

namespace {

// The story as loaded, from the load until the program ends.
std::uint8_t* story_buffer = nullptr;
std::uint32_t story_capacity = 0;
std::uint32_t loaded_size = 0;
bool loaded_from_zip = false;
bool check_only = false;

// The header fields we read end with the checksum word at 0x1C: shorter data
// has no header to check.
constexpr std::uint32_t smallest_story = hdr_checksum + 2;

// Deflate cannot expand data by more than about 1032 to 1, so no member of an
// archive can hold more than this many bytes per archive byte, plus some
// slack for tiny archives.  A larger declared size is a lie and is not given
// memory.
constexpr std::uint64_t deflate_expansion = 1032;
constexpr std::uint64_t expansion_slack = 65536;

// The one block for the story: grown when a request exceeds it, released for
// a request of 0, never shrunk.  Null (capacity 0) when allocation fails.
std::uint8_t* get_story_buffer(std::uint32_t n)
{
    if (n == 0 || n > story_capacity) {
        delete[] story_buffer;
        story_buffer = nullptr;
        story_capacity = 0;
        if (n > 0) {
            story_buffer = new (std::nothrow) std::uint8_t[n];
            if (story_buffer != nullptr) story_capacity = n;
        }
    }
    return story_buffer;
}

// A plain story file, read whole.  Anything whose length cannot be taken (a
// pipe, a folder) or does not fit 32 bits, and any short read, fails: the
// checks never run over bytes that were not read.
bool load_plain(std::FILE* file)
{
    loaded_from_zip = false;
    if (stream_is_directory(file)) return false;
    if (!platform_seek(file, 0, SEEK_END)) return false;
    std::int64_t length = platform_tell(file);
    if (length <= 0 || length > 0xFFFFFFFFLL) return false;
    if (!platform_seek(file, 0, SEEK_SET)) return false;
    std::uint32_t size = static_cast<std::uint32_t>(length);
    std::uint8_t* block = get_story_buffer(size);
    if (block == nullptr) return false;
    if (std::fread(block, 1, size, file) != size) return false;
    loaded_size = size;
    return true;
}

// The first member, in directory order, with a non-zero size that loads.
bool load_zip(const char* name)
{
    ZipArchive* archive = zip_open(name);
    if (archive == nullptr) return false;
    loaded_from_zip = true;
    std::uint64_t most_a_member_holds =
        static_cast<std::uint64_t>(archive->file_length) * deflate_expansion + expansion_slack;
    bool loaded = false;
    while (ZipEntry* entry = zip_next_entry(archive)) {
        if (entry->uncompressed_size == 0) continue;  // folders, empty files
        if (entry->uncompressed_size > most_a_member_holds) continue;
        std::uint8_t* block = get_story_buffer(entry->uncompressed_size);
        if (block == nullptr) continue;
        if (read_member(archive, entry, block) == zip_ok) {
            loaded_size = entry->uncompressed_size;
            loaded = true;
            break;
        }
    }
    zip_close(archive);
    return loaded;
}

bool load_story(const char* name)
{
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    std::uint8_t magic[2];
    bool zip = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'P' && magic[1] == 'K';
    bool loaded;
    if (zip) {
        std::fclose(file);
        loaded = load_zip(name);
    } else {
        loaded = load_plain(file);
        std::fclose(file);
    }
    // Shorter data has no header whose fields we could read.
    return loaded && loaded_size >= smallest_story;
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
std::string new_name(const std::string& name, unsigned version, unsigned release,
                     const std::string& serial)
{
    std::size_t base = base_name_start(name);
    std::size_t last_dot = name.find_last_of('.');
    if (last_dot != std::string::npos && last_dot < base) last_dot = std::string::npos;
    if (!loaded_from_zip)
        return name.substr(0, last_dot) + ".z" + std::to_string(version);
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

// Checks the loaded story and renames the file.  The exit status.
int check_and_rename(const std::string& name)
{
    const std::uint8_t* h = story_buffer;
    unsigned version = h[hdr_version];
    unsigned release = header_word(h, hdr_release);
    unsigned file_length = header_word(h, hdr_file_length);
    unsigned checksum = header_word(h, hdr_checksum);

    if (version == 0 || version > 8) {
        std::fprintf(stderr, "Version %u not allowed\n", version);
        return 0;
    }
    std::uint32_t length = file_length == 0
                               ? loaded_size
                               : file_length * static_cast<std::uint32_t>(
                                                   story_length_scale(version));
    if (length != loaded_size) {
        std::fprintf(stderr, "Size %5X incorrect, should be %5X\n", loaded_size, length);
        if (length > loaded_size) length = loaded_size;
    }
    unsigned sum = story_sum(h, length);

    std::string serial(reinterpret_cast<const char*>(h + hdr_serial), story_serial_length);
    for (char c : serial)
        if (c < '0' || c > '9') {
            serial.clear();
            break;
        }

    if (sum != checksum) {
        std::fprintf(stderr, "Check %4X incorrect, should be %5X\n", sum, checksum);
        return 0;
    }
    if (check_only) return 0;

    std::string target = new_name(name, version, release, serial);
    // Already the right name (or only its letter case differs on a file
    // system that ignores case): a plain rename, which changes nothing else.
    if (names_same_file(name.c_str(), target.c_str())) {
        std::rename(name.c_str(), target.c_str());
        return 0;
    }
    if (!rename_no_replace(name.c_str(), target.c_str())) {
        std::fprintf(stderr, "Cannot rename %s to %s\n", name.c_str(), target.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int tallique_main(int argc, char** argv)
{
    check_only = false;
    loaded_from_zip = false;
    loaded_size = 0;
    if (argc < 2) {
        std::fprintf(stderr, "Give a file on the command-line\ntallique [file]\n\n");
        return 1;
    }
    const char* name = argv[1];
    if (argc > 2) {
        // The first of two or more arguments is always the option; what
        // follows "-i" is not looked at, nor are arguments after the file.
        if (argv[1][0] != '-' || argv[1][1] != 'i') {
            std::fprintf(stderr, "Illegal option %s", argv[1]);
            return 1;
        }
        check_only = true;
        name = argv[2];
    }

    if (!load_story(name)) {
        get_story_buffer(0);
        std::fprintf(stderr, "Error opening %s\n", name);
        return 1;
    }
    int status = check_and_rename(name);
    get_story_buffer(0);
    return status;
}
