// pelfry --help: written out from the table of kinds, so every row shows,
// and a row added to a table shows with no other change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/core/image_kinds.h"
#include "pelfry/pelfry.h"
#include "support/files.h"
#include "support/run.h"

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(PelfryHelp, IsTheTextOfTheTableOnStandardOutput)
{
    ScratchDir dir;
    RunResult r = run_pelfry({"--help"}, dir.path());
    EXPECT_EQ(r.out, pelfry_help_text(image_kinds, image_kind_count));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out, golden_text("pelfry-usage.txt"));
    EXPECT_TRUE(has(r.out, "\nPelfry " SUITE_VERSION " -- ")) << r.out;
    EXPECT_TRUE(has(r.out, "  pelfry input-file-1 [input-file-2...] output-file\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  pelfry drive: output-file\n")) << r.out;
}

// The lines of one kind: its name's line and the lines continuing it.
std::string kind_entry(const std::string& text, const std::string& name)
{
    std::size_t at = text.find("\n    " + name + " ");
    if (at == std::string::npos) return "";
    std::size_t end = text.find('\n', at + 1);
    while (end != std::string::npos && text.compare(end + 1, 28, std::string(28, ' ')) == 0)
        end = text.find('\n', end + 1);
    return text.substr(at + 1, end - at);
}

TEST(PelfryHelp, ShowsEveryRowsNameExtensionsAndSizes)
{
    const std::string text = pelfry_help_text(image_kinds, image_kind_count);
    for (int i = 0; i < image_kind_count; ++i) {
        const ImageKind& k = image_kinds[i];
        const std::string entry = kind_entry(text, k.name);
        EXPECT_NE(entry, "") << k.name;
        if (const MachineDescriptor* reader = kind_machine(&k)) {
            std::string machine = reader->type_line;
            EXPECT_TRUE(has(text, "  " + machine.substr(0, machine.size() - 2) + ":\n")) << machine;
        }
        std::string codes = k.codes != nullptr ? k.codes : "";
        for (std::size_t at = 0; at < codes.size();) {
            std::size_t end = std::min(codes.find(' ', at), codes.size());
            EXPECT_TRUE(has(entry, "." + codes.substr(at, end - at))) << entry;
            at = end + 1;
        }
        if (k.magic != nullptr) {
            EXPECT_TRUE(has(entry, "known by its content")) << entry;
        }
        for (std::int64_t size : k.sizes) {
            if (size != 0) {
                EXPECT_TRUE(has(entry, std::to_string(size))) << entry;
            }
        }
    }
    // No line is wider than a terminal.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
}

TEST(PelfryHelp, ARowAddedToTheTableShows)
{
    static const BareImage image{"test image"};
    static const BareImage* const images[] = {&image};
    static const MachineDescriptor reader{"Test machine", "Test machine disk image.\n", nullptr, images, 1,
                                          nullptr, FileSystemSet{}, nullptr, 0};
    std::vector<const MachineDescriptor*> machines(machine_list, machine_list + machine_count);
    machines.push_back(&reader);
    const int m = static_cast<int>(machines.size());
    std::vector<ImageKind> kinds(image_kinds, image_kinds + image_kind_count);
    kinds.push_back({"TST image", &image, "TST TSX", {12345, 23456}, nullptr, 0, nullptr, Wrapper::none});
    kinds.push_back({"QQ image", &image, nullptr, {}, "QQ", 2, nullptr, Wrapper::none});
    const std::string before = pelfry_help_text(image_kinds, image_kind_count, machines.data(), m);
    const std::string text = pelfry_help_text(kinds.data(), static_cast<int>(kinds.size()), machines.data(), m);

    EXPECT_TRUE(has(text, "  Test machine disk image:\n"
                          "    TST image               .TST, .TSX; 12345, 23456 bytes\n"
                          "    QQ image                known by its content\n"))
        << text;
    EXPECT_FALSE(has(before, "TST")) << before;
    // Rows of one name and reader are shown once, their details together.
    // and wrapped at the width of a terminal.
    kinds.push_back({"TST image", &image, "TST", {34567}, "T", 1, nullptr, Wrapper::none});
    const std::string merged = pelfry_help_text(kinds.data(), static_cast<int>(kinds.size()), machines.data(), m);
    EXPECT_TRUE(has(merged, "    TST image               .TST, .TSX; 12345, 23456, 34567 bytes; or\n"
                            "                            known by its content\n"))
        << merged;
}

} // namespace
