// End-to-end tests of fluxmill: the real program on small hand-made track
// streams and on whole Oric disks.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/files.h"
#include "support/mfm_writer.h"
#include "support/run.h"
#include "support/transcript.h"

namespace {

const std::string usage = golden_text("fluxmill-usage.txt");
const std::string opened = "Opened in.mfm for input\nID okay, 02 28\n";

std::string hex4(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// The report line of an ID field as the writer records it.
std::string id_line(int track, int side, int sector, int n)
{
    std::uint16_t crc = crc16_ccitt({0xA1, 0xA1, 0xA1, 0xFE, static_cast<std::uint8_t>(track),
                                     static_cast<std::uint8_t>(side),
                                     static_cast<std::uint8_t>(sector), static_cast<std::uint8_t>(n)});
    return "Track " + std::to_string(track) + ", Side " + std::to_string(side) + ", Sector " +
           std::to_string(sector) + ", N=" + std::to_string(n) + " Checksum " + hex4(crc) + "\n";
}

std::string header_text(unsigned steps)
{
    char text[32];
    std::snprintf(text, sizeof text, "Header %03u bytes ", steps);
    return text;
}

Bytes with_header(const TrackStream& t)
{
    Bytes image = mfm_header(2, 40);
    image.insert(image.end(), t.bytes.begin(), t.bytes.end());
    return image;
}

RunResult convert(const ScratchDir& dir, const Bytes& image)
{
    write_file(dir.file("in.mfm"), image);
    return run_fluxmill({"in.mfm", "out.dsk"}, dir.path());
}

// Steps of one ordinary sector search from the end of the previous data:
// the two check bytes, the gap, then 12 + 3 sync bytes, the ID field in
// one step, 22 gap bytes and 12 + 3 sync bytes before the data mark.
unsigned steps_after(std::size_t gap) { return 2 + static_cast<unsigned>(gap) + 53; }

TEST(Fluxmill, Usage)
{
    ScratchDir dir;
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"in.mfm"}}) {
        RunResult r = run_fluxmill(args, dir.path());
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST(Fluxmill, InputThatCannotBeOpened)
{
    ScratchDir dir;
    RunResult r = run_fluxmill({"nosuch.mfm", "out.dsk"}, dir.path());
    EXPECT_EQ(r.out, "Cannot open nosuch.mfm for input\n");
    EXPECT_EQ(r.err, file_reason_line("nosuch.mfm", "No such file or directory"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(Fluxmill, MissingMagicLeavesNoOutput)
{
    Bytes wrong = mfm_header(2, 40);
    wrong[7] = 'X';
    const Bytes cases[] = {{}, {'M', 'F', 'M', '_', 'D'}, wrong};
    for (const Bytes& image : cases) {
        ScratchDir dir;
        RunResult r = convert(dir, image);
        EXPECT_EQ(r.out, "Opened in.mfm for input\nHowever, it doesn't have the \"MFM_DISK\" header\n");
        EXPECT_EQ(r.err, file_reason_line("in.mfm", "not an MFM track image"));
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(dir.file("out.dsk")));
    }
}

TEST(Fluxmill, HeaderOnlyImagesGiveAnEmptyOutput)
{
    struct Case {
        Bytes image;
        std::string out;
    };
    const Case cases[] = {
        {mfm_header(2, 40), opened + "EOF\n"},
        // Cut inside the header: what is missing shows as 0.
        {{'M', 'F', 'M', '_', 'D', 'I', 'S', 'K', 2, 0}, "Opened in.mfm for input\nID okay, 02 00\nEOF\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunResult r = convert(dir, c.image);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.dsk")), Bytes{});
    }
}

// Size codes 1 and 2 copy 256 and 512 bytes; size code 0 ends the
// conversion after its "Header" text, writing nothing more.
TEST(Fluxmill, SizeCodesOneTwoAndZero)
{
    const Bytes a = pseudo_random_bytes(256, 1), b = pseudo_random_bytes(512, 2);
    TrackStream t;
    t.gap(10);
    t.id_field(3, 1, 7, 1);
    t.gap(22);
    t.data_field(a);
    t.gap(20);
    t.id_field(3, 1, 8, 2);
    t.gap(22);
    t.data_field(b);
    t.gap(20);
    t.id_field(3, 1, 9, 0);
    t.gap(22);
    t.data_field(pseudo_random_bytes(256, 3));
    t.gap(20);
    t.id_field(3, 1, 10, 1);
    t.gap(22);
    t.data_field(pseudo_random_bytes(256, 4));

    ScratchDir dir;
    RunResult r = convert(dir, with_header(t));
    EXPECT_EQ(r.out, opened + id_line(3, 1, 7, 1) + header_text(10 + 53) + id_line(3, 1, 8, 2) +
                         header_text(steps_after(20)) + id_line(3, 1, 9, 0) +
                         header_text(steps_after(20)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(read_file(dir.file("out.dsk")), expected);
}

TEST(Fluxmill, FakeMarkAmongGapBytesIsIgnored)
{
    const Bytes data = pseudo_random_bytes(256, 5);
    TrackStream t;
    t.gap(4);
    t.raw({0xFE, 0x09, 0x4E, 0x4E, 0x4E});  // at 256 + 4 = 0x104
    t.gap(6);
    t.id_field(0, 0, 1, 1);
    t.gap(22);
    t.data_field(data);

    ScratchDir dir;
    RunResult r = convert(dir, with_header(t));
    // The fake mark's four bytes belong to its one step.
    EXPECT_EQ(r.out, opened + "\nFound fake data mark at 104, ignoring\n" + id_line(0, 0, 1, 1) +
                         header_text(4 + 1 + 6 + 53) + "EOF\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.dsk")), data);
}

// A second ID field before any data mark: the first one's size code is
// used for the next data mark; the second ID field is not read.
TEST(Fluxmill, DeletedDataMark)
{
    const Bytes wanted = pseudo_random_bytes(256, 6);
    Bytes second = wanted;
    second.insert(second.end(), 256, 0x22);  // its own ID says 512 bytes
    TrackStream t;
    t.gap(8);
    t.id_field(0, 0, 1, 1);
    t.gap(22);
    t.data_field(Bytes(256, 0xE5), 0xF8);
    t.gap(20);
    const std::size_t second_id = 256 + t.bytes.size() + 15;
    t.id_field(0, 0, 2, 2);
    t.gap(22);
    const std::size_t data_mark = 256 + t.bytes.size() + 15;
    t.data_field(second);
    t.gap(10);
    Bytes image = with_header(t);
    ASSERT_EQ(image[second_id], 0xFE);
    ASSERT_EQ(image[data_mark], 0xFB);
    for (std::size_t i = second_id - 259; i < second_id; ++i)
        ASSERT_TRUE(image[i] != 0xFB && image[i] != 0xFE) << "deleted field holds a mark at " << i;
    for (std::size_t i = data_mark + 257; i < image.size(); ++i)
        ASSERT_TRUE(image[i] != 0xFB && image[i] != 0xFE) << "tail holds a mark at " << i;

    ScratchDir dir;
    RunResult r = convert(dir, image);
    // Every byte from the header to the data mark is a step, except the
    // six read within the first ID field's step.
    EXPECT_EQ(r.out, opened + id_line(0, 0, 1, 1) + "\nFound deleted data mark at " +
                         std::to_string(second_id + 1) + "\n" +
                         header_text(static_cast<unsigned>(data_mark - 256 - 6)) + "EOF\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.dsk")), wanted);
}

