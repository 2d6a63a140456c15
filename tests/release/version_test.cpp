// One version number, the project's: the manual pages' footers agree with
// it (the installed pages are written with it, the pages in docs/ must say
// the same), and so does the newest entry of NEWS.md.
#include <gtest/gtest.h>

#include "support/files.h"

namespace {

std::string first_line(const std::string& path)
{
    Bytes bytes = read_file(path);
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\n'));
}

std::string source_file(const std::string& name)
{
    return std::string(SAMPLES_DIR) + "/../" + name;
}

TEST(Version, ManualPageFootersNameTheProjectVersion)
{
    for (std::string page : {"pelfry", "tallique", "fluxmill"}) {
        std::string th = first_line(source_file("docs/" + page + ".1"));
        std::string want = "\"" + page + " " + SUITE_VERSION + "\"";
        EXPECT_NE(th.find(want), std::string::npos) << page << ".1: " << th << " lacks " << want;
    }
}

TEST(Version, NewsStartsWithTheProjectVersion)
{
    Bytes bytes = read_file(source_file("NEWS.md"));
    std::string text(bytes.begin(), bytes.end());
    std::size_t heading = text.find("\n## ");
    ASSERT_NE(heading, std::string::npos) << "NEWS.md has no version heading";
    EXPECT_EQ(text.substr(heading + 4, std::string(SUITE_VERSION).size() + 2),
              std::string(SUITE_VERSION) + " (");
}

} // namespace
