// libdsk's dsktrans as a writer of CPC images for the tests: it writes
// standard and extended DSK images from a raw image (sectors in logical
// order, sides alternating) under the CPC's data format on 40 and 42
// tracks and on two sides, which libdsk reads from $HOME/.libdskrc; the
// fixture writes that file into its scratch folder and runs dsktrans with
// HOME there.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/files.h"
#include "support/run.h"

class DsktransFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool_ = find_tool("dsktrans");
        env_ = find_tool("env");
        if (tool_.empty()) GTEST_SKIP() << "dsktrans not installed (package libdsk-utils): skipped";
        if (env_.empty()) GTEST_SKIP() << "env not found: skipped";
        std::string rc;
        for (const char* f : {"[cpc40]\ncylinders=40\nheads=1\n", "[cpc42]\ncylinders=42\nheads=1\n",
                              "[cpc2s]\ncylinders=40\nheads=2\n"})
            rc += std::string(f) + "sides=alt\nsectors=9\nsecbase=193\nsecsize=512\ndatarate=DD\n"
                                   "rwgap=42\nfmtgap=82\n";
        write_text(dir_.file(".libdskrc"), rc);
    }
    // The image dsktrans writes from raw under format ("cpc40", "cpc42",
    // "cpc2s") as type ("dsk" or "edsk"); empty when it wrote none.
    Bytes dsktrans(const Bytes& raw, const std::string& format, const std::string& type)
    {
        write_file(dir_.file("in.raw"), raw);
        std::remove(dir_.file("tool.dsk").c_str());
        RunResult r = run_program(env_, {"HOME=" + dir_.path(), tool_, "-itype", "raw", "-format", format,
                                         "-otype", type, "in.raw", "tool.dsk"},
                                  dir_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return file_exists(dir_.file("tool.dsk")) ? read_file(dir_.file("tool.dsk")) : Bytes{};
    }
    std::string tool_, env_;
    ScratchDir dir_;
};
