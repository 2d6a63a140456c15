// The zip reader in-process: end record search, directory walk, member data
// and the one log line each problem leaves in ziperr.txt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "archives/zip.h"
#include "story/bytes.h"
#include "support/files.h"
#include "support/zip_fixtures.h"

namespace {

// Every test runs in its own scratch folder, where ziperr.txt is written.
class ZipReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd_ = buf;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }

    std::string log() const
    {
        return file_exists(dir_.file("ziperr.txt"))
                   ? std::string(reinterpret_cast<const char*>(
                                     read_file(dir_.file("ziperr.txt")).data()),
                                 read_file(dir_.file("ziperr.txt")).size())
                   : "";
    }
    std::string write(const std::string& name, const Bytes& bytes)
    {
        write_file(dir_.file(name), bytes);
        return name;
    }

    ScratchDir dir_;
    std::string old_cwd_;
};

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

FixtureMember member(const std::string& name, const Bytes& data, std::uint16_t method = 0)
{
    return fixture_member(name, data, method);
}

TEST_F(ZipReader, LogAppendsOneLinePerProblemAndKeepsEarlierLines)
{
    write_text(dir_.file("ziperr.txt"), "an earlier run\n");
    log_zip_error("Empty file", "a.zip");
    log_zip_error("Reading header", "dir/b.zip");
    EXPECT_EQ(log(), "an earlier run\n"
                     "Error in zipfile a.zip: Empty file\n"
                     "Error in zipfile dir/b.zip: Reading header\n");
}

TEST_F(ZipReader, OpensAndWalksTheDirectoryInOrder)
{
    FixtureArchive a;
    a.members = {member("folder/", {}), member("one.txt", text_bytes("one")),
                 member("two.dat", pseudo_random_bytes(3000, 2), 8)};
    a.members[1].central_extra = Bytes(9, 0xEE);
    a.members[1].comment = "a member comment";
    a.comment = "archive comment";
    std::string name = write("a.zip", build_zip(a));

    ZipArchive* z = zip_open(name.c_str());
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->archive_name, "a.zip");
    EXPECT_EQ(z->total_entries, 3);
    EXPECT_EQ(z->comment_length, 15);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(z->comment), 15), "archive comment");
    std::vector<std::string> names;
    std::vector<std::uint32_t> sizes;
    while (ZipEntry* e = zip_next_entry(z)) {
        names.push_back(e->name);
        sizes.push_back(e->uncompressed_size);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"folder/", "one.txt", "two.dat"}));
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{0, 3, 3000}));
    EXPECT_EQ(zip_next_entry(z), nullptr);
    zip_close(z);
    EXPECT_EQ(log(), "");
}

// The end record search reads windows of 1024, 2048, ... bytes from the end:
// with a comment of 1002 bytes the 22-byte record still fits the first
// window, with 1003 only the second.  Either way the record is found and its
// copy runs from the signature to the end of the file.
TEST_F(ZipReader, EndRecordFoundBehindLongComments)
{
    for (std::size_t length : {std::size_t{0}, std::size_t{1002}, std::size_t{1003},
                               std::size_t{5000}, std::size_t{65535}}) {
        FixtureArchive a;
        a.members = {member("s", pseudo_random_bytes(2100, 3))};
        a.comment = std::string(length, 'c');
        std::string name = write("c.zip", build_zip(a));
        ZipArchive* z = zip_open(name.c_str());
        ASSERT_NE(z, nullptr) << length;
        EXPECT_EQ(z->end_record_length, 22 + length);
        EXPECT_EQ(z->comment_length, length);
        zip_close(z);
    }
    EXPECT_EQ(log(), "");
}

// Bytes appended after an archive push its record far from the end: the
// search reads the file backwards in chunks of 256 KiB and must find the
// record wherever it lies against a chunk's edge, and keep only its start.
TEST_F(ZipReader, EndRecordFoundAcrossTheSearchChunks)
{
    FixtureArchive a;
    a.members = {member("s", text_bytes("story"))};
    Bytes zip = build_zip(a);
    for (std::size_t junk = 262140; junk <= 262148; ++junk) {
        Bytes file = zip;
        file.insert(file.end(), junk, 'j');
        write("j.zip", file);
        ZipArchive* z = zip_open("j.zip");
        ASSERT_NE(z, nullptr) << junk;
        EXPECT_EQ(z->end_record_length, 22 + junk);
        EXPECT_EQ(le32(z->end_record.get()), 0x06054B50u);
        ZipEntry* e = zip_next_entry(z);
        ASSERT_NE(e, nullptr) << junk;
        EXPECT_EQ(e->name, "s");
        zip_close(z);
    }
    EXPECT_EQ(log(), "");
}

