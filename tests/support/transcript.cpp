#include "support/transcript.h"

std::string input_line(const std::string& kind) { return "Input type is " + kind + "\n"; }

std::string release_line(int release, const std::string& serial)
{
    return "Story file release " + std::to_string(release) + " serial " + serial + ".\n";
}

std::string release_line_of(const Bytes& story)
{
    return release_line((story.at(2) << 8) | story.at(3),
                        std::string(story.begin() + 0x12, story.begin() + 0x18));
}

std::string size_line(std::int64_t size, bool assumed)
{
    return assumed ? "Story file size is unclear -- assuming " + std::to_string(size) + ".\n"
                   : "Story file size is " + std::to_string(size) + " bytes.\n";
}

std::string story_lines(int release, const std::string& serial, std::int64_t size, bool assumed)
{
    return release_line(release, serial) + size_line(size, assumed) + "Writing story file...\n";
}

std::string story_lines_of(const Bytes& story, std::int64_t size, bool assumed)
{
    return release_line_of(story) + size_line(size, assumed) + "Writing story file...\n";
}

std::string checksum_line(const std::string& verdict) { return "Checksum " + verdict + ".\n"; }

std::string success_line() { return "Operation successful.\n"; }

std::string verdict_lines(const std::string& verdict) { return checksum_line(verdict) + success_line(); }

std::string success_transcript(const std::string& kind, int release, const std::string& serial,
                               std::int64_t size, const std::string& verdict)
{
    return input_line(kind) + story_lines(release, serial, size, verdict == "unknown") +
           verdict_lines(verdict);
}

std::string error_line(const std::string& message) { return "Error: " + message + "\n"; }

std::string file_reason_line(const std::string& file, const std::string& reason)
{
    return "  " + file + ": " + reason + "\n";
}

std::string error_lines(const std::string& message,
                        std::initializer_list<std::pair<std::string, std::string>> about)
{
    std::string lines = error_line(message);
    for (const auto& [file, reason] : about) lines += file_reason_line(file, reason);
    return lines;
}

std::string taking_line(const std::string& member, const std::string& archive)
{
    return "Taking \"" + member + "\" from " + archive + ".\n";
}

std::string converting_line(const std::string& container, const std::string& made)
{
    return "Converting the " + container + " to " + made + ".\n";
}