// The step counter runs from the start of the search: an ID field found on
// the way does not reset it.
TEST(Fluxmill, StepLimitOf976)
{
    struct Case {
        std::size_t before_id, after_id;
        bool converted;
    };
    const Case cases[] = {
        {974, 0, true}, {975, 0, false}, {10, 964, true}, {10, 965, false},
    };
    for (const Case& c : cases) {
        const Bytes data = pseudo_random_bytes(256, 7);
        TrackStream t;
        t.gap(c.before_id);
        t.raw({0xFE, 0, 0, 1, 1, 0x12, 0x34});
        t.gap(c.after_id);
        t.raw({0xFB});
        t.raw(data);

        ScratchDir dir;
        RunResult r = convert(dir, with_header(t));
        const std::string id = "Track 0, Side 0, Sector 1, N=1 Checksum 1234\n";
        EXPECT_EQ(r.out, opened + id +
                             (c.converted ? "Header 975 bytes EOF\n" : "\nHeader not found within 976 bytes\n"))
            << c.before_id << " " << c.after_id;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.dsk")), c.converted ? data : Bytes{});
    }
}

TEST(Fluxmill, EndOfFileInsideFields)
{
    struct Case {
        const char* what;
        Bytes tail;
        std::string report;
        std::size_t written;
    };
    const Case cases[] = {
        {"ID field cut after its track byte", {0x4E, 0x4E, 0xFE, 5},
         "Track 5, Side 0, Sector 0, N=0 Checksum 0000\nEOF\n", 0},
        {"check bytes cut", {0xFE, 5, 1, 2, 1, 0xAB},
         "Track 5, Side 1, Sector 2, N=1 Checksum AB00\nEOF\n", 0},
        {"data cut after 100 bytes", {0xFE, 5, 1, 2, 1, 0xAB, 0xCD, 0x4E, 0xFB},
         "Track 5, Side 1, Sector 2, N=1 Checksum ABCD\nHeader 002 bytes ", 100},
    };
    for (const Case& c : cases) {
        TrackStream t;
        t.raw(c.tail);
        const Bytes data = pseudo_random_bytes(c.written, 8);
        t.raw(data);
        ScratchDir dir;
        RunResult r = convert(dir, with_header(t));
        EXPECT_EQ(r.out, opened + c.report) << c.what;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.dsk")), data) << c.what;
    }
}

