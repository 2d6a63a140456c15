// tallique on archives that real tools make, generated at test time where
// the tool is installed.  Users' archives come from all of these.
//
// What each tool writes into the story's central directory entry (version
// needed to extract: zip format version / host system; made by), found
// by inspecting the archives these commands make:
//   Info-ZIP zip 3.0   stored 10/0, deflated 20/0; made by 30/3 (Unix); a
//                      folder entry "folder/" 10/0 with size 0; the local
//                      extra field (28 bytes) is longer than the directory's
//                      (24), so the data must be found by the local lengths.
//   python3 zipfile    stored and deflated 20/0, made by 20/3; writing to a
//                      stream that cannot seek sets flag 3 (data descriptor)
//                      and leaves the local header's sizes 0.
//   7-Zip (7z -tzip)   deflated 20/0, BZip2 (method 12) 46/0, LZMA (method
//                      14) 63/0; made by 63/3; 36-byte directory extra field
//                      (NTFS times), none in the local header.
//   bsdtar 3.6         deflated 20/0, stored 10/0, made by 20/3 (stored: 10/3);
//                      flag 3 (data descriptor) always, 32-byte extra fields.
// Every tool writes host 0 into "version needed" even on Unix, which is what
// lets a deflated member pass the host test.
#include <gtest/gtest.h>

#include "archives/zip.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/zip_fixtures.h"

namespace {

struct ToolCase {
    const char* name;
    const char* tool;     // must be installed
    const char* package;  // Debian package that has it
    const char* script;   // shell commands run in the work folder
    std::uint16_t method; // of the story member: 0 stored, 8 deflated
    std::uint8_t version_needed;
    std::uint8_t host_needed;
    bool data_descriptor;
    const char* log;      // ziperr.txt afterwards
};

// Names the case in test listings (otherwise its raw bytes are shown).
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

const char* python_writer = R"(
import sys, zipfile
mode, comment = sys.argv[1], int(sys.argv[2])
method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
class NoSeek:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open('game.zip', 'wb') as raw:
    target = NoSeek(raw) if mode == 'descriptor' else raw
    with zipfile.ZipFile(target, 'w', method) as z:
        z.write('story.z5')
        if comment: z.comment = b'c' * comment
)";

constexpr const char* unsupported = "Error in zipfile game.zip: Compression method unsupported\n";

const ToolCase tool_cases[] = {
    {"ZipStored", "zip", "zip", "zip -q -0 game.zip story.z5", 0, 10, 0, false, ""},
    {"ZipDeflated", "zip", "zip", "zip -q -9 game.zip story.z5", 8, 20, 0, false, ""},
    {"ZipWithComment", "zip", "zip",
     "printf 'from Info-ZIP\\n' > c.txt && zip -q -9 -z game.zip story.z5 < c.txt", 8, 20, 0, false,
     ""},
    {"ZipFolderFirst", "zip", "zip", "mkdir folder && zip -q -9 game.zip folder story.z5", 8, 20,
     0, false, ""},
    {"PythonStored", "python3", "python3", "python3 make.py stored 0", 0, 20, 0, false, ""},
    {"PythonDeflated", "python3", "python3", "python3 make.py deflated 0", 8, 20, 0, false, ""},
    {"PythonDataDescriptor", "python3", "python3", "python3 make.py descriptor 0", 8, 20, 0, true,
     ""},
    // 22 + 1002 bytes fill the first search window exactly; 1003 needs the second.
    {"PythonComment1002", "python3", "python3", "python3 make.py stored 1002", 0, 20, 0, false, ""},
    {"PythonComment1003", "python3", "python3", "python3 make.py stored 1003", 0, 20, 0, false, ""},
    {"SevenZipDeflated", "7z", "p7zip-full", "7z a -tzip -bd game.zip story.z5 > /dev/null", 8,
     20, 0, false, ""},
    {"SevenZipBzip2First", "7z", "p7zip-full",
     "7z a -tzip -mm=BZip2 -bd game.zip a.txt > /dev/null && "
     "7z a -tzip -mm=Deflate -bd game.zip story.z5 > /dev/null",
     8, 20, 0, false, unsupported},
    {"SevenZipLzmaFirst", "7z", "p7zip-full",
     "7z a -tzip -mm=LZMA -bd game.zip a.txt > /dev/null && "
     "7z a -tzip -mm=Deflate -bd game.zip story.z5 > /dev/null",
     8, 20, 0, false, unsupported},
    {"BsdtarDeflated", "bsdtar", "libarchive-tools", "bsdtar --format zip -cf game.zip story.z5",
     8, 20, 0, true, ""},
    {"BsdtarStored", "bsdtar", "libarchive-tools",
     "bsdtar --format zip --options zip:compression=store -cf game.zip story.z5", 0, 10, 0, true,
     ""},
};

