// CD-ROM images and disk images inside drives, end to end: ISO 9660 images
// made by genisoimage (plain 8.3 names, Joliet, Rock Ridge, a Mac/PC hybrid
// with its HFS side), a raw CD of 2352-byte sectors made from one, an
// Amiga hardfile holding an ADF; listed with -l, written with --all byte
// for byte, read by the classic form; and damaged ones (directory records
// that loop, a root directory claimed larger than the CD, a raw CD cut
// inside a sector) as error rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "catalogue/md5.h"
#include "support/adf_writer.h"
#include "support/amigados_writer.h"
#include "support/apple2_writer.h"
#include "support/collection_writer.h"
#include "support/drive_writer.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/zip_fixtures.h"

namespace {

std::string md5_hex(const Bytes& b)
{
    Md5 m;
    md5_bytes(m, b.data(), b.size());
    return md5_hex(m);
}

Bytes sample() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }
Bytes first(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

const char* const header =
    "set\timages\tkind\tversion\trelease\tserial\tlength\tverdict\tifid\tgame\tdamaged\tmd5\toutput\tconfidence\n";

// A row of a good story; output: the name the story is written under (the
// first member's stem that gave it, and its release and serial).
std::string row(const std::string& name, const std::string& kind, int release, const std::string& serial,
                const Bytes& story, const std::string& output)
{
    return name + "\t" + name + "\t" + kind + "\t3\t" + std::to_string(release) + "\t" + serial +
           "\t1430\tgood\tZCODE-" + std::to_string(release) + "-" + serial + "-A0CC\t-\t0\t" +
           md5_hex(first(story, 1430)) + "\t" + output + " r" + std::to_string(release) + "-" + serial + ".z3\t-\n";
}
std::string error_row(const std::string& name, const std::string& message)
{
    return name + "\t" + name + "\t-\t-\t-\t-\t-\terror: " + message + "\t-\t-\t0\t-\t-\t-\n";
}

// The CD's user data as a raw image of mode 1 sectors: sync, header
// (minute, second, frame in BCD, mode 1), 2048 bytes, and the error codes
// (left zero: nothing reads them).
Bytes raw_cd(const Bytes& iso)
{
    Bytes out;
    for (std::size_t s = 0; s * 2048 < iso.size(); ++s) {
        const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        out.insert(out.end(), sync, sync + 12);
        const std::size_t frame = s + 150;
        auto bcd = [](std::size_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
        out.push_back(bcd(frame / 4500));
        out.push_back(bcd(frame / 75 % 60));
        out.push_back(bcd(frame % 75));
        out.push_back(1);
        out.insert(out.end(), iso.begin() + static_cast<std::ptrdiff_t>(s * 2048),
                   iso.begin() + static_cast<std::ptrdiff_t>(s * 2048 + 2048));
        out.resize(out.size() + 288, 0);
    }
    return out;
}

// The story files of every CD: one in a folder under a long name, one in an
// ADF (read as the Amiga disk it is), and a document that is neither.
struct CdTree {
    Bytes a, b, adf;
};
CdTree make_tree(const ScratchDir& dir)
{
    const Bytes s = sample();
    CdTree t{story_variant(s, 21, "270301"), story_variant(s, 22, "270302"), {}};
    t.adf = make_adf({{"Story.Data", first(t.b, 1430)}});
    EXPECT_EQ(run_program("/bin/mkdir", {"-p", dir.file("tree/Games"), dir.file("tree/disks"), dir.file("set")}).status, 0);
    write_file(dir.file("tree/Games/Long Story Name.dat"), first(t.a, 1430));
    write_file(dir.file("tree/disks/game.adf"), t.adf);
    write_text(dir.file("tree/readme.txt"), "Not a story.\n");
    return t;
}

std::string genisoimage() { return find_tool("genisoimage"); }

TEST(CdImages, EveryNameFormListsAndWritesEachStory)
{
    if (genisoimage().empty()) GTEST_SKIP() << "genisoimage not installed (package genisoimage): skipped";
    ScratchDir dir;
    const CdTree t = make_tree(dir);
    struct Form {
        const char* file;
        std::vector<std::string> flags;
        const char* story;  // the names the form gives
        const char* disk;
    };
    const Form forms[] = {
        {"plain.iso", {}, "GAMES/LONG_STO.DAT", "DISKS/GAME.ADF"},
        {"joliet.iso", {"-J"}, "Games/Long Story Name.dat", "disks/game.adf"},
        {"rock.iso", {"-R"}, "Games/Long Story Name.dat", "disks/game.adf"},
    };
    for (const Form& f : forms) {
        std::vector<std::string> args = f.flags;
        for (const char* a : {"-quiet", "-o"}) args.push_back(a);
        args.push_back(dir.file(std::string("set/") + f.file));
        args.push_back(dir.file("tree"));
        ASSERT_EQ(run_program(genisoimage(), args).status, 0) << f.file;
    }
    write_file(dir.file("set/raw.bin"), raw_cd(read_file(dir.file("set/joliet.iso"))));

    std::string expected = header;
    for (const Form& f : forms) {
        const std::string cd = std::string("set/") + f.file;
        // Each story is written once, under the name of the first set
        // that gave it (joliet.iso, in name order).
        expected += row(cd + ":" + f.story, "an unknown file format", 21, "270301", t.a, "Long Story Name") +
                    row(cd + ":" + f.disk, "Commodore Amiga disk image", 22, "270302", t.b, "game");
    }
    expected.insert(std::strlen(header), row("set/raw.bin:Games/Long Story Name.dat", "an unknown file format", 21,
                                             "270301", t.a, "Long Story Name") +
                                             row("set/raw.bin:disks/game.adf", "Commodore Amiga disk image", 22,
                                                 "270302", t.b, "game"));
    // The sets in name order: joliet, plain, raw, rock.
    const RunResult l = run_pelfry({"-l", "set"}, dir.path());
    EXPECT_EQ(l.err, "4 sets read, 2 stories found, 6 duplicates, 0 no story, 0 damaged, 0 errors\n");
    EXPECT_EQ(l.status, 0);
    std::vector<std::string> got_rows, want_rows;
    auto rows_of = [](const std::string& text, std::vector<std::string>& out) {
        std::size_t from = 0;
        for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
            out.push_back(text.substr(from, at - from));
        std::sort(out.begin() + 1, out.end());
    };
    rows_of(l.out, got_rows);
    rows_of(expected, want_rows);
    EXPECT_EQ(got_rows, want_rows);

    // --all writes each story once: one CD at a time, each row's file
    // holds its story byte for byte.
    for (const char* cd : {"plain.iso", "joliet.iso", "rock.iso", "raw.bin"}) {
        const std::string out = dir.file(std::string("out-") + cd);
        const RunResult all = run_pelfry({"--all", "-o", out, std::string("set/") + cd}, dir.path());
        EXPECT_EQ(all.err, "1 set read, 2 stories written, 0 duplicates, 0 no story, 0 damaged, 0 errors\n") << cd;
        EXPECT_EQ(all.status, 0) << cd;
        std::vector<Bytes> stories;
        for (const std::string& name : list_dir(out))
            if (name != "catalogue.tsv") stories.push_back(read_file(out + "/" + name));
        std::sort(stories.begin(), stories.end());
        std::vector<Bytes> want{first(t.a, 1430), first(t.b, 1430)};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(stories, want) << cd;
    }
}

// A raw CD's user data is read in place: listed and written with TMPDIR
// naming a folder that does not exist, it gives what it gives with one,
// and the rows of the ISO it was made from.
TEST(CdImages, ARawCdNeedsNoTemporaryFile)
{
    if (genisoimage().empty()) GTEST_SKIP() << "genisoimage not installed (package genisoimage): skipped";
    ScratchDir dir;
    const CdTree t = make_tree(dir);
    ASSERT_EQ(run_program(genisoimage(), {"-quiet", "-R", "-J", "-o", dir.file("game.iso"), dir.file("tree")}).status, 0);
    write_file(dir.file("game.bin"), raw_cd(read_file(dir.file("game.iso"))));
    auto without_tmpdir = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-c", "TMPDIR=" + dir.file("none") + "; export TMPDIR; exec \"$0\" \"$@\"",
                                        PELFRY_BIN};
        all.insert(all.end(), args.begin(), args.end());
        return run_program("/bin/sh", all, dir.path());
    };
    const RunResult iso = run_pelfry({"-l", "game.iso"}, dir.path());
    const RunResult raw = run_pelfry({"-l", "game.bin"}, dir.path());
    const RunResult bare = without_tmpdir({"-l", "game.bin"});
    EXPECT_EQ(raw.out, std::string(header) +
                           row("game.bin:disks/game.adf", "Commodore Amiga disk image", 22, "270302", t.b, "game") +
                           row("game.bin:Games/Long Story Name.dat", "an unknown file format", 21, "270301", t.a,
                               "Long Story Name"));
    std::string renamed = iso.out;
    for (std::size_t at; (at = renamed.find("game.iso:")) != std::string::npos;) renamed.replace(at, 9, "game.bin:");
    EXPECT_EQ(raw.out, renamed);
    EXPECT_EQ(bare.out, raw.out);
    EXPECT_EQ(bare.err, raw.err);
    EXPECT_EQ(bare.status, 0);

    const RunResult all = without_tmpdir({"--all", "-o", dir.file("out"), "game.bin"});
    EXPECT_EQ(all.err, "1 set read, 2 stories written, 0 duplicates, 0 no story, 0 damaged, 0 errors\n");
    EXPECT_EQ(all.status, 0);
    const RunResult classic = without_tmpdir({"game.bin", "story.z3"});
    EXPECT_EQ(classic.status, 0);
    EXPECT_EQ(read_file(dir.file("story.z3")), first(t.a, 1430));
}

