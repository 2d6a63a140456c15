// tallique --help lists every option its manual page documents.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run.h"

namespace {

// The options of a manual page: each ".B \-x" that follows a ".TP" in its
// OPTIONS section, with the escapes taken out ("-x").
std::vector<std::string> manual_options(const std::string& page)
{
    Bytes bytes = read_file(std::string(SAMPLES_DIR) + "/../docs/" + page + ".1");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> options;
    bool in_options = false, after_tp = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
        if (in_options && after_tp && line.rfind(".B ", 0) == 0) {
            std::string option;
            for (std::size_t i = 3; i < line.size(); ++i)
                if (line[i] != '\\') option += line[i];
            options.push_back(option);
        }
        after_tp = line == ".TP";
    }
    return options;
}

TEST(TalliqueHelp, ListsEveryOptionOfTheManualPage)
{
    ScratchDir dir;
    RunResult r = run_tallique({"--help"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> options = manual_options("tallique");
    EXPECT_GE(options.size(), 7u);
    for (const std::string& o : options)
        EXPECT_NE(r.out.find("\n  " + o + " "), std::string::npos) << o << " missing in\n" << r.out;
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

} // namespace