// A signature inside the comment with room for a record after it is nearer
// the end and wins; this one claims no entries.
TEST_F(ZipReader, SignatureInsideTheCommentIsTakenWhenARecordFitsAfterIt)
{
    std::string fake("PK\x05\x06", 4);
    FixtureArchive a;
    a.members = {member("s", text_bytes("story"))};
    a.comment = "x" + fake + std::string(18, '\0');
    std::string name = write("f.zip", build_zip(a));
    EXPECT_EQ(zip_open(name.c_str()), nullptr);
    EXPECT_EQ(log(), "Error in zipfile f.zip: Cannot span disks\n");

    // With only 17 bytes after it there is no room: the real record is found.
    a.comment = "x" + fake + std::string(17, '\0');
    write("f.zip", build_zip(a));
    ZipArchive* z = zip_open(name.c_str());
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->comment_length, 22);
    zip_close(z);
}

struct OpenFailure {
    const char* what;
    Bytes bytes;
    const char* detail;
};

Bytes end_record_only(std::uint16_t this_disk, std::uint16_t dir_disk, std::uint16_t on_disk,
                      std::uint16_t total, std::uint32_t size, std::uint32_t offset)
{
    FixtureArchive a;
    a.this_disk = this_disk;
    a.directory_disk = dir_disk;
    a.entries_this_disk = on_disk;
    a.total_entries = total;
    a.directory_size = size;
    a.directory_offset = offset;
    return build_zip(a);
}

TEST_F(ZipReader, OpenFailuresLogTheirDetailOnce)
{
    FixtureArchive sound;
    sound.members = {member("s", text_bytes("some story bytes"))};
    Bytes good = build_zip(sound);
    Bytes no_record = good;
    no_record.resize(good.size() - 22);  // the end record cut off
    Bytes beyond = good;                 // directory size reaches past the file
    put_le32(beyond.data() + beyond.size() - 10, 0xFFFFFF00);

    std::vector<OpenFailure> cases = {
        {"empty file", {}, "Empty file"},
        {"shorter than a record", text_bytes("PK\x05\x06 too short"),
         "Reading ECD (end of central directory)"},
        {"PK but no archive", text_bytes(std::string("PK") + std::string(3000, 'z')),
         "Reading ECD (end of central directory)"},
        {"record cut off", no_record, "Reading ECD (end of central directory)"},
        {"no entries", end_record_only(0, 0, 0, 0, 0, 0), "Cannot span disks"},
        {"second disk", end_record_only(1, 0, 1, 1, 46, 0), "Cannot span disks"},
        {"entries on other disks", end_record_only(0, 0, 1, 2, 46, 0), "Cannot span disks"},
        {"directory size 0", end_record_only(0, 0, 1, 1, 0, 0), "Reading central directory"},
        {"directory past the end", beyond, "Reading central directory"},
        {"directory offset past the end", end_record_only(0, 0, 1, 1, 46, 0xFFFFFFF0),
         "Reading central directory"},
    };
    for (const OpenFailure& c : cases) {
        std::remove("ziperr.txt");
        std::string name = write("bad.zip", c.bytes);
        EXPECT_EQ(zip_open(name.c_str()), nullptr) << c.what;
        EXPECT_EQ(log(), std::string("Error in zipfile bad.zip: ") + c.detail + "\n") << c.what;
    }
    std::remove("ziperr.txt");
    EXPECT_EQ(zip_open("missing.zip"), nullptr);
    EXPECT_EQ(log(), "Error in zipfile missing.zip: Opening for reading\n");
}