// The disks of a game over two, in one folder of a CD (as an ISO and as a
// raw CD), form their set as they do loose in a folder or in a zip: the
// same rows but for where the images lie, and the same stories written
// under the same names.  A Commodore 64 game whose story runs over both
// disks (marked "Disk 1 of 2"), and an Apple II game on the first of two
// sides with a blank second.
TEST(CdImages, TheDisksOfAGameOnACdFormItsSetAsLooseOrInAZip)
{
    if (genisoimage().empty()) GTEST_SKIP() << "genisoimage not installed (package genisoimage): skipped";
    ScratchDir dir;
    const std::vector<Bytes> c64 = two_disk_game(41, 7);
    const Bytes apple = dsk_image(first(story_variant(sample(), 42, "270342"), 1430), 48, order_dos);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"Harbour (Disk 1 of 2).d64", c64[0]},
        {"Harbour (Disk 2 of 2).d64", c64[1]},
        {"Lighthouse Side 1.dsk", apple},
        {"Lighthouse Side 2.dsk", Bytes(143360, 0)},
    };
    ASSERT_EQ(run_program("/bin/mkdir", {"-p", dir.file("loose/Games")}).status, 0);
    FixtureArchive zip;
    for (const auto& [name, bytes] : files) {
        write_file(dir.file("loose/Games/" + name), bytes);
        zip.members.push_back(fixture_member("Games/" + name, bytes, 8));
    }
    write_file(dir.file("games.zip"), build_zip(zip));
    ASSERT_EQ(run_program(genisoimage(), {"-quiet", "-R", "-J", "-o", dir.file("games.iso"), dir.file("loose")}).status, 0);
    write_file(dir.file("games.bin"), raw_cd(read_file(dir.file("games.iso"))));

    // The rows of a form, with where its images lie taken out.
    auto rows_of = [&](const std::vector<std::string>& args, const std::string& prefix) {
        std::string text = run_pelfry(args, dir.path()).out;
        for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.replace(at, prefix.size(), "@/");
        return text;
    };
    const std::string loose = rows_of({"-l", "-r", "loose"}, "loose/");
    EXPECT_NE(loose.find("@/Games/Harbour\t@/Games/Harbour (Disk 1 of 2).d64 + @/Games/Harbour (Disk 2 of 2).d64\t"),
              std::string::npos)
        << loose;
    EXPECT_NE(loose.find("\tgood\t"), std::string::npos);
    EXPECT_EQ(rows_of({"-l", "games.zip"}, "games.zip:"), loose);
    EXPECT_EQ(rows_of({"-l", "games.iso"}, "games.iso:"), loose);
    EXPECT_EQ(rows_of({"-l", "games.bin"}, "games.bin:"), loose);

    auto written = [&](const std::vector<std::string>& args) {
        const RunResult r = run_pelfry(args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<std::string, Bytes>> out;
        for (const std::string& name : list_dir(dir.file(args[2])))
            if (name != "catalogue.tsv") out.emplace_back(name, read_file(dir.file(args[2] + "/" + name)));
        return out;
    };
    const auto from_loose = written({"--all", "-o", "out-loose", "-r", "loose"});
    ASSERT_EQ(from_loose.size(), 2u);
    EXPECT_EQ(written({"--all", "-o", "out-zip", "games.zip"}), from_loose);
    EXPECT_EQ(written({"--all", "-o", "out-iso", "games.iso"}), from_loose);
    EXPECT_EQ(written({"--all", "-o", "out-bin", "games.bin"}), from_loose);
}

