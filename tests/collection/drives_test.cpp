// pelfry -l over whole drives and files to carve, end to end: an Amiga
// hardfile (an RDB with two AmigaDOS partitions from the test-side writer),
// a file of noise holding stories at odd offsets, and one holding a header
// followed by zeros, whose chance checksum is no story.
#include <gtest/gtest.h>

#include "catalogue/md5.h"
#include "support/amigados_writer.h"
#include "support/apple_fs_writer.h"
#include "support/drive_writer.h"
#include "support/inform.h"
#include "support/run.h"

namespace {

std::string md5_hex(const Bytes& b)
{
    Md5 m;
    md5_bytes(m, b.data(), b.size());
    return md5_hex(m);
}

Bytes sample() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

const char* const header =
    "set\timages\tkind\tversion\trelease\tserial\tlength\tverdict\tifid\tgame\tdamaged\tmd5\toutput\tconfidence\n";

TEST(CollectionDrives, EveryStoryOfAHardfileAndOfACarvedFileIsARow)
{
    ScratchDir dir;
    const Bytes s = sample();
    const Bytes a = story_variant(s, 11, "270201"), b = story_variant(s, 12, "270202"),
                c = story_variant(s, 13, "270203");
    const Bytes v0 = make_amigados({{"Games/A.Data", a, false}, {"Readme", pseudo_random_bytes(3000, 1), false}});
    const Bytes v1 = make_amigados({{"B.Data", b, false}}, AmigaVolume{1, false, "Work"});
    Bytes hdf(7 * 880 * 512, 0);
    put_rdb(hdf, 0, {{1, "DH0", 1, 880, 2, 3}, {2, "DH1", 1, 880, 4, 5, 0x444F5301}});
    std::copy(v0.begin(), v0.end(), hdf.begin() + 2 * 880 * 512);
    std::copy(v1.begin(), v1.end(), hdf.begin() + 4 * 880 * 512);
    ASSERT_EQ(run_program("/bin/mkdir", {dir.file("set")}).status, 0);
    write_file(dir.file("set/games.hdf"), hdf);

    Bytes dump = pseudo_random_bytes(200000, 3);
    std::copy(c.begin(), c.begin() + 1430, dump.begin() + 777);
    std::copy(a.begin(), a.begin() + 1430, dump.begin() + 150001);
    write_file(dir.file("set/memory.bin"), dump);

    // A header followed by zeros: its checksum word 0 matches, its body is
    // one byte repeated.
    Bytes hollow(131080, 0);
    std::copy(s.begin(), s.begin() + 64, hollow.begin());
    hollow[0x1A] = 0xFF;
    hollow[0x1B] = 0xFF;
    hollow[0x1C] = 0;
    hollow[0x1D] = 0;
    write_file(dir.file("set/zeros.bin"), hollow);

    const RunResult r = run_pelfry({"-l", "set"}, dir.path());
    EXPECT_EQ(r.err, "3 sets read, 3 stories found, 1 duplicate, 1 no story, 0 damaged, 0 errors\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              std::string(header) +
                  "set/games.hdf:DH0/Games/A.Data\tset/games.hdf:DH0/Games/A.Data\tan unknown file format\t3\t11\t270201\t1430\tgood\tZCODE-11-270201-A0CC\t-\t0\t" +
                  md5_hex(Bytes(a.begin(), a.begin() + 1430)) + "\tA r11-270201.z3\t-\n" +
                  "set/games.hdf:DH1/B.Data\tset/games.hdf:DH1/B.Data\tan unknown file format\t3\t12\t270202\t1430\tgood\tZCODE-12-270202-A0CC\t-\t0\t" +
                  md5_hex(Bytes(b.begin(), b.begin() + 1430)) + "\tB r12-270202.z3\t-\n" +
                  "set/memory.bin@777\tset/memory.bin@777\tan unknown file format\t3\t13\t270203\t1430\tgood\tZCODE-13-270203-A0CC\t-\t0\t" +
                  md5_hex(Bytes(c.begin(), c.begin() + 1430)) + "\tmemory@777 r13-270203.z3\t-\n" +
                  "set/memory.bin@150001\tset/memory.bin@150001\tan unknown file format\t3\t11\t270201\t1430\tgood\tZCODE-11-270201-A0CC\t-\t0\t" +
                  md5_hex(Bytes(a.begin(), a.begin() + 1430)) + "\tA r11-270201.z3\t-\n" +
                  "set/zeros.bin\tset/zeros.bin\tan unknown file format\t-\t-\t-\t-\tno story\t-\t-\t0\t-\t-\t-\n");
}

// A ProDOS hard disk volume (.hdv, larger than any floppy) is a bare volume
// of the collection's: a row for each story on it, as before it became a
// kind of its own (which the classic form reads through ProDOS).
TEST(CollectionDrives, EveryStoryOfAProdosHardDiskVolumeIsARow)
{
    ScratchDir dir;
    const Bytes s = sample();
    const Bytes a = story_variant(s, 21, "270301"), b = story_variant(s, 22, "270302");
    write_file(dir.file("games.hdv"), make_prodos_volume(8000, {{"GAMES/A", Bytes(a.begin(), a.begin() + 1430)},
                                                                {"GAMES/B", Bytes(b.begin(), b.begin() + 1430)}},
                                                         true));
    const RunResult r = run_pelfry({"-l", "games.hdv"}, dir.path());
    EXPECT_EQ(r.err, "1 set read, 2 stories found, 0 duplicates, 0 no story, 0 damaged, 0 errors\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              std::string(header) +
                  "games.hdv:GAMES/A\tgames.hdv:GAMES/A\tan unknown file format\t3\t21\t270301\t1430\tgood\tZCODE-21-270301-A0CC\t-\t0\t" +
                  md5_hex(Bytes(a.begin(), a.begin() + 1430)) + "\tA r21-270301.z3\t-\n" +
                  "games.hdv:GAMES/B\tgames.hdv:GAMES/B\tan unknown file format\t3\t22\t270302\t1430\tgood\tZCODE-22-270302-A0CC\t-\t0\t" +
                  md5_hex(Bytes(b.begin(), b.begin() + 1430)) + "\tB r22-270302.z3\t-\n");
}

} // namespace
