// The build's scripts that write the package's documents: the manual pages
// with the project's version (cmake/manpage.cmake) and the changelog and
// copyright files (cmake/debian_docs.cmake).  Debian's own parser,
// dpkg-parsechangelog, reads the changelog back.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run.h"

namespace {

const std::string top = std::string(SAMPLES_DIR) + "/..";

std::string text_of(const std::string& path)
{
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

RunResult run_script(const std::string& script, const std::vector<std::string>& defines)
{
    std::vector<std::string> args;
    for (const std::string& d : defines) args.push_back("-D" + d);
    args.push_back("-P");
    args.push_back(top + "/cmake/" + script);
    return run_program(CMAKE_COMMAND_PATH, args);
}

RunResult write_debian_docs(const ScratchDir& dir, const std::string& news)
{
    write_text(dir.file("NEWS.md"), news);
    return run_script("debian_docs.cmake",
                      {"LICENSE=" + top + "/LICENSE", "NEWS=" + dir.file("NEWS.md"),
                       "OUT_DIR=" + dir.path(), "PACKAGE=pelfry",
                       "MAINTAINER=A Maintainer <a@example.org>"});
}

TEST(DebianDocs, ChangelogEntriesFromNews)
{
    ScratchDir dir;
    RunResult r = write_debian_docs(dir,
        "# News\n\nPreface text, left out.\n\n"
        "## 2.0 (2024-02-29)\n\n- One item\n  going on.\n- Two.\n\n"
        "## 1.0 (2000-01-01)\n\nA line of its own.\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(dir.file("changelog")),
              "pelfry (2.0) unstable; urgency=medium\n"
              "\n"
              "  * One item\n"
              "    going on.\n"
              "  * Two.\n"
              "\n"
              " -- A Maintainer <a@example.org>  Thu, 29 Feb 2024 12:00:00 +0000\n"
              "\n"
              "pelfry (1.0) unstable; urgency=medium\n"
              "\n"
              "  * A line of its own.\n"
              "\n"
              " -- A Maintainer <a@example.org>  Sat, 01 Jan 2000 12:00:00 +0000\n");
}

TEST(DebianDocs, WeekdaysOfTheChangelogDates)
{
    // Month ends, leap days and the turns of centuries, where a day-of-week
    // formula goes wrong first.
    const std::pair<const char*, const char*> dates[] = {
        {"1900-03-01", "Thu, 01 Mar 1900"}, {"2000-02-29", "Tue, 29 Feb 2000"},
        {"2023-01-31", "Tue, 31 Jan 2023"}, {"2026-12-22", "Tue, 22 Dec 2026"},
        {"2026-12-24", "Thu, 24 Dec 2026"}, {"2100-12-31", "Fri, 31 Dec 2100"},
    };
    for (const auto& [date, stamp] : dates) {
        ScratchDir dir;
        RunResult r = write_debian_docs(dir, std::string("## 1.0 (") + date + ")\n\n- x\n");
        ASSERT_EQ(r.status, 0) << date << ": " << r.err;
        EXPECT_NE(text_of(dir.file("changelog")).find(std::string("  ") + stamp + " 12:00:00"),
                  std::string::npos)
            << date;
    }
}

TEST(DebianDocs, NewsWithoutAVersionHeadingIsRefused)
{
    for (const char* news : {"# News\n\n- an item\n", "## 1.0\n\n- no date\n",
                             "## 1.0 (2026-12-24)\n\n### A sub-heading\n"}) {
        ScratchDir dir;
        RunResult r = write_debian_docs(dir, news);
        EXPECT_NE(r.status, 0) << news;
        EXPECT_NE(r.err.find("NEWS.md"), std::string::npos) << news << r.err;
    }
}

TEST(DebianDocs, TheProjectsChangelogParsesInDpkg)
{
    std::string parser = find_tool("dpkg-parsechangelog");
    if (parser.empty()) GTEST_SKIP() << "dpkg-parsechangelog not installed (package dpkg-dev): skipped";
    ScratchDir dir;
    RunResult r = write_debian_docs(dir, text_of(top + "/NEWS.md"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_program(parser, {"-l", dir.file("changelog"), "--all", "-S", "Version"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Newest first, the newest being the project's version.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), SUITE_VERSION);
    r = run_program(parser, {"-l", dir.file("changelog"), "-S", "Distribution"});
    EXPECT_EQ(r.out, "unstable\n");
}

TEST(DebianDocs, CopyrightInTheMachineReadableFormat)
{
    ScratchDir dir;
    ASSERT_EQ(write_debian_docs(dir, "## 1.0 (2026-12-24)\n\n- x\n").status, 0);
    std::string copyright = text_of(dir.file("copyright"));
    std::size_t text = copyright.find("License: Expat\n Permission is hereby granted");
    ASSERT_NE(text, std::string::npos) << copyright;
    EXPECT_EQ(copyright.substr(0, text),
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
              "Upstream-Name: pelfry\n"
              "\n"
              "Files: *\n"
              "Copyright: 2026 The pelfry authors\n"
              "License: Expat\n"
              "\n");
    // The licence text follows, each line indented, each blank line " .",
    // and no empty line ends the paragraph early.
    EXPECT_NE(copyright.find(" .\n The above copyright notice", text), std::string::npos);
    EXPECT_EQ(copyright.find("\n\n", text), std::string::npos);
    EXPECT_EQ(copyright.substr(copyright.size() - 12), "\n SOFTWARE.\n");
}

TEST(ManualPageScript, WritesTheProjectVersionIntoTheFooter)
{
    ScratchDir dir;
    write_text(dir.file("in.1"), ".TH PELFRY 1 \"May 2001\" \"pelfry 0.9\" \"User Commands\"\n.SH NAME\n");
    RunResult r = run_script("manpage.cmake", {"IN=" + dir.file("in.1"), "OUT=" + dir.file("out.1"),
                                               "NAME=pelfry", "VERSION=7.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(dir.file("out.1")),
              ".TH PELFRY 1 \"May 2001\" \"pelfry 7.5\" \"User Commands\"\n.SH NAME\n");

    // A page whose footer does not name the program is refused, not passed on.
    write_text(dir.file("bad.1"), ".TH PELFRY 1 \"May 2001\" \"other 0.9\"\n");
    r = run_script("manpage.cmake", {"IN=" + dir.file("bad.1"), "OUT=" + dir.file("bad.out"),
                                     "NAME=pelfry", "VERSION=7.5"});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("bad.out")));
}

} // namespace