// Zip offsets are 32-bit, so a file of 4 GiB or more is no archive for us.
// The test file is sparse and costs no disk space where sparse files work.
TEST_F(ZipReader, ArchiveOf4GiBOrMoreIsRefused)
{
    std::FILE* f = std::fopen("huge.zip", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("PK", f);
    std::fclose(f);
    if (truncate("huge.zip", 0x100000000LL) != 0) GTEST_SKIP() << "no sparse files here";
    EXPECT_EQ(zip_open("huge.zip"), nullptr);
    EXPECT_EQ(log(), "Error in zipfile huge.zip: Get file size\n");
}

TEST_F(ZipReader, DirectoryThatRunsPastItsEndEndsTheWalk)
{
    FixtureArchive a;
    a.members = {member("first", text_bytes("1")), member("second", text_bytes("2"))};
    Bytes zip = build_zip(a);
    // The second header's name length, raised past the directory's end.
    std::size_t dir = le32(zip.data() + zip.size() - 6);
    std::size_t second = dir + 46 + 5;
    put_le16(zip.data() + second + 28, 200);
    std::string name = write("w.zip", zip);

    ZipArchive* z = zip_open(name.c_str());
    ASSERT_NE(z, nullptr);
    ZipEntry* e = zip_next_entry(z);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "first");
    EXPECT_EQ(zip_next_entry(z), nullptr);
    EXPECT_EQ(log(), "Error in zipfile w.zip: Invalid filename length in directory\n");
    zip_close(z);

    // A directory too small for even the fixed part of a header.
    std::remove("ziperr.txt");
    Bytes tiny = end_record_only(0, 0, 1, 1, 20, 0);
    tiny.insert(tiny.begin(), 20, 0);
    put_le32(tiny.data() + tiny.size() - 6, 0);
    write("t.zip", tiny);
    z = zip_open("t.zip");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zip_next_entry(z), nullptr);
    EXPECT_EQ(log(), "Error in zipfile t.zip: Invalid filename length in directory\n");
    zip_close(z);
}

// The extra field and the comment are skipped, not checked: a last header
// whose comment runs past the end still yields its entry, then the end.
TEST_F(ZipReader, CommentPastTheEndOfTheDirectoryEndsItQuietly)
{
    FixtureArchive a;
    a.members = {member("only", text_bytes("x"))};
    Bytes zip = build_zip(a);
    std::size_t dir = le32(zip.data() + zip.size() - 6);
    put_le16(zip.data() + dir + 32, 5000);
    write("c.zip", zip);
    ZipArchive* z = zip_open("c.zip");
    ASSERT_NE(z, nullptr);
    ASSERT_NE(zip_next_entry(z), nullptr);
    EXPECT_EQ(zip_next_entry(z), nullptr);
    zip_close(z);
    EXPECT_EQ(log(), "");
}

struct MemberCase {
    const char* what;
    FixtureMember m;
    int result;
    const char* detail;  // "" for none
};

// How a member is loaded: into one buffer, or streamed with or without its
// CRC-32 compared.
enum class Load { buffer, stream, stream_crc };

struct Collected {
    Bytes bytes;
    std::size_t pieces = 0;
    std::size_t largest = 0;
};

bool collect(void* context, const std::uint8_t* bytes, std::size_t count)
{
    Collected* c = static_cast<Collected*>(context);
    c->bytes.insert(c->bytes.end(), bytes, bytes + count);
    ++c->pieces;
    if (count > c->largest) c->largest = count;
    return true;
}

// Opens an archive of the one member and loads it.
int load_one(const FixtureMember& m, Bytes& out, Load how = Load::buffer)
{
    FixtureArchive a;
    a.members = {m};
    write_file("m.zip", build_zip(a));
    ZipArchive* z = zip_open("m.zip");
    if (z == nullptr) return 99;
    ZipEntry* e = zip_next_entry(z);
    if (e == nullptr) {
        zip_close(z);
        return 98;
    }
    int r;
    if (how == Load::buffer) {
        out.assign(std::max<std::size_t>(e->uncompressed_size, 1), 0xAA);
        r = read_member(z, e, out.data());
    } else {
        Collected c;
        r = stream_member(z, e, collect, &c, how == Load::stream_crc);
        out = c.bytes;
        EXPECT_LE(c.largest, zip_stream_window);
    }
    zip_close(z);
    return r;
}

