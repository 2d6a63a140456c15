#include "support/transcript.h"

std::string input_line(const std::string& kind) { return "Input type is " + kind + "\n"; }

std::string story_lines(int release, const std::string& serial, std::int64_t size, bool assumed)
{
    std::string size_line = assumed ? "Story file size is unclear -- assuming " + std::to_string(size) + ".\n"
                                    : "Story file size is " + std::to_string(size) + " bytes.\n";
    return "Story file release " + std::to_string(release) + " serial " + serial + ".\n" + size_line +
           "Writing story file...\n";
}

std::string verdict_lines(const std::string& verdict)
{
    return "Checksum " + verdict + ".\nOperation successful.\n";
}

std::string success_transcript(const std::string& kind, int release, const std::string& serial,
                               std::int64_t size, const std::string& verdict)
{
    return input_line(kind) + story_lines(release, serial, size, verdict == "unknown") +
           verdict_lines(verdict);
}

std::string error_line(const std::string& message) { return "Error: " + message + "\n"; }

std::string taking_line(const std::string& member, const std::string& archive)
{
    return "Taking \"" + member + "\" from " + archive + ".\n";
}

std::string converting_line(const std::string& container, const std::string& made)
{
    return "Converting the " + container + " to " + made + ".\n";
}
