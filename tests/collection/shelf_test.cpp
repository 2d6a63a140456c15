// Shelves made with the tools an archivist has at hand (cc1541, mtools,
// hmsa, zip, 7z, jlha, bsdtar, tar): each case's rows line for line in TSV
// and JSON Lines, the files --all writes and the exit status.  What the
// cases hold: games inside every kind of archive, a game disk with its blank
// save disk, disks of one name with and without markers, a damaged disk
// beside good ones, a damaged and a good copy of one release, a text file
// too short for a story, and more images in an archive than one game has.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "catalogue/listing.h"
#include "support/amigados_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"

namespace {

const Columns columns = {"set",     "images", "kind",    "version", "release", "serial", "length",
                         "verdict", "ifid",   "game",    "damaged", "md5",     "output", "confidence"};

// The rows in JSON Lines, from the same cells as the TSV: the numbers'
// columns as numbers, "-" as null.
std::string json_of(const std::string& tsv)
{
    std::string out;
    std::istringstream lines(tsv);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string c; std::getline(in, c, '\t');) cells.push_back(c);
        Row row;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::string name = columns[i];
            const bool number = name == "version" || name == "release" || name == "length" || name == "damaged" ||
                                name == "confidence";
            if (cells[i] == "-") row.push_back(no_field());
            else if (number) row.push_back(number_field(std::stoull(cells[i])));
            else row.push_back(text_field(cells[i]));
        }
        out += listing_row(ListingForm::json, columns, row);
    }
    return out;
}

// The stories the shelves hold: three known releases, a copy of Zork I
// whose checksum is wrong, and games of no known release.
Bytes story(int release, const char* serial, bool good = true)
{
    StoryOptions o;
    o.release = release;
    o.serial = serial;
    o.length = 6144;
    o.seed = static_cast<std::uint32_t>(release);
    o.correct_checksum = good;
    if (!good) o.checksum = 0x1234;
    return make_story(o);
}

void write_stories(const ScratchDir& d)
{
    write_file(d.file("zork1.z3"), story(88, "840726"));
    write_file(d.file("zork2.z3"), story(48, "840904"));
    write_file(d.file("zork3.z3"), story(17, "840727"));
    write_file(d.file("zork1-bad.z3"), story(88, "840726", false));
    write_file(d.file("harbour.z3"), story(1, "870101"));
    for (int i = 1; i <= 6; ++i) write_file(d.file("g" + std::to_string(i) + ".z3"), story(100 + i, "870101"));
}

// Shell words for the disks the cases are made of: a cc1541 disk holding a
// story file, a blank one, an Atari ST disk of mtools.
std::string d64(const std::string& name, const std::string& story_file)
{
    return "cc1541 -q -n games -f story -T SEQ -w ../" + story_file + " '" + name + "' >/dev/null && ";
}
std::string blank_d64(const std::string& name) { return "cc1541 -q -n save '" + name + "' >/dev/null && "; }
std::string st(const std::string& name, const std::string& story_file)
{
    return "mformat -C -i '" + name + "' -t 80 -h 2 -s 9 -a :: && mcopy -i '" + name + "' ../" + story_file +
           " ::STORY.DAT && ";
}

// Zeroes the fourth to sixth sectors of the first file of a D64 (35 tracks):
// three sectors of the story that read as zeros, their links kept or
// zeroed with them (the chain then seems to end in the fourth).
void zero_d64_story_sectors(const std::string& path, bool keep_links)
{
    Bytes d = read_file(path);
    auto at = [](int track, int sector) {
        static const int per_track[] = {21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
                                        19, 19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18, 18, 17, 17, 17, 17, 17};
        int n = 0;
        for (int t = 1; t < track; ++t) n += per_track[t - 1];
        return static_cast<std::size_t>(n + sector) * 256;
    };
    const std::size_t entry = at(18, 1) + 2;
    int track = d[entry + 1], sector = d[entry + 2];
    for (int i = 0; i < 6 && track != 0; ++i) {
        const std::size_t o = at(track, sector);
        track = d[o];
        sector = d[o + 1];
        if (i >= 3)
            std::fill(d.begin() + static_cast<std::ptrdiff_t>(o + (keep_links ? 2 : 0)),
                      d.begin() + static_cast<std::ptrdiff_t>(o + 256), 0);
    }
    write_file(path, d);
}

