// The lines pelfry prints, for the tests' expected transcripts: one place,
// so that a message is spelled once for every suite.
//
//     EXPECT_EQ(r.out, success_transcript("Atari 800/XL/XE disk image.", 3, "261222", 9000));
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>

#include "support/files.h"

// "Input type is <kind>\n"; kind with its full stop, as the program prints it.
std::string input_line(const std::string& kind);
// "Story file release R serial S.\n".
std::string release_line(int release, const std::string& serial);
// The release line of a story as its header holds them: the release word at
// 2 and the six serial bytes at 0x12.
std::string release_line_of(const Bytes& story);
// "Story file size is N bytes.\n" (assumed: the unclear form,
// "Story file size is unclear -- assuming N.\n").
std::string size_line(std::int64_t size, bool assumed = false);
// The story's lines up to "Writing story file...": release, serial and the
// size line.
std::string story_lines(int release, const std::string& serial, std::int64_t size,
                        bool assumed = false);
// The same lines for a story as its header holds release and serial.
std::string story_lines_of(const Bytes& story, std::int64_t size, bool assumed = false);
// "Checksum <verdict>.\n": verdict is "good", "bad" or "unknown".
std::string checksum_line(const std::string& verdict);
// "Operation successful.\n", the last line of every successful run.
std::string success_line();
// The verdict line and the success line.
std::string verdict_lines(const std::string& verdict);
// A whole successful run of one reader, with no lines of the reader's own
// between the input line and the story's lines.
std::string success_transcript(const std::string& kind, int release, const std::string& serial,
                               std::int64_t size, const std::string& verdict = "good");
// "Error: <message>\n", as standard error shows a failure.
std::string error_line(const std::string& message);
// "  <file>: <reason>\n": the line on standard error that follows an error
// about one file, naming it and the reason.
std::string file_reason_line(const std::string& file, const std::string& reason);
// The error line, then a line for each file the failure concerns:
// "  <file>: <reason>\n".
//     error_lines("Cannot open disk image", {{"Side 2.nib", "No such file or directory"}})
std::string error_lines(const std::string& message,
                        std::initializer_list<std::pair<std::string, std::string>> about);
// The line of an image taken from a wrapper, and of a converted container.
std::string taking_line(const std::string& member, const std::string& archive);
std::string converting_line(const std::string& container, const std::string& made);
