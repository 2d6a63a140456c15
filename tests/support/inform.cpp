#include "support/inform.h"

#include <gtest/gtest.h>

#include "support/run.h"
#include "support/story_builder.h"

std::string inform_missing_message()
{
    return "inform6 not installed (package inform6-compiler): skipped";
}

std::string dfrotz_missing_message() { return "dfrotz not installed (package frotz): skipped"; }

std::string dfrotz_path() { return find_tool("dfrotz"); }

std::string compile_inform(const ScratchDir& dir, const std::string& name,
                           const std::string& source, int version, bool with_library)
{
    std::string inform = find_tool("inform6");
    if (inform.empty()) return "";
    std::string src = dir.file(name + ".inf");
    std::string out = dir.file(name + ".z" + std::to_string(version));
    write_text(src, source);
    std::vector<std::string> args = {"-v" + std::to_string(version)};
    if (with_library) args.push_back("+include_path=/usr/share/inform6/library");
    args.push_back(src);
    args.push_back(out);
    RunResult r = run_program(inform, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(out)) << r.out << r.err;
    return out;
}

std::string long_story_opening_line() { return "The tide came in over the long grey sands."; }

std::string compile_long_story(const ScratchDir& dir, const std::string& name, int version,
                               std::size_t min_bytes)
{
    std::string src = "Release 12;\nSerial \"261222\";\n[ Main;\n  print \"" +
                      long_story_opening_line() + "^\";\n  quit;\n];\n";
    // Each filler routine adds about 240 bytes of encoded text.
    std::size_t routines = min_bytes / 200 + 8;
    for (std::size_t i = 0; i < routines; ++i) {
        std::string text;
        for (int k = 0; k < 6; ++k)
            text += "Passage " + std::to_string(i) + " tells of wind, waves and the grey sea. ";
        src += "[ Filler" + std::to_string(i) + "; print \"" + text + "\"; ];\n";
    }
    std::string path = compile_inform(dir, name, src, version);
    if (!path.empty()) {
        EXPECT_GE(read_file(path).size(), min_bytes);
    }
    return path;
}

std::string play_story(const std::string& story_path)
{
    std::string dfrotz = dfrotz_path();
    if (dfrotz.empty()) return "";
    return run_program(dfrotz, {"-q", "-m", story_path}).out;
}

Bytes load_story_file(const std::string& path)
{
    Bytes s = read_file(path);
    if (s.size() < 64) return s;
    std::size_t len = std::size_t{get_word(s, 0x1A)} * static_cast<std::size_t>(length_scale(s[0]));
    if (len != 0 && len < s.size()) s.resize(len);
    return s;
}
