// The extraction's own streams and reporters: its transcript, its warnings,
// the failure that ends it, and the closing of everything it holds.
#include <cstdarg>
#include <cstdio>

#include "extract/core/core.h"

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

void say(Extraction& x, const char* format, ...)
{
    if (x.transcript == nullptr) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(x.transcript, format, args);
    va_end(args);
}

void flush_transcript(Extraction& x)
{
    if (x.transcript != nullptr) std::fflush(x.transcript);
}

void report_warning(Extraction& x, const char* line)
{
    if (x.warnings != nullptr) std::fprintf(x.warnings, "%s\n", line);
    x.warning_lines.emplace_back(line);
}