class RealToolArchive : public ::testing::TestWithParam<ToolCase> {};

TEST_P(RealToolArchive, StoryIsFoundAndTheArchiveRenamed)
{
    const ToolCase& c = GetParam();
    if (find_tool(c.tool).empty())
        GTEST_SKIP() << c.tool << " not installed (package " << c.package << "): skipped";

    ScratchDir dir;
    StoryOptions o;
    o.version = 5;
    o.release = 15;
    o.serial = "820308";
    o.length = 60000;
    Bytes story = make_story(o);
    // Half noise, half text: it deflates (so no tool falls back to storing
    // it) to more than one 16 KiB chunk.
    const std::string line = "You are standing in an open field west of a white house.\n";
    for (std::size_t i = 30000; i < story.size(); ++i)
        story[i] = static_cast<std::uint8_t>(line[i % line.size()]);
    fix_checksum(story);
    write_file(dir.file("story.z5"), story);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "not the story, just a note\n";
    write_text(dir.file("a.txt"), text);
    write_text(dir.file("make.py"), python_writer);
    ASSERT_TRUE(run_shell(c.script, dir.path())) << c.script;

    // The tool wrote what the comment above says.
    std::string archive = dir.file("game.zip");
    ZipArchive* z = zip_open(archive.c_str());
    ASSERT_NE(z, nullptr);
    bool seen = false;
    while (ZipEntry* e = zip_next_entry(z)) {
        if (e->name != "story.z5") continue;
        seen = true;
        EXPECT_EQ(e->version_needed, c.version_needed);
        EXPECT_EQ(e->host_needed, c.host_needed);
        EXPECT_EQ((e->flags & 8) != 0, c.data_descriptor);
        EXPECT_EQ(e->uncompressed_size, story.size());
        EXPECT_EQ(e->method, c.method);
        if (e->method == 8) {
            EXPECT_GT(e->compressed_size, 16384u);
        }
    }
    zip_close(z);
    ASSERT_TRUE(seen);

    Bytes zip = read_file(archive);
    RunResult r = run_tallique({"-i", "game.zip"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = run_tallique({"game.zip"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string renamed = "game v15 (19xx)(Infocom)[820308].zip";
    EXPECT_FALSE(file_exists(archive));
    EXPECT_EQ(read_file(dir.file(renamed)), zip);
    std::string log;
    if (file_exists(dir.file("ziperr.txt"))) {
        Bytes b = read_file(dir.file("ziperr.txt"));
        log.assign(b.begin(), b.end());
    }
    // The -i run and the renaming run each log the unsupported member once.
    std::string want = c.log;
    EXPECT_EQ(log, want + want);
}

INSTANTIATE_TEST_SUITE_P(Tools, RealToolArchive, ::testing::ValuesIn(tool_cases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.name);
                         });

// Our own test writer against the real readers: unzip and python's zipfile
// must accept its archives and find the same bytes.
TEST(FixtureWriter, RealToolsReadItsArchives)
{
    ScratchDir dir;
    Bytes data = pseudo_random_bytes(20000, 4);
    FixtureArchive a;
    FixtureMember stored;
    stored.name = "stored.bin";
    stored.data = data;
    FixtureMember deflated = stored;
    deflated.name = "deflated.bin";
    deflated.method = 8;
    deflated.central_extra = {0xCA, 0xFE, 0, 0};  // an empty extra block
    a.members = {stored, deflated};
    a.comment = "fixture";
    write_file(dir.file("f.zip"), build_zip(a));
    write_file(dir.file("want.bin"), data);

    bool any = false;
    if (!find_tool("unzip").empty()) {
        any = true;
        EXPECT_TRUE(run_shell("unzip -tq f.zip > /dev/null", dir.path()));
        EXPECT_TRUE(run_shell("unzip -p f.zip deflated.bin | cmp -s - want.bin", dir.path()));
    }
    if (!find_tool("python3").empty()) {
        any = true;
        EXPECT_TRUE(run_shell("python3 -c \"import zipfile; z = zipfile.ZipFile('f.zip'); "
                              "assert z.testzip() is None; assert z.comment == b'fixture'; "
                              "assert z.read('stored.bin') == open('want.bin','rb').read()\"",
                              dir.path()));
    }
    if (!any) GTEST_SKIP() << "unzip not installed (package unzip): skipped";
}

} // namespace
