// Unwrapping and converting the inputs: see inputs.h.

#include "extract/core/inputs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "extract/core/archives.h"
#include "extract/core/members.h"
#include "extract/core/shrinkit.h"
#include "extract/readers/readers.h"
#include "extract/sources/converters.h"
#include "platform/files.h"
#include "archives/deflate_bound.h"
#include "archives/zip.h"

namespace {

// A wrapped member or stream may grow as far as deflate can expand its
// compressed size (deflate_bound.h), and no disk image is 4 GiB.

std::int64_t inflated_limit(std::int64_t compressed)
{
    constexpr auto ratio = static_cast<std::int64_t>(deflate_expansion);
    constexpr auto slack = static_cast<std::int64_t>(deflate_slack);
    return std::min(compressed * ratio + slack, unwrapped_size_limit);
}

const ImageKind* recognise_stream(std::FILE* f, const char* name, std::int64_t size)
{
    std::uint8_t head[kind_head_length];
    std::size_t got = 0;
    if (platform_seek(f, 0, SEEK_SET)) got = std::fread(head, 1, sizeof head, f);
    return recognise_image(name, size, head, got);
}

// ------------------------------------------------------------------- zip --

bool write_to_sink(void* context, const std::uint8_t* bytes, std::size_t count)
{
    return static_cast<MemberSink*>(context)->write(bytes, count);
}

// Closes the archive when the run ends while it is open.
struct OpenArchive {
    ZipArchive* archive;
    ~OpenArchive() { zip_close(archive); }
};

// Every member of the archive that is a disk image, in natural name order;
// when none is, the member with the best story header, read in one piece.
void unwrap_zip(Extraction& x, const char* archive_name, PendingImages& out)
{
    OpenArchive open{zip_open(archive_name, nullptr)};
    if (open.archive == nullptr) fatal(Failed{Failure::cannot_read_archive, {"zip archive"}, {}});
    const std::int64_t archive_length = open.archive->file_length;

    ArchiveMembers members;
    members.pass = x.member_pass;
    std::int64_t budget = unwrapped_size_limit;
    while (const ZipEntry* entry = zip_next_entry(open.archive)) {
        if (passed_over(entry->name) || !member_wanted(x.only_members, entry->name)) continue;
        // Bit 0 of the flags: the member is encrypted (traditional PKWARE,
        // strong or AES encryption alike), unreadable without a password.
        if (x.name_encrypted_members && (entry->flags & 1u) != 0)
            member_failed(Failure::member_encrypted, entry->name, archive_name);
        const std::int64_t limit = inflated_limit(
            std::min<std::int64_t>(entry->compressed_size, archive_length));
        if (entry->uncompressed_size > limit)
            member_failed(Failure::member_too_large, entry->name, archive_name);

        MemberSink sink(entry->name, limit, archives_readable);
        const int status = stream_member(open.archive, entry, write_to_sink, &sink);
        if (status == zip_unsupported)
            member_failed(Failure::member_method_unsupported, entry->name, archive_name);
        if (status == zip_sink_refused && sink.too_large())
            member_failed(Failure::member_too_large, entry->name, archive_name);
        if (status == zip_sink_refused) fatal(Failure::cannot_write_temporary);
        if (status != zip_ok) member_failed(Failure::member_damaged, entry->name, archive_name);
        if (file_member(sink, archive_name, "", members) == MemberSink::Outcome::archive)
            unwrap_nested_zip(sink.take_archive(), std::string(archive_name) + ":" + entry->name,
                              entry->name + "/", budget, members, x.only_members);
    }
    take_members(x, members, "zip archive", out);
}

// ------------------------------------------------------------------ gzip --

// Whether the gzip stream's content is a tar: "ustar" at 257 of its first
// inflated bytes.  The stream is left anywhere.
bool gzip_holds_tar(std::FILE* in)
{
    if (!platform_seek(in, 0, SEEK_SET)) return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
    std::uint8_t input[4096];
    std::uint8_t output[512];
    z.next_out = output;
    z.avail_out = sizeof output;
    int status = Z_OK;
    while (status == Z_OK && z.avail_out > 0) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(input, 1, sizeof input, in));
            z.next_in = input;
            if (z.avail_in == 0) break;
        }
        status = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t got = sizeof output - z.avail_out;
    inflateEnd(&z);
    return got >= 262 && std::memcmp(output + 257, "ustar", 5) == 0;
}

