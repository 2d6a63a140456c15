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
    for (Extraction::ImageInMemory& m : x.image_memory) m = Extraction::ImageInMemory{};
    if (x.output_file != nullptr) std::fclose(x.output_file);
    x.output_file = nullptr;
    for (std::vector<ImageDamage>& spans : x.image_damage) spans.clear();
}

StoryMark Extraction::story_mark() const
{
    StoryMark m;
    m.best_header = best_header;
    m.best_score = best_score;
    m.story_remaining = story_remaining;
    m.story_checksum = story_checksum;
    m.length_known = length_known;
    m.story_begun = story_begun;
    m.story_length = story_length;
    m.checksum_verdict = checksum_verdict;
    m.damage_warnings = damage_warnings;
    m.warning_lines = warning_lines.size();
    m.story_bytes = story.size();
    for (int k = 0; k < image_slots; ++k) m.image_damage[k] = image_damage[k];
    for (int k = 0; k < max_images; ++k) m.story_spans[k] = story_spans[k];
    return m;
}

void Extraction::forget_story(const StoryMark& m)
{
    best_header = m.best_header;
    best_score = m.best_score;
    story_remaining = m.story_remaining;
    story_checksum = m.story_checksum;
    length_known = m.length_known;
    story_begun = m.story_begun;
    story_length = m.story_length;
    checksum_verdict = m.checksum_verdict;
    damage_warnings = m.damage_warnings;
    if (warning_lines.size() > m.warning_lines) warning_lines.resize(m.warning_lines);
    if (story.size() > m.story_bytes) story.resize(m.story_bytes);
    for (int k = 0; k < image_slots; ++k) image_damage[k] = m.image_damage[k];
    for (int k = 0; k < max_images; ++k) story_spans[k] = m.story_spans[k];
}

ExtractionFailure::ExtractionFailure(const Failed& failed)
    : failure(failed.failure), message(failure_message(failed.failure, failed.names))
{
    for (const FailureAbout& a : failed.about) about.push_back(about_text(a));
}

Verdict verdict_of(Failure f)
{
    return no_story_kind(f) == NoStory::no_header ? Verdict::no_story : Verdict::error;
}

void fail_result(ExtractionResult& result, Failure f)
{
    result.verdict = verdict_of(f);
    result.failure = f;
    result.message = failure_message(f);
}

void fatal(Failure f) { throw ExtractionFailure(Failed{f, {}, {}}); }

void fatal(const Failed& failed) { throw ExtractionFailure(failed); }

void fatal_about(Failure f, const std::string& file, const std::string& reason)
{
    fatal(Failed{f, {}, {FailureAbout{file, reason}}});
}

void fatal_reading(const Extraction& x, int image, std::int64_t end)
{
    const std::string& name = x.image_info[image].name;
    std::FILE* f = x.image_files[image];
    if (name.empty() || image == scratch_image) fatal(Failure::cannot_read_input);
    if (f != nullptr && std::ferror(f))
        fatal_about(Failure::cannot_read_input, name, system_reason(errno, "cannot be read"));
    fatal(Failed{Failure::image_ends_early, {}, {FailureAbout{name, {}, end}}});
}

void fatal_writing(const Extraction& x)
{
    if (x.output_name.empty()) fatal(Failure::cannot_write_output);
    const int error = errno;
    fatal_about(Failure::cannot_write_output, x.output_name, system_reason(error, "the write failed"));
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
        if (x.held != nullptr) {  // inside an outer reader's hold: held on for it
            x.held->push_back(line);
            continue;
        }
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