TEST(CdImages, AHybridGivesItsHfsSideAndEachSharedFileOnce)
{
    if (genisoimage().empty()) GTEST_SKIP() << "genisoimage not installed (package genisoimage): skipped";
    ScratchDir dir;
    const CdTree t = make_tree(dir);
    // With a partition map (-part) and without (the master directory block
    // at 1024 alone).
    for (const char* part : {"-part", "-hfs"}) {
        ASSERT_EQ(run_program(genisoimage(), {"-quiet", "-hfs", part, "-o", dir.file("set/hybrid.iso"),
                                              dir.file("tree")}).status, 0);
        // Its raw CD too: the user data is read as the image it is.
        write_file(dir.file("set/hybrid.bin"), raw_cd(read_file(dir.file("set/hybrid.iso"))));
        for (const char* cd : {"set/hybrid.iso", "set/hybrid.bin"}) {
            const RunResult l = run_pelfry({"-l", cd}, dir.path());
            EXPECT_EQ(l.err, "1 set read, 2 stories found, 0 duplicates, 0 no story, 0 damaged, 0 errors\n") << part;
            // The HFS catalogue's order: names compared without case.
            EXPECT_EQ(l.out, std::string(header) +
                                 row(std::string(cd) + ":disks/game.adf", "Commodore Amiga disk image", 22, "270302", t.b,
                                     "game") +
                                 row(std::string(cd) + ":Games/Long Story Name.dat", "an unknown file format", 21,
                                     "270301", t.a, "Long Story Name"))
                << part << " " << cd;
        }
    }
}

