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