TEST(Fluxmill, ExistingOutputIsNeverTouched)
{
    const Bytes image = mfm_header(2, 40);
    const Bytes kept = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* what;
        const char* make;  // shell command run in the folder
    };
    const Case cases[] = {
        {"file with contents", "printf keep > out.dsk"},
        {"empty file", ": > out.dsk"},
        {"dangling symbolic link", "ln -s target out.dsk"},
        {"FIFO (never opened)", "mkfifo out.dsk"},
        {"folder", "mkdir out.dsk"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_EQ(std::system(("cd " + dir.path() + " && " + c.make).c_str()), 0);
        RunResult r = convert(dir, image);
        EXPECT_EQ(r.out, "Opened in.mfm for input\nID okay, 02 28\n"
                         "out.dsk already exists, try again Lord Dimwitt!\n")
            << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_FALSE(file_exists(dir.file("target"))) << c.what;
    }
    ScratchDir dir;
    write_file(dir.file("out.dsk"), kept);
    convert(dir, image);
    EXPECT_EQ(read_file(dir.file("out.dsk")), kept);
}

TEST(Fluxmill, OutputInAMissingFolder)
{
    ScratchDir dir;
    write_file(dir.file("in.mfm"), mfm_header(2, 40));
    RunResult r = run_fluxmill({"in.mfm", "no/such/out.dsk"}, dir.path());
    EXPECT_EQ(r.out, "Opened in.mfm for input\nID okay, 02 28\nno/such/out.dsk failed to open for output\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in.mfm"});
}

// A whole Oric disk: 80 recorded tracks of 18 sectors become the 368640-byte
// sector image, side 0's tracks first.
TEST(Fluxmill, WholeOricDisk)
{
    const Bytes sectors = pseudo_random_bytes(oric_sector_image_size, 11);
    const Bytes image = oric_mfm_image(sectors);
    ASSERT_EQ(image.size(), oric_mfm_size);

    ScratchDir dir;
    RunResult r = convert(dir, image);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.dsk")), sectors);

    const std::string first = opened + id_line(0, 0, 1, 1) + header_text(oric_gap_track_start + 53);
    EXPECT_EQ(r.out.substr(0, first.size()), first);
    const std::string last = id_line(39, 1, 18, 1) + header_text(steps_after(oric_gap_after_data)) + "EOF\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    // A track change: the search for track 1's first data mark crosses the
    // gap at the end of track 0 and the start of track 1.
    const std::string change =
        id_line(0, 0, 18, 1) + header_text(steps_after(oric_gap_after_data)) + id_line(1, 0, 1, 1) +
        header_text(steps_after(oric_gap_after_data + oric_gap_track_end + oric_gap_track_start));
    EXPECT_NE(r.out.find(change), std::string::npos);
    std::size_t reports = 0;
    for (std::size_t at = r.out.find("Track "); at != std::string::npos; at = r.out.find("Track ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1440u);
    EXPECT_EQ(r.out.find("deleted"), std::string::npos);
    EXPECT_EQ(r.out.find("not found"), std::string::npos);
}

// A write that fails (here beyond the file size limit) is reported; the
// sectors written until then stay.
TEST(Fluxmill, FailedWrite)
{
    ScratchDir dir;
    const Bytes sectors = pseudo_random_bytes(oric_sector_image_size, 12);
    write_file(dir.file("in.mfm"), oric_mfm_image(sectors));
    RunResult r = run_program("/bin/sh",
                              {"-c", "trap '' XFSZ; ulimit -f 8 && exec \"$0\" in.mfm out.dsk", FLUXMILL_BIN},
                              dir.path());
    const std::string tail = "Cannot write out.dsk\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.status, 1);
    Bytes written = read_file(dir.file("out.dsk"));
    EXPECT_GT(written.size(), 0u);
    EXPECT_LT(written.size(), sectors.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), sectors.begin()));
}

TEST(MfmWriter, CrcOfTheSyncMarksAndAKnownValue)
{
    // CRC-16-CCITT with preset 0xFFFF: the standard check value, and the
    // well-known register value after the three 0xA1 sync marks.
    EXPECT_EQ(crc16_ccitt({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x29B1);
    EXPECT_EQ(crc16_ccitt({0xA1, 0xA1, 0xA1}), 0xCDB4);
}

} // namespace

// --help says what fluxmill does, its usage, that it never overwrites and
// its exit statuses; the usage on a wrong command line stays as it is.
TEST(Fluxmill, Help)
{
    ScratchDir dir;
    RunResult r = run_fluxmill({"--help"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out, usage);
    for (const char* part : {"fluxmill " SUITE_VERSION " -- turn an Oric MFM track image",
                             "\nUsage: fluxmill mfm-image output\n", "MFM_DISK",
                             "\nIt never overwrites: output must not exist yet",
                             "\nExit status: 0 when", "; 1 when"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " missing in\n" << r.out;
    EXPECT_TRUE(list_dir(dir.path()).empty());
}