TEST(CdImages, TheClassicFormTakesTheBestStoryOfACdOrADrive)
{
    if (genisoimage().empty()) GTEST_SKIP() << "genisoimage not installed (package genisoimage): skipped";
    ScratchDir dir;
    const CdTree t = make_tree(dir);
    ASSERT_EQ(run_program(genisoimage(), {"-quiet", "-J", "-o", dir.file("game.iso"), dir.file("tree")}).status, 0);
    write_file(dir.file("game.bin"), raw_cd(read_file(dir.file("game.iso"))));
    const std::string story_lines =
        "Input type is an unknown file format.\n"
        "Story file release 21 serial 270301.\n"
        "Story file size is 1430 bytes.\n"
        "Writing story file...\n"
        "Checksum good.\n"
        "Operation successful.\n";
    for (const char* cd : {"game.iso", "game.bin"}) {
        const RunResult r = run_pelfry({cd, "story.z3"}, dir.path());
        EXPECT_EQ(r.out, "Taking \"Games/Long Story Name.dat\" from " + std::string(cd) + ".\n" + story_lines);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("story.z3")), first(t.a, 1430)) << cd;
    }

    // A hardfile whose only story is on an ADF: the ADF is read as the
    // Amiga disk it is.
    const Bytes volume = make_amigados({{"Disks/Game.adf", t.adf, false}}, AmigaVolume{1, true, "Work"});
    Bytes hdf(8 * 880 * 512, 0);
    put_rdb(hdf, 0, {{1, "DH0", 1, 880, 2, 5, 0x444F5301}});
    std::copy(volume.begin(), volume.end(), hdf.begin() + 2 * 880 * 512);
    write_file(dir.file("work.hdf"), hdf);
    const RunResult r = run_pelfry({"work.hdf", "disk.z3"}, dir.path());
    EXPECT_EQ(r.out,
              "Taking \"Disks/Game.adf\" from work.hdf.\n"
              "Input type is Commodore Amiga disk image.\n"
              "Story file release 22 serial 270302.\n"
              "Story file size is 1430 bytes.\n"
              "Writing story file...\n"
              "Checksum good.\n"
              "Operation successful.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("disk.z3")), first(t.b, 1430));
    const RunResult l = run_pelfry({"-l", "work.hdf"}, dir.path());
    EXPECT_EQ(l.out,
              std::string(header) + row("work.hdf:Disks/Game.adf", "Commodore Amiga disk image", 22, "270302", t.b, "Game"));
}