const ImageKind& tar_kind()
{
    for (int k = 0; k < image_kind_count; ++k)
        if (std::strcmp(image_kinds[k].name, "tar archive") == 0) return image_kinds[k];
    fatal(Failed{Failure::cannot_read_archive, {"tar archive"}, {}});
}

// One gzip member, inflated with its CRC-32 and length checked by zlib; a
// gzipped tar is read as the tar.
void unwrap_gzip(Extraction& x, std::FILE* in, const char* path, std::int64_t compressed,
                 PendingImages& out)
{
    if (archives_readable && gzip_holds_tar(in)) {
        unwrap_archive(x, path, tar_kind(), out);
        return;
    }
    MemberSink sink(unwrapped_name(path), inflated_limit(compressed), false);

    z_stream z{};
    // 16 + 15: a gzip wrapper around a 32 KB window.
    if (inflateInit2(&z, 16 + 15) != Z_OK) fatal(Failure::no_memory_to_unpack);
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};

    constexpr std::size_t chunk = 65536;
    std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[chunk]);
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[chunk]);
    if (!platform_seek(in, 0, SEEK_SET)) fatal(Failure::cannot_read_input);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(input.get(), 1, chunk, in));
            z.next_in = input.get();
            if (z.avail_in == 0) {
                if (std::ferror(in)) fatal(Failure::cannot_read_input);
                break;  // cut short
            }
        }
        z.next_out = output.get();
        z.avail_out = chunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const std::size_t n = chunk - z.avail_out;
        if (!sink.write(output.get(), n)) {
            if (sink.too_large()) stream_failed(Failure::stream_too_large, path);
            fatal(Failure::cannot_write_temporary);
        }
    }
    if (status != Z_STREAM_END) stream_failed(Failure::stream_damaged, path);
    ArchiveMembers members;
    members.pass = x.member_pass;
    file_member(sink, path, "", members);
    take_members(x, members, "gzip stream", out);
}

// ------------------------------------------------------------ containers --

// Reads slot i whole, converts it and puts the bare image in its place.
// Returns the row whose reader takes the image made.
const ImageKind* convert_slot(Extraction& x, int i, const ImageKind& kind)
{
    const std::int64_t size = x.image_info[i].size;
    if (size > static_cast<std::int64_t>(kind.size_limit)) fatal(Failure::bad_format);
    std::vector<std::uint8_t> bytes;
    // A flux dump (tens of megabytes, of which a reading that takes each
    // track's first turn touches a third) is mapped where it is a file,
    // not copied whole into memory.
    MappedBytes mapped;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    if (kind.gather != nullptr) {
        if (const Failure error = kind.gather(x.image_info[i].name.c_str(), kind.size_limit, bytes); error != Failure::none)
            fatal(error);
    } else if (kind.convert_tracks != nullptr && size > 0 && mapped.map(x.image_files[i], static_cast<std::size_t>(size))) {
        data = mapped.data();
        length = static_cast<std::size_t>(size);
    } else {
        bytes.resize(static_cast<std::size_t>(size));
        read_image(x, i, 0, bytes.data(), static_cast<std::int32_t>(size));
    }
    if (data == nullptr) {
        data = bytes.data();
        length = bytes.size();
    }

    ConvertOutput out;
    const Failure error = kind.convert_tracks != nullptr ? kind.convert_tracks(data, length, flux_tracks_to_image, out)
                                                         : kind.convert(data, length, out);
    if (error != Failure::none) fatal(error);
    bytes = std::vector<std::uint8_t>();

    std::FILE* temp = platform_temporary_stream();
    if (temp == nullptr) fatal(Failure::cannot_open_temporary);
    std::fclose(x.image_files[i]);
    x.image_files[i] = temp;
    if ((!out.image.empty() && std::fwrite(out.image.data(), out.image.size(), 1, temp) != 1) ||
        std::fflush(temp) != 0)
        fatal(Failure::cannot_write_temporary);
    x.image_info[i].size = static_cast<std::int64_t>(out.image.size());
    x.image_damage[i] = std::move(out.damage);
    if (x.converted_from == nullptr) x.converted_from = kind.name;

    say(x, "Converting the %s to %s.\n", kind.name, out.made);
    if (!out.warnings.empty()) {
        flush_transcript(x);
        for (const std::string& w : out.warnings) report_warning(x, w.c_str());
    }
    // The row of the bare image made, where the conversion names it.
    const ImageKind* read_as = out.read_as != nullptr ? bare_image_kind(out.read_as) : nullptr;
    // An ImageDisk holds TRS-80 disks too: a volume whose TRSDOS-family
    // directory reads is the TRS-80's sector image (the same order: each
    // track by its sectors' ids, cylinder by cylinder, both sides).
    if (kind.convert == convert_imd && trs80_volume(out.image.data(), out.image.size()))
        read_as = bare_image_kind(&trs80_image);
    if (read_as == nullptr && kind.image == nullptr) fatal(Failure::bad_format);
    return read_as != nullptr ? read_as : &kind;
}

} // namespace

