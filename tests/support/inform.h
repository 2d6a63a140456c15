// Real stories for the tests, compiled at test time by the inform6 compiler
// and played by dfrotz, where those tools are installed.  Callers skip with
// a clear message when a tool is missing:
//
//     std::string story = compile_long_story(dir, "long", 5, 120000);
//     if (story.empty()) GTEST_SKIP() << inform_missing_message();
#pragma once

#include <string>

#include "support/files.h"

// Compiles Inform 6 source text into dir/name.z<version>; with_library
// adds the standard library's include path.  Returns the story's path, or ""
// when inform6 is not installed.  A compile error fails the calling test.
std::string compile_inform(const ScratchDir& dir, const std::string& name,
                           const std::string& source, int version, bool with_library = false);

// A story without the library whose Main prints `opening_line()` and quits,
// padded with long strings in unused routines until it has at least
// min_bytes bytes.
std::string compile_long_story(const ScratchDir& dir, const std::string& name, int version,
                               std::size_t min_bytes);
// The first line the long story prints.
std::string long_story_opening_line();

std::string inform_missing_message();  // "inform6 not installed (package inform6-compiler): skipped"

// dfrotz's path, or "".
std::string dfrotz_path();
std::string dfrotz_missing_message();
// Plays the story with dfrotz, standard input closed, and returns what it
// printed on standard output.
std::string play_story(const std::string& story_path);

// A compiled story file's bytes, cut to the length its header gives (the
// compiler pads the file beyond it).
Bytes load_story_file(const std::string& path);
