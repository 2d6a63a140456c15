// The names of the stories written into the output folder:
// "GAME rRELEASE-SERIAL.zVERSION", with " (2)", " (3)" ... before the
// extension for a different story that wants a name already taken.
#pragma once

#include <string>

// The bytes a file name cannot hold made '_': '/', NUL and every control
// byte, and on Windows <>:"\|?* as well; a name of only dots too.
std::string file_name_safe(const std::string& name, bool windows);

// "Zork I r88-840726.z3"; copy 1 is the name itself, copy 2 adds " (2)".
// note goes after the serial: "Zork I r88-840726 (damaged).z3".
std::string story_file_name(const std::string& base, unsigned release, const std::string& serial,
                            unsigned version, unsigned copy, bool windows, const char* note = "");

// "catalogue.tsv", "catalogue (2).tsv".
std::string numbered_name(const std::string& stem, const std::string& extension, unsigned copy);

// What a name holds in the output folder.
enum class NameHolds { nothing, same_story, other };