// An AmigaDOS disk (flags 0 OFS, 1 FFS) holding the story as STORY, its
// fifth to seventh data blocks zeroed; the blocks are found by the story's
// bytes they hold.
void write_zeroed_adf(const std::string& path, const std::string& story_path, int flags)
{
    const Bytes story = read_file(story_path);
    Bytes image = make_amigados({{"STORY", story, false}}, {flags, false, "Games"});
    const std::size_t header = (flags & 1) != 0 ? 0 : 24, per_block = 512 - header;
    for (std::size_t k = 4; k < 7; ++k) {
        const auto chunk = story.begin() + static_cast<std::ptrdiff_t>(k * per_block);
        for (std::size_t b = 2; b < image.size() / 512; ++b) {
            const auto data = image.begin() + static_cast<std::ptrdiff_t>(b * 512 + header);
            if (!std::equal(chunk, chunk + static_cast<std::ptrdiff_t>(per_block), data)) continue;
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(b * 512),
                      image.begin() + static_cast<std::ptrdiff_t>(b * 512 + 512), 0);
            break;
        }
    }
    write_file(path, image);
}

// What is done to a shelf once its commands have made it (in shelf/, the
// stories one folder up).
void zero_links_kept(const std::string& shelf) { zero_d64_story_sectors(shelf + "/zork1.d64", true); }
void zero_links_too(const std::string& shelf) { zero_d64_story_sectors(shelf + "/zork1.d64", false); }
void ofs_zeroed(const std::string& shelf) { write_zeroed_adf(shelf + "/zork1.adf", shelf + "/../zork1.z3", 0); }
void ffs_zeroed(const std::string& shelf) { write_zeroed_adf(shelf + "/zork1.adf", shelf + "/../zork1.z3", 1); }

struct Shelf {
    const char* name;
    std::vector<const char*> tools;  // what the case needs installed
    std::string make;                // shell commands run in shelf/ (the stories one folder up)
    std::string rows;                // -l's rows, without the header
    std::vector<std::string> files;  // what --all writes, catalogue.tsv aside
    int status;
    void (*then)(const std::string& shelf) = nullptr;  // done to the shelf once made
};

const std::string c64 = "Commodore 64/128 disk image";
const std::string zork1 = "3\t88\t840726\t6144\tgood\tZCODE-88-840726\tZork I\t0\t";
const std::string zork2 = "3\t48\t840904\t6144\tgood\tZCODE-48-840904\tZork II\t0\t";
const std::string zork3 = "3\t17\t840727\t6144\tgood\tZCODE-17-840727\tZork III\t0\t";
const std::string blank = "-\t-\t-\t-\tno story\t-\t-\t0\t-\t-";

// The MD5s of the stories, as the rows give them.
std::string md5_zork1, md5_zork2, md5_zork3, md5_bad, md5_harbour;

