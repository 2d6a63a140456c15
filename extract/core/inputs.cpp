// Unwrapping and converting the inputs: see inputs.h.

#include "extract/core/inputs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.h"
#include "rename/zip/zip.h"

namespace {

// A wrapped member or stream may grow to this many times its compressed
// size, plus a little: deflate cannot do better than 1032 to 1, so anything
// beyond is not deflate data but a bomb.  Nor is any disk image 4 GiB.
constexpr std::int64_t deflate_ratio_limit = 1032;
constexpr std::int64_t deflate_slack = 65536;
constexpr std::int64_t unwrapped_size_limit = std::int64_t{1} << 32;

std::int64_t inflated_limit(std::int64_t compressed)
{
    return std::min(compressed * deflate_ratio_limit + deflate_slack, unwrapped_size_limit - 1);
}

// One image on its way to a slot.
struct Image {
    std::FILE* stream = nullptr;
    std::string name;                 // what it is recognised by
    std::int64_t size = 0;
    const ImageKind* kind = nullptr;  // null: read in one piece
};

// The streams of the images not yet in a slot: closed if the run ends
// before they get there (the exit handler of a test may unwind through here).
struct PendingImages {
    std::vector<Image> images;
    PendingImages() = default;
    PendingImages(const PendingImages&) = delete;
    PendingImages& operator=(const PendingImages&) = delete;
    ~PendingImages()
    {
        for (Image& image : images)
            if (image.stream != nullptr) std::fclose(image.stream);
    }
};

// A temporary stream for an unwrapped or converted image; fatal when none
// can be had.
std::FILE* temporary_stream()
{
    std::FILE* f = platform_temporary_stream();
    if (f == nullptr) fatal("Cannot open temporary file");
    return f;
}

const ImageKind* recognise_stream(std::FILE* f, const char* name, std::int64_t size)
{
    std::uint8_t head[kind_head_length];
    std::size_t got = 0;
    if (platform_seek(f, 0, SEEK_SET)) got = std::fread(head, 1, sizeof head, f);
    return recognise_image(name, size, head, got);
}

const char* base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// ------------------------------------------------------------------- zip --

// Names in the order a person counts them: runs of digits compare by value,
// so "Disk 2" comes before "Disk 10".
bool natural_less(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] == '0') ++ei;
            while (ej < b.size() && b[ej] == '0') ++ej;
            std::size_t ni = ei, nj = ej;
            while (ni < a.size() && a[ni] >= '0' && a[ni] <= '9') ++ni;
            while (nj < b.size() && b[nj] >= '0' && b[nj] <= '9') ++nj;
            if (ni - ei != nj - ej) return ni - ei < nj - ej;
            const int c = a.compare(ei, ni - ei, b, ej, nj - ej);
            if (c != 0) return c < 0;
            i = ni;
            j = nj;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

// Members that come with a game's disk images and are never one: its
// documents and pictures, and the resource forks a Macintosh adds.
bool passed_over(const std::string& name)
{
    if (name.empty() || name.back() == '/') return true;
    if (name.rfind("__MACOSX/", 0) == 0) return true;
    char code[4];
    extension_code(base_name(name), code);
    static const char* const documents[] = {"TXT", "NFO", "DIZ", "PDF", "DOC", "HTM",
                                            "JPG", "PNG", "GIF", "URL", "MD"};
    for (const char* d : documents)
        if (std::strcmp(code, d) == 0) return true;
    return false;
}

struct Sink {
    std::FILE* stream;
    std::int64_t written;
    std::int64_t limit;
    bool too_large;
};

bool write_to_sink(void* context, const std::uint8_t* bytes, std::size_t count)
{
    Sink* sink = static_cast<Sink*>(context);
    if (static_cast<std::int64_t>(count) > sink->limit - sink->written) {
        sink->too_large = true;
        return false;
    }
    sink->written += static_cast<std::int64_t>(count);
    return std::fwrite(bytes, 1, count, sink->stream) == count;
}

[[noreturn]] void member_failed(const std::string& member, const char* archive, const char* why)
{
    std::string message = "Cannot take \"" + member + "\" from " + archive + ": " + why;
    fatal(message.c_str());
}

// Closes the archive when the run ends while it is open.
struct OpenArchive {
    ZipArchive* archive;
    ~OpenArchive() { zip_close(archive); }
};

