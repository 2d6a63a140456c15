// The programs as built carry the hardening of a release build, as readelf
// shows it: a position-independent executable, full RELRO (a read-only
// segment after relocation, and every symbol bound at start), the stack
// protector and the fortified libc calls.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run.h"

namespace {

std::string readelf(const std::string& tool, const std::string& option, const std::string& program)
{
    RunResult r = run_program(tool, {"-W", option, program});
    EXPECT_EQ(r.status, 0) << "readelf " << option << " " << program << ": " << r.err;
    return r.out;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(Hardening, ReadelfShowsTheFlagsOfEveryProgram)
{
#if !PELFRY_HARDENED
    GTEST_SKIP() << "a build without hardening (PELFRY_HARDEN off, sanitizers, fuzzing or Windows)";
#endif
    std::string tool = find_tool("readelf");
    if (tool.empty()) GTEST_SKIP() << "readelf not installed (package binutils): skipped";
    for (const char* program : {PELFRY_BIN, TALLIQUE_BIN, FLUXMILL_BIN}) {
        std::string header = readelf(tool, "-h", program);
        std::string segments = readelf(tool, "-l", program);
        std::string dynamic = readelf(tool, "-d", program);
        std::string symbols = readelf(tool, "--dyn-syms", program);
        EXPECT_TRUE(contains(header, "DYN (Position-Independent Executable")) << program;
        EXPECT_TRUE(contains(segments, "GNU_RELRO")) << program;
        EXPECT_TRUE(contains(dynamic, "BIND_NOW")) << program;
        EXPECT_TRUE(contains(dynamic, "PIE")) << program;
        EXPECT_TRUE(contains(symbols, "__stack_chk_fail")) << program;
        EXPECT_TRUE(contains(symbols, "_chk@")) << program << ": no fortified call";
    }
}

} // namespace