std::vector<Shelf> shelves()
{
    const std::string z1 = zork1 + md5_zork1 + "\tZork I r88-840726.z3";
    const std::string z2 = zork2 + md5_zork2 + "\tZork II r48-840904.z3";
    const std::string z3 = zork3 + md5_zork3 + "\tZork III r17-840727.z3";
    return {
        {"7z of two one-disk games", {"cc1541", "7z"},
         d64("planet.d64", "zork1.z3") + d64("station.d64", "zork2.z3") +
             "7z a -bd games.7z planet.d64 station.d64 >/dev/null && rm planet.d64 station.d64",
         "shelf/games.7z:planet.d64\tshelf/games.7z:planet.d64\t" + c64 + "\t" + z1 + "\n" +
             "shelf/games.7z:station.d64\tshelf/games.7z:station.d64\t" + c64 + "\t" + z2 + "\n",
         {"Zork I r88-840726.z3", "Zork II r48-840904.z3"}, 0},
        {"LHA of two one-disk games", {"cc1541", "jlha"},
         d64("a.d64", "zork1.z3") + d64("b.d64", "zork2.z3") + "jlha a games.lzh a.d64 b.d64 >/dev/null && rm a.d64 b.d64",
         "shelf/games.lzh:a.d64\tshelf/games.lzh:a.d64\t" + c64 + "\t" + z1 + "\n" +
             "shelf/games.lzh:b.d64\tshelf/games.lzh:b.d64\t" + c64 + "\t" + z2 + "\n",
         {"Zork I r88-840726.z3", "Zork II r48-840904.z3"}, 0},
        {"tar.xz of a D64 and an ST disk", {"cc1541", "mformat", "bsdtar"},
         d64("c64.d64", "zork1.z3") + st("atari.st", "zork2.z3") +
             "bsdtar -cJf games.tar.xz atari.st c64.d64 && rm atari.st c64.d64",
         "shelf/games.tar.xz:atari.st\tshelf/games.tar.xz:atari.st\tAtari ST disk image\t" + z2 + "\n" +
             "shelf/games.tar.xz:c64.d64\tshelf/games.tar.xz:c64.d64\t" + c64 + "\t" + z1 + "\n",
         {"Zork I r88-840726.z3", "Zork II r48-840904.z3"}, 0},
        {"zip inside a zip", {"cc1541", "zip"},
         d64("one.d64", "zork1.z3") + d64("two.d64", "zork2.z3") +
             "zip -q inner.zip one.d64 two.d64 && zip -q outer.zip inner.zip && rm one.d64 two.d64 inner.zip",
         "shelf/outer.zip:inner.zip/one.d64\tshelf/outer.zip:inner.zip/one.d64\t" + c64 + "\t" + z1 + "\n" +
             "shelf/outer.zip:inner.zip/two.d64\tshelf/outer.zip:inner.zip/two.d64\t" + c64 + "\t" + z2 + "\n",
         {"Zork I r88-840726.z3", "Zork II r48-840904.z3"}, 0},
        {"7z of a game disk and its blank side B", {"cc1541", "7z"},
         d64("Keep Side A.d64", "zork3.z3") + blank_d64("Keep Side B.d64") +
             "7z a -bd keep.7z 'Keep Side A.d64' 'Keep Side B.d64' >/dev/null && rm *.d64",
         "shelf/keep.7z:Keep\tshelf/keep.7z:Keep Side A.d64\t" + c64 + "\t" + z3 + "\n" +
             "shelf/keep.7z:Keep\tshelf/keep.7z:Keep Side B.d64\t" + c64 + "\t" + blank + "\n",
         {"Zork III r17-840727.z3"}, 0},
        {"tar of an ST disk and its MSA copy", {"mformat", "hmsa", "tar"},
         st("game.st", "zork2.z3") + "{ hmsa game.st >/dev/null; test -s game.msa; } && tar -cf games.tar game.msa game.st && rm game.*",
         "shelf/games.tar:game.msa\tshelf/games.tar:game.msa\tMSA image > Atari ST disk image\t" + z2 + "\n" +
             "shelf/games.tar:game.st\tshelf/games.tar:game.st\tAtari ST disk image\t" + z2 + "\n",
         {"Zork II r48-840904.z3"}, 0},
        {"six games in one zip", {"cc1541", "zip"},
         d64("alpha.d64", "g1.z3") + d64("bravo.d64", "g2.z3") + d64("charlie.d64", "g3.z3") +
             d64("delta.d64", "g4.z3") + d64("echo.d64", "g5.z3") + d64("foxtrot.d64", "g6.z3") +
             "zip -q six.zip *.d64 && rm *.d64",
         "", {"alpha r101-870101.z3", "bravo r102-870101.z3", "charlie r103-870101.z3", "delta r104-870101.z3",
              "echo r105-870101.z3", "foxtrot r106-870101.z3"}, 0},
        {"a game disk and its blank second disk, marked", {"cc1541"},
         d64("Harbour Lights (Disk 1 of 2).d64", "harbour.z3") + blank_d64("Harbour Lights (Disk 2 of 2).d64") + "true",
         "", {"Harbour Lights r1-870101.z3"}, 0},
        {"an unmarked first disk and its marked follower", {"cc1541"},
         d64("Colossus Keep.d64", "harbour.z3") + blank_d64("Colossus Keep (Disk 2).d64") + "true",
         "", {"Colossus Keep r1-870101.z3"}, 0},
        {"a damaged first disk beside two good ones", {"cc1541"},
         d64("zork1.d64", "zork1-bad.z3") + d64("zork2.d64", "zork2.z3") + d64("zork3.d64", "zork3.z3") + "true",
         "", {"Zork I r88-840726 (damaged).z3", "Zork II r48-840904.z3", "Zork III r17-840727.z3"}, 1},
        {"a good copy before a damaged one", {"cc1541"},
         d64("a.d64", "zork1.z3") + d64("b.d64", "zork1-bad.z3") + "true",
         "", {"Zork I r88-840726.z3"}, 1},
        // Damaged stories: the row says bad checksum and how many sectors
        // of the story are damaged, the story is written as damaged.
        {"a disk with three sectors of its story zeroed", {"cc1541"}, d64("zork1.d64", "zork1.z3") + "true",
         "", {"Zork I r88-840726 (damaged).z3"}, 1, zero_links_kept},
        {"a disk with three sectors of its story zeroed, links and all", {"cc1541"},
         d64("zork1.d64", "zork1.z3") + "true", "", {"Zork I r88-840726 (damaged).z3"}, 1, zero_links_too},
        {"an OFS disk with three blocks of its story zeroed", {}, "true", "", {"Zork I r88-840726 (damaged).z3"}, 1,
         ofs_zeroed},
        {"an FFS disk with three blocks of its story zeroed", {}, "true", "", {"Zork I r88-840726 (damaged).z3"}, 1,
         ffs_zeroed},
        // A compilation disk: every story file of its file system is a row,
        // the one the disk's reader takes first, the other as IMAGE:FILE.
        {"a disk holding two games", {"cc1541"},
         "cc1541 -q -n games -f zork2 -T SEQ -w ../zork2.z3 -f zork3 -T SEQ -w ../zork3.z3 two.d64 >/dev/null",
         "shelf/two.d64\tshelf/two.d64\t" + c64 + "\t" + z2 + "\n" +
             "shelf/two.d64:ZORK3\tshelf/two.d64:ZORK3\tan unknown file format\t" + z3 + "\n",
         {"Zork II r48-840904.z3", "Zork III r17-840727.z3"}, 0},
        {"a blank disk and a short text", {"cc1541"},
         blank_d64("save.d64") + "printf 'These are my games, kept since 1986.\\n' > notes.txt", "", {}, 0},
    };
}