// Every member of the archive that is a disk image, in natural name order;
// when none is, the largest other member, to be read in one piece.
void unwrap_zip(Extraction& x, const char* archive_name, PendingImages& out)
{
    OpenArchive open{zip_open(archive_name, nullptr)};
    if (open.archive == nullptr) fatal("Cannot read zip archive");
    const std::int64_t archive_length = open.archive->file_length;

    PendingImages found;
    Image other;  // the largest member that is no image
    const std::vector<std::string>* only = x.only_members;
    auto wanted = [&](const std::string& name) {
        return only == nullptr || std::find(only->begin(), only->end(), name) != only->end();
    };
    while (const ZipEntry* entry = zip_next_entry(open.archive)) {
        if (passed_over(entry->name) || !wanted(entry->name)) continue;
        const std::int64_t limit = inflated_limit(
            std::min<std::int64_t>(entry->compressed_size, archive_length));
        if (entry->uncompressed_size > limit)
            member_failed(entry->name, archive_name, "it is too large");

        Image image;
        image.name = entry->name;
        image.stream = temporary_stream();
        found.images.push_back(image);  // closed from here on if the run ends
        Sink sink{image.stream, 0, limit, false};
        const int status = stream_member(open.archive, entry, write_to_sink, &sink);
        if (status == zip_unsupported)
            member_failed(entry->name, archive_name, "its compression method is not supported");
        if (status == zip_sink_refused && sink.too_large)
            member_failed(entry->name, archive_name, "it is too large");
        if (status == zip_sink_refused || std::fflush(image.stream) != 0)
            fatal("Cannot write temporary file");
        if (status != zip_ok) member_failed(entry->name, archive_name, "its data is damaged");

        Image& kept = found.images.back();
        kept.size = sink.written;
        kept.kind = recognise_stream(kept.stream, base_name(kept.name), kept.size);
        if (kept.kind != nullptr && kept.kind->wrapper != Wrapper::none) kept.kind = nullptr;
        if (kept.kind == nullptr) {
            // Kept aside only while it is the largest; the first of equals stays.
            Image aside = kept;
            found.images.pop_back();
            if (other.stream == nullptr || aside.size > other.size) {
                if (other.stream != nullptr) std::fclose(other.stream);
                other = aside;
            } else {
                std::fclose(aside.stream);
            }
        }
    }
    if (found.images.empty() && other.stream == nullptr) fatal("The zip archive holds no disk image");
    if (found.images.empty()) {
        found.images.push_back(other);
    } else if (other.stream != nullptr) {
        std::fclose(other.stream);
    }
    if (only == nullptr) {
        std::stable_sort(found.images.begin(), found.images.end(),
                         [](const Image& a, const Image& b) { return natural_less(a.name, b.name); });
    } else {
        auto rank = [&](const Image& image) {
            return std::find(only->begin(), only->end(), image.name) - only->begin();
        };
        std::stable_sort(found.images.begin(), found.images.end(),
                         [&](const Image& a, const Image& b) { return rank(a) < rank(b); });
    }
    for (Image& image : found.images) {
        say(x, "Taking \"%s\" from %s.\n", image.name.c_str(), archive_name);
        out.images.push_back(image);
        image.stream = nullptr;
    }
}

// ------------------------------------------------------------------ gzip --

} // namespace

std::string unwrapped_name(const char* path)
{
    std::string name = base_name(path);
    auto ends_with = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        if (name.size() < n) return false;
        for (std::size_t k = 0; k < n; ++k) {
            char c = name[name.size() - n + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != tail[k]) return false;
        }
        return true;
    };
    if (ends_with(".gz")) name.resize(name.size() - 3);
    else if (ends_with(".adz")) name.replace(name.size() - 3, 3, "adf");
    return name;
}

namespace {

// One gzip member, inflated with its CRC-32 and length checked by zlib.
void unwrap_gzip(Extraction& x, std::FILE* in, const char* path, std::int64_t compressed,
                 PendingImages& out)
{
    Image image;
    image.name = unwrapped_name(path);
    image.stream = temporary_stream();
    out.images.push_back(image);
    std::FILE* temp = image.stream;
    const std::int64_t limit = inflated_limit(compressed);

    z_stream z{};
    // 16 + 15: a gzip wrapper around a 32 KB window.
    if (inflateInit2(&z, 16 + 15) != Z_OK) fatal("Not enough memory");
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};

