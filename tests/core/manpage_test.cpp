// The manual pages render without a warning.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run.h"

TEST(ManualPages, RenderWithoutWarnings)
{
    std::string groff = find_tool("groff");
    if (groff.empty()) GTEST_SKIP() << "groff not installed (package groff): skipped";
    for (const char* page : {"pelfry", "tallique", "fluxmill"}) {
        std::string path = std::string(SAMPLES_DIR) + "/../docs/" + page + ".1";
        if (!file_exists(path)) {
            ADD_FAILURE() << path << " is missing";
            continue;
        }
        RunResult r = run_program(groff, {"-ww", "-z", "-man", "-t", path});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
    }
}

// The characters of the longest line of a rendered page (UTF-8 counted
// by its lead bytes), with the line.
std::pair<std::size_t, std::string> widest_line(const std::string& text)
{
    std::pair<std::size_t, std::string> widest{0, ""};
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        std::size_t chars = 0;
        for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
        if (chars > widest.first) widest = {chars, line};
        from = end + 1;
    }
    return widest;
}

// Each page fits a terminal of 80 columns: neither man nor groff at that
// width warns (a table wider than the line is the warning to expect), and
// no line they print is longer (an example's line is not wrapped).
TEST(ManualPages, FitEightyColumns)
{
    std::string groff = find_tool("groff");
    std::string man = find_tool("man");
    std::string env = find_tool("env");
    if (groff.empty() && (man.empty() || env.empty()))
        GTEST_SKIP() << "neither man nor groff installed (packages man-db, groff): skipped";
    for (const char* page : {"pelfry", "tallique", "fluxmill"}) {
        std::string path = std::string(SAMPLES_DIR) + "/../docs/" + page + ".1";
        std::vector<RunResult> runs;
        if (!groff.empty())
            runs.push_back(run_program(groff, {"-ww", "-man", "-t", "-Tutf8", "-rLL=80n", "-P-cbou", path}));
        if (!man.empty() && !env.empty())
            runs.push_back(run_program(env, {"MANWIDTH=80", man, "-l", path}));
        for (const RunResult& r : runs) {
            EXPECT_EQ(r.status, 0) << page;
            EXPECT_EQ(r.err, "") << page;
            EXPECT_NE(r.out, "") << page;
            const auto [chars, line] = widest_line(r.out);
            EXPECT_LE(chars, 80u) << page << ": " << line;
        }
    }
}