// The rows of the cases whose rows follow from their images alone.
std::string rows_of(const std::string& name)
{
    const std::string h = "3\t1\t870101\t6144\t";
    if (name == "six games in one zip") {
        std::string rows;
        const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
        for (int i = 0; i < 6; ++i) {
            const std::string set = std::string("shelf/six.zip:") + names[i] + ".d64";
            rows += set + "\t" + set + "\t" + c64 + "\t3\t" + std::to_string(101 + i) + "\t870101\t6144\tgood\t";
            rows += "ZCODE-" + std::to_string(101 + i) + "-870101\t-\t0\t";
            rows += "*\t" + std::string(names[i]) + " r" + std::to_string(101 + i) + "-870101.z3\n";
        }
        return rows;
    }
    if (name == "a game disk and its blank second disk, marked")
        return "shelf/Harbour Lights\tshelf/Harbour Lights (Disk 1 of 2).d64\t" + c64 + "\t" + h +
               "good\tZCODE-1-870101\t-\t0\t" + md5_harbour + "\tHarbour Lights r1-870101.z3\n" +
               "shelf/Harbour Lights\tshelf/Harbour Lights (Disk 2 of 2).d64\t" + c64 + "\t" + blank + "\n";
    if (name == "an unmarked first disk and its marked follower")
        return "shelf/Colossus Keep\tshelf/Colossus Keep.d64\t" + c64 + "\t" + h + "good\tZCODE-1-870101\t-\t0\t" +
               md5_harbour + "\tColossus Keep r1-870101.z3\n" +
               "shelf/Colossus Keep\tshelf/Colossus Keep (Disk 2).d64\t" + c64 + "\t" + blank + "\n";
    if (name == "a damaged first disk beside two good ones")
        return "shelf/zork\tshelf/zork1.d64\t" + c64 + "\t3\t88\t840726\t6144\tbad checksum\tZCODE-88-840726\tZork I\t0\t" +
               md5_bad + "\tZork I r88-840726 (damaged).z3\n" +
               "shelf/zork\tshelf/zork2.d64\t" + c64 + "\t" + zork2 + md5_zork2 + "\tZork II r48-840904.z3\n" +
               "shelf/zork\tshelf/zork3.d64\t" + c64 + "\t" + zork3 + md5_zork3 + "\tZork III r17-840727.z3\n";
    if (name == "a good copy before a damaged one")
        return "shelf/a.d64\tshelf/a.d64\t" + c64 + "\t" + zork1 + md5_zork1 + "\tZork I r88-840726.z3\n" +
               "shelf/b.d64\tshelf/b.d64\t" + c64 + "\t3\t88\t840726\t6144\tbad checksum\tZCODE-88-840726\tZork I\t0\t" +
               md5_bad + "\t-\n";
    const std::string zeroed = "\t3\t88\t840726\t6144\tbad checksum\tZCODE-88-840726\tZork I\t3\t*\tZork I r88-840726 (damaged).z3\n";
    if (name == "a disk with three sectors of its story zeroed" ||
        name == "a disk with three sectors of its story zeroed, links and all")
        return "shelf/zork1.d64\tshelf/zork1.d64\t" + c64 + zeroed;
    if (name == "an OFS disk with three blocks of its story zeroed" ||
        name == "an FFS disk with three blocks of its story zeroed")
        return "shelf/zork1.adf\tshelf/zork1.adf\tCommodore Amiga disk image" + zeroed;
    if (name == "a blank disk and a short text")
        return "shelf/notes.txt\tshelf/notes.txt\tan unknown file format\t" + blank + "\n" +
               "shelf/save.d64\tshelf/save.d64\t" + c64 + "\t" + blank + "\n";
    return "";
}

