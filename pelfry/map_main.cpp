// pelfry --map [-o OUT.svg] INPUT...
//
// The images of one game read as the classic form reads them (its
// transcript and warnings, its "Error: " line and status), but with the
// story kept in memory and nothing written but the map: one SVG with a
// panel for each image (maps/svg_map.h), to OUT.svg or NAME.svg beside the
// first input.  A name that is taken is never written over: " (2)",
// " (3)" ... before the extension, as pelfry --all names its stories.

#include "pelfry/map_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extraction/extraction.h"
#include "maps/svg_map.h"
#include "platform/create.h"
#include "platform/system_reason.h"

namespace {

const char* const map_usage = "Usage: pelfry --map [-o OUT.svg] INPUT...";

int usage()
{
    std::fprintf(stderr, "%s\n", map_usage);
    return 1;
}

std::string verdict_words(const ExtractionResult& r)
{
    switch (r.verdict) {
    case Verdict::good: return "good";
    case Verdict::bad_checksum: return "bad checksum";
    case Verdict::unknown_checksum: return "unknown checksum";
    case Verdict::no_story: return "no story";
    case Verdict::error: return "error: " + r.message;
    }
    return "error";
}

// NAME.svg beside the first input: its folder, its name without the last
// extension.
std::string default_output(const std::string& input)
{
    std::string path = input;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > base) path.erase(dot);
    if (path.size() == base) path += "map";
    return path + ".svg";
}

// The name with " (n)" before its extension.
std::string numbered(const std::string& path, int n)
{
    if (n == 1) return path;
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= base) dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

// Writes the text to the first free name; the name written, or empty with
// the system's reason.
std::string write_new(const std::string& path, const std::string& text, std::string& reason)
{
    for (int n = 1; n < 10000; ++n) {
        const std::string name = numbered(path, n);
        errno = 0;
        std::FILE* f = create_new_file(name.c_str());
        if (f == nullptr) {
            if (errno == EEXIST) continue;
            reason = system_reason(errno, "cannot be created");
            return {};
        }
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        errno = 0;
        if (std::fclose(f) != 0 || !ok) {
            reason = system_reason(errno, "cannot be written");
            std::remove(name.c_str());
            return {};
        }
        return name;
    }
    reason = "every numbered name is taken";
    return {};
}

} // namespace

int map_main(int argc, char** argv)
{
    std::string output;
    int i = 1;
    while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argv[i], "-o") != 0 || i + 1 >= argc || argv[i + 1][0] == '\0') return usage();
        output = argv[i + 1];
        i += 2;
    }
    if (i >= argc) return usage();

    const std::vector<std::string> inputs(argv + i, argv + argc);
    ExtractionOptions options;
    options.keep_maps = true;
    const ExtractionResult result = run_extraction(inputs, options);
    const bool failed = result.verdict == Verdict::no_story || result.verdict == Verdict::error;

    int status = failed ? 1 : 0;
    if (!result.maps.empty()) {
        MapStory story;
        story.have_story = result.have_story;
        story.release = result.release;
        story.serial = result.serial;
        story.verdict = verdict_words(result);
        std::string reason;
        const std::string target = output.empty() ? default_output(inputs.front()) : output;
        const std::string written = write_new(target, svg_document(result.maps, story), reason);
        std::fflush(stdout);
        if (written.empty()) {
            std::fprintf(stderr, "Error: %s\n", failure_message(Failure::cannot_open_output).c_str());
            std::fprintf(stderr, "  %s: %s\n", target.c_str(), reason.c_str());
            return 1;
        }
        std::printf("Sector map written to %s.\n", written.c_str());
    }
    if (failed) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s\n", result.message.c_str());
        for (const std::string& line : result.about) std::fprintf(stderr, "%s\n", line.c_str());
    }
    return status;
}
