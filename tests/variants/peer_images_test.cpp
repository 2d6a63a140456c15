// The converters on images that real tools wrote: floptool (mame-tools)
// for the Apple II sector orders (its 2MG images are of 3.5-inch disks), dsktrans (libdsk-utils) for CPC
// DSK images of 42 tracks or two sides in both DSK formats.  Each also
// checks that the test-side writers agree with the tool.
#include <gtest/gtest.h>

#include <cstring>

#include "extract/sources/converters.h"
#include "variants/dsktrans_fixture.h"
#include "support/apple2_variant_writer.h"
#include "support/apple2_writer.h"
#include "support/cpc_dsk_writer.h"
#include "support/files.h"
#include "support/run.h"

namespace {

std::string convert_error(ImageConverter f, const Bytes& in, ConvertOutput& out)
{
    const Failure e = f(in.data(), in.size(), out);
    return e == Failure::none ? "" : failure_text(e);
}

// ------------------------------------------------------------- floptool

class Floptool : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool_ = find_tool("floptool");
        if (tool_.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    }
    // Converts dir/from (in format `in`) into dir/to (format `out`).
    Bytes convert_with_tool(const ScratchDir& dir, const std::string& in, const std::string& out,
                            const Bytes& image, const std::string& from, const std::string& to)
    {
        write_file(dir.file(from), image);
        RunResult r = run_program(tool_, {"flopconvert", in, out, from, to}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return file_exists(dir.file(to)) ? read_file(dir.file(to)) : Bytes{};
    }
    std::string tool_;
};

TEST_F(Floptool, ProdosOrderImageIsReorderedBack)
{
    ScratchDir dir;
    const Bytes dos = pseudo_random_bytes(apple_dsk_size, 41);
    const Bytes po = convert_with_tool(dir, "a2_16sect_dos", "a2_16sect_prodos", dos, "disk.do", "disk.po");
    ASSERT_EQ(po.size(), apple_dsk_size);
    EXPECT_EQ(po, prodos_order_of(dos));  // the test-side writer agrees with the tool
    ConvertOutput out;
    ASSERT_EQ(convert_error(convert_prodos_order, po, out), "");
    EXPECT_EQ(out.image, dos);
}

TEST_F(Floptool, ItsOwnTwoMgIsOfAThreeInchDisk)
{
    // floptool's 2MG format is that of the 3.5-inch drives: it writes (and
    // reads) only 800 KB disks in ProDOS order, which the converter gives
    // as the ProDOS volume they are, its blocks as the file holds them.
    ScratchDir dir;
    const Bytes dos = pseudo_random_bytes(apple_dsk_size, 43);
    const Bytes image = convert_with_tool(dir, "a2_16sect_dos", "apple_2mg", dos, "disk.do", "disk.2mg");
    ASSERT_EQ(image.size(), 64u + 819200u);
    ASSERT_EQ(std::memcmp(image.data(), "2IMG", 4), 0);
    ConvertOutput out;
    ASSERT_EQ(convert_error(convert_2mg, image, out), "");
    EXPECT_EQ(out.read_as, &prodos_volume_image);
    EXPECT_STREQ(out.made, "a ProDOS volume");
    EXPECT_TRUE(std::equal(out.image.begin(), out.image.end(), image.begin() + 64));
    EXPECT_EQ(out.image.size(), 819200u);
}

// ------------------------------------------------------------- dsktrans

class Dsktrans : public DsktransFixture {};

TEST_F(Dsktrans, FortyTwoTracksAndTwoSidesBecomeItsFortyTrackImage)
{
    const Bytes raw = pseudo_random_bytes(cpc_raw_size, 44);
    const Bytes standard = dsktrans(raw, "cpc40", "dsk");
    ASSERT_EQ(standard.size(), 194816u);  // what the reader takes as it is

    Bytes raw42 = raw;
    raw42.resize(42 * 9 * 512, 0xE5);
    Bytes raw2s;  // side 0 and side 1 of each track in turn
    for (std::size_t t = 0; t < 40; ++t) {
        raw2s.insert(raw2s.end(), raw.begin() + static_cast<std::ptrdiff_t>(t * 4608),
                     raw.begin() + static_cast<std::ptrdiff_t>((t + 1) * 4608));
        raw2s.insert(raw2s.end(), 4608, static_cast<std::uint8_t>(t));
    }
    struct Case {
        const char* format;
        const char* type;
        const Bytes* raw;
        std::size_t size;
    };
    const Case cases[] = {
        {"cpc40", "edsk", &raw, 194816},  {"cpc42", "edsk", &raw42, 204544},
        {"cpc42", "dsk", &raw42, 204544}, {"cpc2s", "edsk", &raw2s, 389376},
        {"cpc2s", "dsk", &raw2s, 389376},
    };
    for (const Case& c : cases) {
        const Bytes image = dsktrans(*c.raw, c.format, c.type);
        ASSERT_EQ(image.size(), c.size) << c.format << " " << c.type;
        ConvertOutput out;
        ASSERT_EQ(convert_error(convert_cpc_dsk, image, out), "") << c.format << " " << c.type;
        // The same image as the tool's own, but for the creator's name.
        ASSERT_EQ(out.image.size(), standard.size());
        Bytes got = out.image, want = standard;
        std::memset(got.data() + 0x22, 0, 14);
        std::memset(want.data() + 0x22, 0, 14);
        EXPECT_EQ(got, want) << c.format << " " << c.type;
    }
}

} // namespace