std::string md5_of_file(const std::string& path)
{
    const RunResult r = run_program("/usr/bin/md5sum", {path});
    return r.out.substr(0, 32);
}

// The six games' MD5s are not spelled out: a "*" stands for the one the
// written file has.  No shelf holds a flux dump: every row's confidence is
// "-", put after its output here.
std::string with_md5s(std::string rows, const std::string& outdir)
{
    std::string out;
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t star = line.find("\t*\t");
        if (star != std::string::npos) {
            const std::string file = line.substr(line.rfind('\t') + 1);
            line.replace(star + 1, 1, md5_of_file(outdir + "/" + file));
        }
        out += line + "\t-\n";
    }
    return out;
}

// The closing summary after the sets read, as the rows and files give it:
// the stories written (one file each), the same story met again, no story,
// damaged (a bad checksum, or damaged stretches under a story), no error.
std::string summary_after_sets(const std::string& rows, std::size_t files)
{
    std::size_t duplicates = 0, no_story = 0, damaged = 0;
    std::set<std::string> md5s;
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
        if (f.size() < 13) continue;
        if (f[7] == "no story") ++no_story;
        if (f[11] != "-" && !md5s.insert(f[11]).second) ++duplicates;
        if (f[7] == "bad checksum" || (f[11] != "-" && f[10] != "0")) ++damaged;
    }
    return " read, " + std::to_string(files) + (files == 1 ? " story" : " stories") + " written, " +
           std::to_string(duplicates) + (duplicates == 1 ? " duplicate, " : " duplicates, ") +
           std::to_string(no_story) + " no story, " + std::to_string(damaged) + " damaged, 0 errors\n";
}

