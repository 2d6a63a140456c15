// The members of an archive and the streams of a compressed file, on their
// way to the extraction's slots, whatever reader unpacks them (the zip
// reader, zlib, libarchive).
//
// A member is judged while it inflates.  Its name and first bytes say which
// kinds it could be (the extension of a bare image, the signature of a
// container); while it could be one, it is kept in memory up to the largest
// size those kinds have, and it becomes a temporary stream only when whole.
// A member that cannot be an image (or grows past every such size) is
// searched for the story as it inflates (story_search.h) and only the
// stretch behind its best header is kept.  So a bomb costs time up to the
// expansion bounds, never memory beyond a few MiB, nor any disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extract/core/image_kinds.h"
#include "extract/core/inputs.h"
#include "extract/extraction/story_search.h"

// One image on its way to a slot.
struct Image {
    std::FILE* stream = nullptr;
    std::string name;                 // what it is recognised by
    std::int64_t size = 0;
    const ImageKind* kind = nullptr;  // null: read in one piece
};

// The streams of the images not yet in a slot: closed if the run ends
// before they get there.
struct PendingImages {
    std::vector<Image> images;
    PendingImages() = default;
    PendingImages(const PendingImages&) = delete;
    PendingImages& operator=(const PendingImages&) = delete;
    ~PendingImages();
};

// A zip inside an archive is unpacked too (one level), from a temporary
// stream of at most this size.
constexpr std::int64_t nested_archive_limit = std::int64_t{64} << 20;

// One member as it inflates.
class MemberSink {
public:
    // name: the member's name (its last part is what it is recognised by);
    // limit: the most it may inflate to before it is too large; nested: a
    // zip member is kept as an archive to unpack.
    MemberSink(std::string name, std::int64_t limit, bool nested);
    ~MemberSink();
    MemberSink(const MemberSink&) = delete;
    MemberSink& operator=(const MemberSink&) = delete;

    // False when the member passes its limit (too_large()) or a temporary
    // stream cannot be written (the rest).
    bool write(const std::uint8_t* bytes, std::size_t count);
    bool too_large() const { return over_limit; }
    bool write_failed() const { return failed; }
    std::int64_t size() const { return written; }
    const std::string& name() const { return member_name; }

    // After the last byte: what the member is.
    enum class Outcome { image, archive, other };
    Outcome finish();
    // For image and archive: the stream holding the member (taken over by
    // the caller) and the image's row.  For other: the story search.
    Image take_image();
    const StorySearch& search() const { return *story; }
    std::FILE* take_archive();
    // For image: the member's bytes (its stream read back when it is in one).
    std::vector<std::uint8_t> take_bytes();

private:
    enum class Mode { deciding, image, archive, discard, search };
    void decide();
    void to_search();

    std::string member_name;
    std::int64_t limit;
    bool nested;
    Mode mode = Mode::deciding;
    std::int64_t written = 0;
    std::int64_t bound = 0;
    bool over_limit = false;
    bool failed = false;
    std::vector<std::uint8_t> bytes;  // deciding, image: the member so far
    std::vector<std::uint8_t> head;   // its first bytes, for the final recognition
    std::FILE* stream = nullptr;      // archive: the member so far
    std::unique_ptr<StorySearch> story;
    const ImageKind* kind = nullptr;
};

// What an archive's members give, as they come: its images, and the best
// of the others, in case none is an image.
struct ArchiveMembers {
    struct Taken {
        Image image;
        std::string from;  // the archive to name in "Taking ... from ..."
        std::string key;   // the natural order's key
    };
    std::vector<Taken> images;
    // The member read in one piece when no image is found: the one whose
    // story header scores best; among equals the largest, then the first.
    bool have_other = false;
    std::string other_name, other_from, other_key;
    std::int32_t other_score = 0;
    std::int64_t other_size = 0;
    std::vector<std::uint8_t> other_region;
    // A collection's pass (Extraction::member_pass): the image members are
    // kept here, named, instead of as streams (with their bytes when
    // unpacking), and no temporary file is made for them.
    MemberPass pass = MemberPass::none;
    std::vector<ArchiveMember> met;
    // A member that needs a password fails as encrypted
    // (Extraction::name_encrypted_members), else as damaged data.
    bool name_encrypted = false;

    ArchiveMembers() = default;
    ArchiveMembers(const ArchiveMembers&) = delete;
    ArchiveMembers& operator=(const ArchiveMembers&) = delete;
    ~ArchiveMembers();
};

// Files a finished member: `from` names its archive, prefix is put before
// its name in the natural order (a nested archive's own name and "/").
// Returns Outcome::archive, without filing it, for a zip to unpack.
MemberSink::Outcome file_member(MemberSink& member, const std::string& from, const std::string& prefix,
                 ArchiveMembers& members);

// Whether the member of this key (its name, behind its nested zip's name and
// "/") is to be read: every member when only is null, else those listed
// (the collection's sets name the members they take), and a zip whose
// members are listed.
bool member_wanted(const std::vector<std::string>* only, const std::string& key);

// The images of the archive into out, in natural name order (or in the
// order of x.only_members), one line each
// ("Taking "Disk 1.d64" from game.zip."); none: the best other member; no
// member at all: fatal "The HOLDER holds no disk image" (holder: the
// archive's kind, "zip archive").
void take_members(Extraction& x, ArchiveMembers& members, const char* holder, PendingImages& out);

// A stream of these bytes, read from its start: in memory where the system
// can, else a temporary stream; fatal when neither can be had.
std::FILE* stream_of_bytes(const std::vector<std::uint8_t>& bytes);

// A temporary stream; fatal "Cannot open temporary file" when none.
std::FILE* temporary_stream();

// Members that come with a game's disk images and are never one: its
// documents and pictures, and the resource forks a Macintosh adds.
bool passed_over(const std::string& name);

// The last part of a path.
const char* base_name(const std::string& path);

// "Cannot take "MEMBER" from ARCHIVE: WHY": why is member_damaged,
// member_too_large or member_method_unsupported.
[[noreturn]] void member_failed(Failure why, const std::string& member, const std::string& archive);
// "Cannot unpack PATH: WHY", for a stream: stream_damaged or stream_too_large.
[[noreturn]] void stream_failed(Failure why, const std::string& path);

// A member or stream may inflate to no more than this: no disk image is
// 4 GiB, and beyond it a bomb has cost enough time.
constexpr std::int64_t unwrapped_size_limit = (std::int64_t{1} << 32) - 1;