TEST_F(ZipReader, MemberDataResultsAndDetails)
{
    Bytes data = pseudo_random_bytes(5000, 11);
    Bytes big = pseudo_random_bytes(70000, 12);  // inflated from several chunks
    auto with = [&](FixtureMember m, auto change) {
        change(m);
        return m;
    };
    FixtureMember stored = member("s", data, 0);
    FixtureMember deflated = member("d", data, 8);
    std::uint32_t dsize = static_cast<std::uint32_t>(deflate_raw(data).size());

    std::vector<MemberCase> cases = {
        {"stored", stored, 0, ""},
        {"deflated, version 20", deflated, 0, ""},
        {"deflated in several chunks", member("b", big, 8), 0, ""},
        {"version 10", with(deflated, [](FixtureMember& m) { m.version_needed = 10; }), 0, ""},
        {"wrong CRC", with(deflated, [](FixtureMember& m) { m.crc32 = 1234; }), 0, ""},
        {"longer local extra",
         with(deflated, [](FixtureMember& m) { m.local_extra = Bytes(40, 0x55); }), 0, ""},
        {"stored sizes differ",
         with(stored, [](FixtureMember& m) { m.uncompressed_size = 4999; }), -3,
         "Wrong uncompressed size in store compression"},
        {"stored data cut short",
         with(stored,
              [](FixtureMember& m) {
                  m.written = Bytes(100, 1);
                  m.compressed_size = 5000;
              }),
         -1,
         "Reading compressed data"},
        {"version 21", with(deflated, [](FixtureMember& m) { m.version_needed = 21; }), -2,
         "Version too new"},
        {"host Unix", with(deflated, [](FixtureMember& m) { m.host_needed = 3; }), -2,
         "OS not supported"},
        {"other disk", with(deflated, [](FixtureMember& m) { m.disk_start = 1; }), -2,
         "Cannot span disks"},
        {"bzip2", with(stored, [](FixtureMember& m) { m.method = 12; }), -2,
         "Compression method unsupported"},
        {"imploded", with(stored, [](FixtureMember& m) { m.method = 6; }), -2,
         "Compression method unsupported"},
        {"stored member, version and host not looked at",
         with(stored,
              [](FixtureMember& m) {
                  m.version_needed = 45;
                  m.host_needed = 3;
              }),
         0, ""},
        {"deflate data cut short",
         with(deflated,
              [&](FixtureMember& m) {
                  Bytes packed = deflate_raw(data);
                  m.written = Bytes(packed.begin(), packed.begin() + 300);
              }),
         -3, "Inflating compressed data"},
        {"inflates to fewer bytes",
         with(deflated, [](FixtureMember& m) { m.uncompressed_size = 5001; }), -3,
         "Inflating compressed data"},
        {"inflates to more bytes",
         with(deflated, [](FixtureMember& m) { m.uncompressed_size = 4999; }), -3,
         "Inflating compressed data"},
        {"stream ends a whole chunk early",
         with(deflated, [&](FixtureMember& m) { m.compressed_size = dsize + 16384; }), -3,
         "Inflating compressed data"},
        // Bytes after the deflate stream within the last chunk read are not
        // looked at.
        {"stream ends a few bytes early",
         with(deflated, [&](FixtureMember& m) { m.compressed_size = dsize + 3; }), 0, ""},
        {"no deflate data at all",
         with(deflated, [&](FixtureMember& m) { m.written = Bytes(dsize, 0xFF); }), -3,
         "Inflating compressed data"},
        {"local header past the end",
         with(stored, [](FixtureMember& m) { m.local_header_offset = 0x7FFFFFF0; }), -1,
         "Reading header"},
    };
    // Loading into a buffer and streaming give the same results and log
    // lines; streaming with the CRC-32 compared refuses only the wrong CRC.
    for (Load how : {Load::buffer, Load::stream, Load::stream_crc}) {
        for (const MemberCase& c : cases) {
            std::remove("ziperr.txt");
            Bytes out;
            int r = load_one(c.m, out, how);
            bool crc_refused = how == Load::stream_crc && c.m.crc32.has_value();
            int result = crc_refused ? -3 : c.result;
            const char* detail = crc_refused ? "CRC-32 mismatch" : c.detail;
            EXPECT_EQ(r, result) << c.what << " " << static_cast<int>(how);
            std::string want =
                *detail ? std::string("Error in zipfile m.zip: ") + detail + "\n" : "";
            EXPECT_EQ(log(), want) << c.what << " " << static_cast<int>(how);
            if (result == 0) {
                EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.m.data.size())),
                          c.m.data)
                    << c.what;
                if (how != Load::buffer) {
                    EXPECT_EQ(out.size(), c.m.data.size()) << c.what;
                }
            }
        }
    }
}