TEST(Shelves, RowsFilesAndStatusOfEachShelf)
{
    ScratchDir stories;
    write_stories(stories);
    md5_zork1 = md5_of_file(stories.file("zork1.z3"));
    md5_zork2 = md5_of_file(stories.file("zork2.z3"));
    md5_zork3 = md5_of_file(stories.file("zork3.z3"));
    md5_bad = md5_of_file(stories.file("zork1-bad.z3"));
    md5_harbour = md5_of_file(stories.file("harbour.z3"));
    int run = 0;
    for (const Shelf& c : shelves()) {
        SCOPED_TRACE(c.name);
        std::string missing;
        for (const char* t : c.tools)
            if (find_tool(t).empty()) missing += std::string(missing.empty() ? "" : ", ") + t;
        if (!missing.empty()) {
            std::printf("shelf \"%s\" skipped: %s not installed\n", c.name, missing.c_str());
            continue;
        }
        ScratchDir d;
        for (const char* s : {"zork1.z3", "zork2.z3", "zork3.z3", "zork1-bad.z3", "harbour.z3"})
            write_file(d.file(s), read_file(stories.file(s)));
        for (int i = 1; i <= 6; ++i) {
            const std::string g = "g" + std::to_string(i) + ".z3";
            write_file(d.file(g), read_file(stories.file(g)));
        }
        mkdir(d.file("shelf").c_str(), 0777);
        const RunResult made = run_program(
            "/bin/sh", {"-c", "export HOME=\"$PWD\" MTOOLS_SKIP_CHECK=1; " + c.make}, d.file("shelf"));
        EXPECT_EQ(made.status, 0) << made.err;
        if (made.status != 0) continue;
        if (c.then != nullptr) c.then(d.file("shelf"));
        ++run;

        RunResult all = run_pelfry({"--all", "-o", "out", "shelf"}, d.path());
        std::string rows = c.rows.empty() ? rows_of(c.name) : c.rows;
        rows = with_md5s(rows, d.file("out"));
        const std::string header = listing_header(ListingForm::tsv, columns);
        EXPECT_EQ(all.out, header + rows);
        const std::string tail = summary_after_sets(rows, c.files.size());
        EXPECT_EQ(all.err.size() > tail.size() ? all.err.substr(all.err.size() - tail.size()) : all.err, tail);
        EXPECT_EQ(std::count(all.err.begin(), all.err.end(), '\n'), 1) << all.err;
        EXPECT_EQ(all.status, c.status);
        std::vector<std::string> files = c.files;
        files.push_back("catalogue.tsv");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(list_dir(d.file("out")), files);
        // -l gives the same rows, writing nothing; --json the same cells.
        RunResult list = run_pelfry({"-l", "shelf"}, d.path());
        EXPECT_EQ(list.out, all.out);
        EXPECT_EQ(list.status, c.status);
        RunResult json = run_pelfry({"-l", "--json", "shelf"}, d.path());
        EXPECT_EQ(json.out, json_of(rows));
    }
    if (run == 0) GTEST_SKIP() << "cc1541, mtools, hmsa, zip, 7z, jlha and bsdtar are not installed: skipped";
}

} // namespace