std::int64_t measure_slot(Extraction& x, int i)
{
    std::FILE* f = x.image_files[i];
    std::int64_t size = -1;
    if (platform_seek(f, 0, SEEK_END)) size = platform_tell(f);
    if (size < 0 && x.image_info[i].name.find('.') != std::string::npos)
        fatal_about(Failure::cannot_read_input, x.image_info[i].name, "its size cannot be measured");
    return size;
}

bool open_folder_input(Extraction& x, int i)
{
    for (int k = 0; k < image_kind_count; ++k) {
        if (image_kinds[k].folder_entry == nullptr) continue;
        std::string path = x.image_info[i].name;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += image_kinds[k].folder_entry;
        InputOpen opened;
        std::FILE* f = open_input(path.c_str(), opened);
        if (f == nullptr) continue;
        if (opened == InputOpen::not_a_file || stream_is_directory(f)) {
            std::fclose(f);
            continue;
        }
        std::fclose(x.image_files[i]);
        x.image_files[i] = f;
        x.image_info[i].name = path;
        return true;
    }
    return false;
}

const ImageKind* recognise_slot(Extraction& x, int i, std::int64_t size)
{
    if (size < 0) return nullptr;
    return recognise_stream(x.image_files[i], x.image_info[i].name.c_str(), size);
}

int prepare_images(Extraction& x, int count, const ImageKind* kinds[max_images])
{
    bool plain = true;
    for (int i = 0; i < count; ++i)
        if (kinds[i] != nullptr && (kinds[i]->wrapper != Wrapper::none || kind_converts(*kinds[i])))
            plain = false;
    if (plain) return count;  // every input is read as it is

    // Unwrap, in the order of the command line.
    PendingImages pending;
    for (int i = 0; i < count; ++i) {
        const Wrapper wrapper = kinds[i] != nullptr ? kinds[i]->wrapper : Wrapper::none;
        if (wrapper == Wrapper::none) {
            pending.images.push_back(Image{x.image_files[i], x.image_info[i].name, x.image_info[i].size, kinds[i]});
            x.image_files[i] = nullptr;
        } else if (wrapper == Wrapper::zip) {
            unwrap_zip(x, x.image_info[i].name.c_str(), pending);
        } else if (wrapper == Wrapper::shrinkit) {
            unwrap_shrinkit(x, x.image_files[i], x.image_info[i].name.c_str(), x.image_info[i].size, *kinds[i], pending);
        } else if (wrapper == Wrapper::archive || wrapper == Wrapper::stream) {
            unwrap_archive(x, x.image_info[i].name.c_str(), *kinds[i], pending);
        } else {
            unwrap_gzip(x, x.image_files[i], x.image_info[i].name.c_str(), x.image_info[i].size, pending);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (x.image_files[i] != nullptr) std::fclose(x.image_files[i]);
        x.image_files[i] = nullptr;
    }
    if (pending.images.size() > static_cast<std::size_t>(max_images)) fatal(Failure::too_many_arguments);

    const int n = static_cast<int>(pending.images.size());
    for (int i = 0; i < n; ++i) {
        Image& image = pending.images[static_cast<std::size_t>(i)];
        x.image_files[i] = image.stream;
        image.stream = nullptr;
        x.image_info[i] = ImageInfo{image.name, image.size};
        kinds[i] = image.kind;
    }
    for (int i = n; i < max_images; ++i) {
        x.image_info[i] = ImageInfo{};
        kinds[i] = nullptr;
    }

    for (int i = 0; i < n; ++i)
        if (kinds[i] != nullptr && kind_converts(*kinds[i])) kinds[i] = convert_slot(x, i, *kinds[i]);
    return n;
}