// Streaming hands the data on in window-sized pieces; a sink that says stop
// ends the read with zip_sink_refused and no log line.
TEST_F(ZipReader, StreamingUsesTheWindowAndStopsWhenTheSinkSaysSo)
{
    Bytes data = pseudo_random_bytes(3 * zip_stream_window + 100, 21);
    for (std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
        FixtureArchive a;
        a.members = {member("big", data, method)};
        write_file("m.zip", build_zip(a));
        ZipArchive* z = zip_open("m.zip");
        ASSERT_NE(z, nullptr);
        ZipEntry* e = zip_next_entry(z);
        ASSERT_NE(e, nullptr);
        Collected c;
        EXPECT_EQ(stream_member(z, e, collect, &c), zip_ok) << method;
        EXPECT_EQ(c.bytes, data) << method;
        EXPECT_EQ(c.pieces, 4u) << method;
        EXPECT_EQ(c.largest, zip_stream_window) << method;

        int calls = 0;
        auto stop_at_second = [](void* context, const std::uint8_t*, std::size_t) {
            return ++*static_cast<int*>(context) < 2;
        };
        EXPECT_EQ(stream_member(z, e, stop_at_second, &calls), zip_sink_refused) << method;
        EXPECT_EQ(calls, 2) << method;
        zip_close(z);
    }
    EXPECT_EQ(log(), "");
}

// The logger given to zip_open takes every line of that archive, the
// member's too; a null logger records nothing.
std::vector<std::string> logged;
void remember(const char* detail, const char* archive_name)
{
    logged.push_back(std::string(archive_name) + ": " + detail);
}

TEST_F(ZipReader, ArchiveKeepsTheLoggerItWasOpenedWith)
{
    FixtureArchive a;
    a.members = {member("shrunk", text_bytes("data"), 1)};
    write_file("l.zip", build_zip(a));
    logged.clear();
    EXPECT_EQ(zip_open("absent.zip", remember), nullptr);
    ZipArchive* z = zip_open("l.zip", remember);
    ASSERT_NE(z, nullptr);
    ZipEntry* e = zip_next_entry(z);
    ASSERT_NE(e, nullptr);
    Bytes out(4);
    EXPECT_EQ(read_member(z, e, out.data()), zip_unsupported);
    Collected c;
    EXPECT_EQ(stream_member(z, e, collect, &c), zip_unsupported);
    zip_close(z);
    EXPECT_EQ(logged, (std::vector<std::string>{"absent.zip: Opening for reading",
                                                "l.zip: Compression method unsupported",
                                                "l.zip: Compression method unsupported"}));

    EXPECT_EQ(zip_open("absent.zip", nullptr), nullptr);
    z = zip_open("l.zip", nullptr);
    ASSERT_NE(z, nullptr);
    e = zip_next_entry(z);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(read_member(z, e, out.data()), zip_unsupported);
    zip_close(z);
    EXPECT_EQ(log(), "");
}

// A deflated member never writes past the room it was given.
TEST_F(ZipReader, InflateStaysInsideItsBuffer)
{
    Bytes data(50000, 'a');
    FixtureMember m = member("d", data, 8);
    m.uncompressed_size = 100;
    FixtureArchive a;
    a.members = {m};
    write_file("m.zip", build_zip(a));
    ZipArchive* z = zip_open("m.zip");
    ASSERT_NE(z, nullptr);
    ZipEntry* e = zip_next_entry(z);
    ASSERT_NE(e, nullptr);
    Bytes out(200, 0xAA);
    EXPECT_EQ(read_member(z, e, out.data()), -3);
    EXPECT_EQ(Bytes(out.begin() + 100, out.end()), Bytes(100, 0xAA));
    zip_close(z);
}

TEST_F(ZipReader, RawReadGivesTheStoredBytes)
{
    Bytes data = pseudo_random_bytes(777, 5);
    FixtureMember m = member("d", data, 8);
    FixtureArchive a;
    a.members = {m};
    write_file("m.zip", build_zip(a));
    ZipArchive* z = zip_open("m.zip");
    ASSERT_NE(z, nullptr);
    ZipEntry* e = zip_next_entry(z);
    ASSERT_NE(e, nullptr);
    Bytes out(e->compressed_size);
    EXPECT_EQ(read_member_raw(z, e, out.data()), 0);
    EXPECT_EQ(out, deflate_raw(data));
    zip_close(z);
}

} // namespace
