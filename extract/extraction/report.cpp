// The extraction's own streams and reporters: its transcript, its warnings,
// the failure that ends it, and the closing of everything it holds.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <system_error>

#include "extract/extraction/protocol.h"

Extraction::~Extraction() { close_all_files(*this); }

void close_all_files(Extraction& x)
{
    for (std::FILE*& f : x.image_files) {
        if (f != nullptr) std::fclose(f);
        f = nullptr;
    }
    if (x.output_file != nullptr) std::fclose(x.output_file);
    x.output_file = nullptr;
    for (std::vector<ImageDamage>& spans : x.image_damage) spans.clear();
}

void fatal(const char* message) { throw ExtractionFailure{message, {}}; }

std::string about_line(const std::string& file, const std::string& reason)
{
    return "  " + file + ": " + reason;
}

void fatal_about(const char* message, const std::string& file, const std::string& reason)
{
    throw ExtractionFailure{message, {about_line(file, reason)}};
}

void fatal_reading(const Extraction& x, int image, std::int64_t end)
{
    const std::string& name = x.image_info[image].name;
    std::FILE* f = x.image_files[image];
    if (name.empty() || image == scratch_image) fatal("Cannot read input file");
    if (f != nullptr && std::ferror(f))
        fatal_about("Cannot read input file", name, system_reason(errno, "cannot be read"));
    fatal_about("Cannot read input file", name,
                "the image ends before byte " + std::to_string(end));
}

void fatal_writing(const Extraction& x)
{
    if (x.output_name.empty()) fatal("Cannot write output file");
    const int error = errno;
    fatal_about("Cannot write output file", x.output_name, system_reason(error, "the write failed"));
}

void prepare_output_for_story(Extraction& x)
{
    if (!x.output_kept_until_written) return;
    x.output_kept_until_written = false;
    // freopen truncates the file it reopens; on failure it has closed the
    // stream.
    errno = 0;
    x.output_file = std::freopen(x.output_name.c_str(), "wb", x.output_file);
    if (x.output_file == nullptr) fatal_writing(x);
}

void say(Extraction& x, const char* format, ...)
{
    if (x.transcript == nullptr) return;
    std::va_list args;
    va_start(args, format);
    if (x.held != nullptr) {
        std::va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
        if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
        x.held->push_back(HeldLine{HeldLine::transcript, std::move(text)});
    } else {
        std::vfprintf(x.transcript, format, args);
    }
    va_end(args);
}

void flush_transcript(Extraction& x)
{
    if (x.held != nullptr) {
        x.held->push_back(HeldLine{HeldLine::flush, {}});
        return;
    }
    if (x.transcript != nullptr) std::fflush(x.transcript);
}

void report_warning(Extraction& x, const char* line)
{
    if (x.held != nullptr)
        x.held->push_back(HeldLine{HeldLine::warning, line});
    else if (x.warnings != nullptr)
        std::fprintf(x.warnings, "%s\n", line);
    x.warning_lines.emplace_back(line);
}

void replay_held_lines(Extraction& x, const std::vector<HeldLine>& lines)
{
    for (const HeldLine& line : lines) {
        switch (line.kind) {
        case HeldLine::transcript:
            if (x.transcript != nullptr) std::fputs(line.text.c_str(), x.transcript);
            break;
        case HeldLine::warning:
            if (x.warnings != nullptr) std::fprintf(x.warnings, "%s\n", line.text.c_str());
            break;
        case HeldLine::flush:
            if (x.transcript != nullptr) std::fflush(x.transcript);
            break;
        }
    }
}