TEST(CdImages, DamagedCdsAreErrorRowsAndClassicErrors)
{
    if (genisoimage().empty()) GTEST_SKIP() << "genisoimage not installed (package genisoimage): skipped";
    ScratchDir dir;
    make_tree(dir);
    ASSERT_EQ(run_program(genisoimage(), {"-quiet", "-R", "-o", dir.file("good.iso"), dir.file("tree")}).status, 0);
    Bytes iso = read_file(dir.file("good.iso"));
    // The root's record of "Games" pointed back at the root: a loop.
    auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(iso[at] | iso[at + 1] << 8 | iso[at + 2] << 16 | iso[at + 3] << 24);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            iso[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
            iso[at + 7 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const std::size_t root = 32768 + 156;
    const std::uint32_t extent = le32(root + 2), size = le32(root + 10);
    bool looped = false;
    for (std::size_t p = extent * 2048; p < extent * 2048 + size && iso[p] != 0; p += iso[p]) {
        if (iso[p + 32] == 5 && std::memcmp(&iso[p + 33], "GAMES", 5) == 0) {
            put32(p + 2, extent);
            put32(p + 10, size);
            looped = true;
        }
    }
    ASSERT_TRUE(looped);
    write_file(dir.file("set/loop.iso"), iso);
    // The root directory claimed 768 MiB long: refused before libarchive
    // would read it ahead into a buffer of that size.
    Bytes huge = read_file(dir.file("good.iso"));
    for (int i = 0; i < 4; ++i) {
        huge[root + 10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x30000000u >> (8 * i));
        huge[root + 17 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x30000000u >> (8 * i));
    }
    write_file(dir.file("set/huge.iso"), huge);
    const Bytes raw = raw_cd(read_file(dir.file("good.iso")));
    write_file(dir.file("set/cut.bin"), first(raw, raw.size() - 1000));

    const RunResult l = run_pelfry({"-l", "set"}, dir.path());
    EXPECT_EQ(l.out, std::string(header) + error_row("set/cut.bin", "Raw CD image ends inside a sector") +
                         error_row("set/huge.iso", "Cannot read ISO 9660 image") +
                         error_row("set/loop.iso", "Cannot read ISO 9660 image"));
    // The summary, then each error with its lines.
    EXPECT_EQ(l.err, "3 sets read, 0 stories found, 0 duplicates, 0 no story, 0 damaged, 3 errors\n"
                     "set/cut.bin: Raw CD image ends inside a sector\n"
                     "  set/cut.bin: " + std::to_string(raw.size() - 1000) +
                         " bytes, not a whole number of 2352-byte sectors\n"
                         "set/huge.iso: Cannot read ISO 9660 image\n"
                         "  set/huge.iso: its root directory lies past its volume's end\n"
                         "set/loop.iso: Cannot read ISO 9660 image\n");
    EXPECT_EQ(l.status, 2);  // failures

    const RunResult cut = run_pelfry({"set/cut.bin", "out.z3"}, dir.path());
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(cut.err, "Error: Raw CD image ends inside a sector\n  set/cut.bin: " + std::to_string(raw.size() - 1000) +
                           " bytes, not a whole number of 2352-byte sectors\n");
    EXPECT_EQ(cut.status, 1);
    const RunResult loop = run_pelfry({"set/loop.iso", "out.z3"}, dir.path());
    EXPECT_EQ(loop.err, "Error: Cannot read ISO 9660 image\n");
    EXPECT_EQ(loop.status, 1);
    const RunResult claim = run_pelfry({"set/huge.iso", "out.z3"}, dir.path());
    EXPECT_EQ(claim.err, "Error: Cannot read ISO 9660 image\n  set/huge.iso: its root directory lies past its volume's end\n");
    EXPECT_EQ(claim.status, 1);
    EXPECT_FALSE(file_exists(dir.file("out.z3")));
}

// A raw CD whose directory claims more than any CD's directory holds:
// libarchive would gather it whole into a buffer of that size (a raw CD's
// sectors lie apart), so it is refused first, and its row says why.
TEST(CdImages, ARawCdsDirectoryClaimingTooMuchIsAnErrorRow)
{
    if (genisoimage().empty()) GTEST_SKIP() << "genisoimage not installed (package genisoimage): skipped";
    ScratchDir dir;
    make_tree(dir);
    ASSERT_EQ(run_program(genisoimage(), {"-quiet", "-R", "-o", dir.file("good.iso"), dir.file("tree")}).status, 0);
    Bytes iso = read_file(dir.file("good.iso"));
    const std::size_t root = 32768 + 156;
    auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(iso[at] | iso[at + 1] << 8 | iso[at + 2] << 16 | iso[at + 3] << 24);
    };
    const std::uint32_t claim = 17u << 20;
    bool widened = false;
    for (std::size_t p = le32(root + 2) * 2048u; iso[p] != 0; p += iso[p])
        if (iso[p + 32] == 5 && std::memcmp(&iso[p + 33], "GAMES", 5) == 0) {
            for (int i = 0; i < 4; ++i) {
                iso[p + 10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claim >> (8 * i));
                iso[p + 17 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claim >> (8 * i));
            }
            widened = true;
        }
    ASSERT_TRUE(widened);
    write_file(dir.file("wide.bin"), raw_cd(iso));
    const RunResult l = run_pelfry({"-l", "wide.bin"}, dir.path());
    EXPECT_EQ(l.out, std::string(header) + error_row("wide.bin", "Cannot read raw CD image"));
    EXPECT_EQ(l.err, "1 set read, 0 stories found, 0 duplicates, 0 no story, 0 damaged, 1 error\n"
                     "wide.bin: Cannot read raw CD image\n"
                     "  wide.bin: a directory claims " + std::to_string(claim) + " bytes\n");
    EXPECT_EQ(l.status, 2);
}

} // namespace
