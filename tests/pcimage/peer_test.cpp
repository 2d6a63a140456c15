// The converters against the peers: ImageDisk and Teledisk files that
// libdsk's dsktrans writes from raw volumes come back as those volumes;
// the test-side writers' files (compressed Teledisk included) read back
// through MAME's floptool and libdsk to the volumes they were written from.
#include <gtest/gtest.h>

#include "extract/sources/converters.h"
#include "pcimage_support.h"
#include "support/imd_writer.h"
#include "support/run.h"
#include "support/td0_writer.h"

#include <cstdio>

namespace {

struct Format {
    const char* name;      // libdsk's
    PcGeometry geometry;
};
const Format formats[] = {{"ibm360", pc_360k}, {"ibm1440", pc_1440k}};

// The header values Teledisk gives such a disk: high density at 500 kbps.
Td0Options options_for(const PcGeometry& g)
{
    Td0Options o;
    if (g.sectors >= 15) {
        o.data_rate = 2;
        o.drive_type = 4;
    }
    return o;
}

// dsktrans copies a raw volume to an image of the type; "" on failure.
bool dsktrans(const std::string& tool, const std::vector<std::string>& args)
{
    return run_program(tool, args).status == 0;
}

TEST(Peers, DsktransImagesConvertToTheirVolume)
{
    const std::string tool = find_tool("dsktrans");
    if (tool.empty()) GTEST_SKIP() << "dsktrans (libdsk-utils) is not installed";
    ScratchDir dir;
    for (const Format& f : formats) {
        const Bytes volume = sample_volume(f.geometry, 31);
        write_file(dir.file("in.img"), volume);
        for (const char* type : {"imd", "tele"}) {
            const std::string out = dir.file(std::string("out.") + type);
            ASSERT_TRUE(dsktrans(tool, {"-itype", "raw", "-format", f.name, dir.file("in.img"), "-otype", type, out}))
                << f.name << " " << type;
            Converted c = run_converter(std::string(type) == "imd" ? convert_imd : convert_td0, read_file(out));
            ASSERT_EQ(c.error, Failure::none) << f.name << " " << type;
            EXPECT_TRUE(c.out.image == volume) << f.name << " " << type;
            EXPECT_EQ(damage_lines(c), std::vector<std::string>{}) << f.name << " " << type;
        }
    }
}

// floptool turns an image into a raw PC volume: "" when it fails.
Bytes floptool_volume(const std::string& tool, const ScratchDir& dir, const char* format, const Bytes& image)
{
    write_file(dir.file("image"), image);
    const std::string out = dir.file("volume.img");
    std::remove(out.c_str());
    if (run_program(tool, {"flopconvert", format, "pc", dir.file("image"), out}).status != 0) return {};
    return read_file(out);
}

// floptool reads the writers' ImageDisk files and plain Teledisk files.
// (It takes minutes over compressed Teledisk files of these sizes, so
// those go to libdsk below.)
TEST(Peers, FloptoolReadsTheWritersFiles)
{
    const std::string tool = find_tool("floptool");
    if (tool.empty()) GTEST_SKIP() << "floptool (mame-tools) is not installed";
    ScratchDir dir;
    for (const Format& f : formats) {
        const Bytes volume = sample_volume(f.geometry, 32);
        std::vector<ImdTrack> interleaved = imd_tracks_of(volume, f.geometry, f.geometry.sectors == 9
            ? std::vector<std::uint8_t>{1, 6, 2, 7, 3, 8, 4, 9, 5} : std::vector<std::uint8_t>{});
        for (ImdTrack& t : interleaved) t.cylinder_map = t.head_map = true;
        EXPECT_TRUE(floptool_volume(tool, dir, "imd", make_imd(imd_tracks_of(volume, f.geometry))) == volume)
            << f.name;
        EXPECT_TRUE(floptool_volume(tool, dir, "imd", make_imd(interleaved)) == volume) << f.name;
        for (int encoding : {0, 2, td0_as_teledisk}) {
            Td0Options o = options_for(f.geometry);
            o.comment = encoding == 2;
            const Bytes td0 = make_td0(td0_tracks_of(volume, f.geometry, encoding), o);
            EXPECT_TRUE(floptool_volume(tool, dir, "td0", td0) == volume) << f.name << " encoding " << encoding;
        }
    }
}

// libdsk reads plain and compressed Teledisk files of the writer.
TEST(Peers, LibdskReadsTheWritersTeledisk)
{
    const std::string tool = find_tool("dsktrans");
    if (tool.empty()) GTEST_SKIP() << "dsktrans (libdsk-utils) is not installed";
    ScratchDir dir;
    for (const Format& f : formats)
        for (int encoding : {0, 2, td0_as_teledisk})
            for (bool advanced : {false, true}) {
                const Bytes volume = sample_volume(f.geometry, std::uint32_t(33 + encoding));
                Td0Options o = options_for(f.geometry);
                o.advanced = advanced;
                o.comment = advanced && encoding == 0;
                write_file(dir.file("in.td0"), make_td0(td0_tracks_of(volume, f.geometry, encoding), o));
                std::remove(dir.file("out.img").c_str());
                const std::string what = std::string(f.name) + " encoding " + std::to_string(encoding) +
                                         (advanced ? " compressed" : "");
                ASSERT_TRUE(dsktrans(tool, {"-itype", "tele", dir.file("in.td0"), "-otype", "raw", "-format",
                                            f.name, dir.file("out.img")}))
                    << what;
                EXPECT_TRUE(read_file(dir.file("out.img")) == volume) << what;
            }
}

} // namespace