    constexpr std::size_t chunk = 65536;
    std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[chunk]);
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[chunk]);
    if (!platform_seek(in, 0, SEEK_SET)) fatal("Cannot read input file");
    std::int64_t written = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(input.get(), 1, chunk, in));
            z.next_in = input.get();
            if (z.avail_in == 0) {
                if (std::ferror(in)) fatal("Cannot read input file");
                break;  // cut short
            }
        }
        z.next_out = output.get();
        z.avail_out = chunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const std::size_t n = chunk - z.avail_out;
        if (static_cast<std::int64_t>(n) > limit - written) {
            std::string message = std::string("Cannot unpack ") + path + ": it is too large";
            fatal(message.c_str());
        }
        if (n > 0 && std::fwrite(output.get(), 1, n, temp) != n) fatal("Cannot write temporary file");
        written += static_cast<std::int64_t>(n);
    }
    if (status != Z_STREAM_END) {
        std::string message = std::string("Cannot unpack ") + path + ": its data is damaged";
        fatal(message.c_str());
    }
    if (std::fflush(temp) != 0) fatal("Cannot write temporary file");
    Image& kept = out.images.back();
    kept.size = written;
    kept.kind = recognise_stream(temp, kept.name.c_str(), written);
    if (kept.kind != nullptr && kept.kind->wrapper != Wrapper::none) kept.kind = nullptr;
    say(x, "Taking \"%s\" from %s.\n", kept.name.c_str(), path);
}

// ------------------------------------------------------------ containers --

// Reads slot i whole, converts it and puts the bare image in its place.
// Returns the row whose reader takes the image made.
const ImageKind* convert_slot(Extraction& x, int i, const ImageKind& kind)
{
    const std::int64_t size = x.image_info[i].size;
    if (size > static_cast<std::int64_t>(kind.size_limit)) fatal("Disk image has bad format");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    read_image(x, i, 0, bytes.data(), static_cast<std::int32_t>(size));

    ConvertOutput out;
    if (const char* error = kind.convert(bytes.data(), bytes.size(), out)) fatal(error);
    bytes = std::vector<std::uint8_t>();

    std::FILE* temp = platform_temporary_stream();
    if (temp == nullptr) fatal("Cannot open temporary file");
    std::fclose(x.image_files[i]);
    x.image_files[i] = temp;
    if ((!out.image.empty() && std::fwrite(out.image.data(), out.image.size(), 1, temp) != 1) ||
        std::fflush(temp) != 0)
        fatal("Cannot write temporary file");
    x.image_info[i].size = static_cast<std::int64_t>(out.image.size());
    x.image_damage[i] = std::move(out.damage);
    if (x.converted_from == nullptr) x.converted_from = kind.name;

    say(x, "Converting the %s to %s.\n", kind.name, out.made);
    if (!out.warnings.empty()) {
        flush_transcript(x);
        for (const std::string& w : out.warnings) report_warning(x, w.c_str());
    }
    const ImageKind* read_as = out.read_as != nullptr ? image_kind_named(out.read_as) : nullptr;
    return read_as != nullptr ? read_as : &kind;
}

} // namespace

std::int64_t measure_slot(Extraction& x, int i)
{
    std::FILE* f = x.image_files[i];
    std::int64_t size = -1;
    if (platform_seek(f, 0, SEEK_END)) size = platform_tell(f);
    if (size < 0 && x.image_info[i].name.find('.') != std::string::npos)
        fatal_about("Cannot read input file", x.image_info[i].name, "its size cannot be measured");
    return size;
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
        if (kinds[i] != nullptr && (kinds[i]->wrapper != Wrapper::none || kinds[i]->convert != nullptr))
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
        } else {
            unwrap_gzip(x, x.image_files[i], x.image_info[i].name.c_str(), x.image_info[i].size, pending);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (x.image_files[i] != nullptr) std::fclose(x.image_files[i]);
        x.image_files[i] = nullptr;
    }
    if (pending.images.size() > static_cast<std::size_t>(max_images)) fatal("Too many arguments");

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
        if (kinds[i] != nullptr && kinds[i]->convert != nullptr) kinds[i] = convert_slot(x, i, *kinds[i]);
    return n;
}
