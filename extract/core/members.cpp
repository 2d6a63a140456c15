// Members and streams judged while they inflate: see members.h.

#include "extract/core/members.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

PendingImages::~PendingImages()
{
    for (Image& image : images)
        if (image.stream != nullptr) std::fclose(image.stream);
}

ArchiveMembers::~ArchiveMembers()
{
    for (Taken& t : images)
        if (t.image.stream != nullptr) std::fclose(t.image.stream);
}

std::FILE* temporary_stream()
{
    std::FILE* f = platform_temporary_stream();
    if (f == nullptr) fatal(Failure::cannot_open_temporary);
    return f;
}

std::FILE* stream_of_bytes(const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = platform_memory_stream(bytes.data(), bytes.size());
    if (f != nullptr) return f;
    f = temporary_stream();
    if ((!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, f) != 1) || std::fflush(f) != 0 ||
        !platform_seek(f, 0, SEEK_SET)) {
        std::fclose(f);
        fatal(Failure::cannot_write_temporary);
    }
    return f;
}

const char* base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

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

void member_failed(Failure why, const std::string& member, const std::string& archive)
{
    fatal(Failed{why, {member, archive}, {}});
}

void stream_failed(Failure why, const std::string& path) { fatal(Failed{why, {path}, {}}); }

namespace {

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

// The row a signature alone names: a wrapper or a container (no size is
// given, so no bare row, which wants an exact one, can match).
const ImageKind* signature_row(const char* name, const std::vector<std::uint8_t>& head)
{
    const ImageKind* k = recognise_image(name, -1, head.data(), head.size());
    return k != nullptr && k->magic != nullptr ? k : nullptr;
}

} // namespace

MemberSink::MemberSink(std::string name, std::int64_t limit_, bool nested_)
    : member_name(std::move(name)), limit(limit_), nested(nested_)
{
}

MemberSink::~MemberSink()
{
    if (stream != nullptr) std::fclose(stream);
}

void MemberSink::to_search()
{
    story = std::make_unique<StorySearch>();
    story->feed(bytes.data(), bytes.size());
    bytes = std::vector<std::uint8_t>();
    if (stream != nullptr) {
        // A nested archive that is none after all: searched from its stream.
        std::uint8_t chunk[65536];
        std::size_t got = 0;
        if (!platform_seek(stream, 0, SEEK_SET)) failed = true;
        while (!failed && (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) story->feed(chunk, got);
        if (std::ferror(stream)) failed = true;
        std::fclose(stream);
        stream = nullptr;
    }
    mode = Mode::search;
}

void MemberSink::decide()
{
    head = bytes;
    const char* name = base_name(member_name);
    const ImageKind* sig = signature_row(name, head);
    if (sig != nullptr && sig->wrapper == Wrapper::zip && nested) {
        mode = Mode::archive;
        bound = nested_archive_limit;
        stream = temporary_stream();
        if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, stream) != 1) failed = true;
        bytes = std::vector<std::uint8_t>();
        return;
    }
    bound = largest_image_size(name, head.data(), head.size());
    if (bound > 0 && static_cast<std::int64_t>(bytes.size()) <= bound) {
        mode = Mode::image;
        return;
    }
    if (bound > 0 && sig != nullptr && kind_converts(*sig)) {
        // A container past its size limit: the converter refuses it by its
        // size alone, so its bytes are not kept.
        mode = Mode::discard;
        bytes = std::vector<std::uint8_t>();
        return;
    }
    to_search();
}

bool MemberSink::write(const std::uint8_t* p, std::size_t n)
{
    if (static_cast<std::int64_t>(n) > limit - written) {
        over_limit = true;
        return false;
    }
    written += static_cast<std::int64_t>(n);
    while (n > 0 && !failed) {
        if (mode == Mode::deciding) {
            const std::size_t take = std::min(n, kind_head_length - bytes.size());
            bytes.insert(bytes.end(), p, p + take);
            p += take;
            n -= take;
            if (bytes.size() == kind_head_length) decide();
        } else if (mode == Mode::image) {
            if (static_cast<std::int64_t>(bytes.size() + n) > bound) {
                const ImageKind* sig = signature_row(base_name(member_name), head);
                if (sig != nullptr && kind_converts(*sig)) {
                    mode = Mode::discard;
                    bytes = std::vector<std::uint8_t>();
                } else {
                    to_search();
                }
                continue;
            }
            bytes.insert(bytes.end(), p, p + n);
            n = 0;
        } else if (mode == Mode::archive) {
            if (written > bound) {
                to_search();
                continue;
            }
            if (std::fwrite(p, 1, n, stream) != n) failed = true;
            n = 0;
        } else if (mode == Mode::search) {
            story->feed(p, n);
            n = 0;
        } else {
            n = 0;  // discard
        }
    }
    return !failed;
}

MemberSink::Outcome MemberSink::finish()
{
    if (mode == Mode::deciding) decide();
    const char* name = base_name(member_name);
    if (mode == Mode::image || mode == Mode::discard || mode == Mode::archive) {
        kind = recognise_image(name, written, head.data(), head.size());
        if (mode == Mode::archive && kind != nullptr && kind->wrapper == Wrapper::zip) {
            if (std::fflush(stream) != 0) fatal(Failure::cannot_write_temporary);
            return Outcome::archive;
        }
        if (kind != nullptr && kind->wrapper == Wrapper::none) return Outcome::image;
        to_search();
        if (failed) fatal(Failure::cannot_write_temporary);
    }
    story->finish();
    return Outcome::other;
}

Image MemberSink::take_image()
{
    Image image;
    image.name = member_name;
    image.size = written;
    image.kind = kind;
    if (mode == Mode::archive) {
        if (std::fflush(stream) != 0) fatal(Failure::cannot_write_temporary);
        image.stream = stream;
        stream = nullptr;
    } else if (mode == Mode::discard) {
        // A container past its limit keeps only its size: the converter
        // refuses it by that.
        image.stream = stream_of_bytes({});
    } else {
        image.stream = temporary_stream();
        if ((!bytes.empty() &&
             std::fwrite(bytes.data(), bytes.size(), 1, image.stream) != 1) ||
            std::fflush(image.stream) != 0) {
            std::fclose(image.stream);
            fatal(Failure::cannot_write_temporary);
        }
        bytes = std::vector<std::uint8_t>();
    }
    return image;
}

std::FILE* MemberSink::take_archive()
{
    std::FILE* f = stream;
    stream = nullptr;
    return f;
}

std::vector<std::uint8_t> MemberSink::take_bytes()
{
    std::vector<std::uint8_t> out;
    if (mode == Mode::archive && stream != nullptr) {
        std::uint8_t chunk[65536];
        std::size_t got = 0;
        if (!platform_seek(stream, 0, SEEK_SET)) fatal(Failure::cannot_write_temporary);
        while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) out.insert(out.end(), chunk, chunk + got);
        if (std::ferror(stream)) fatal(Failure::cannot_write_temporary);
        return out;
    }
    // A container past its limit kept nothing: it is refused by its size
    // when read alone, and holds no story as it is given here.
    out.swap(bytes);
    return out;
}

MemberSink::Outcome file_member(MemberSink& member, const std::string& from, const std::string& prefix,
                                ArchiveMembers& members)
{
    const MemberSink::Outcome outcome = member.finish();
    if (outcome == MemberSink::Outcome::archive) return outcome;
    if (outcome == MemberSink::Outcome::image && members.pass != MemberPass::none) {
        ArchiveMember m{prefix + member.name(), member.name(), member.size(), {}};
        if (members.pass == MemberPass::unpack) m.bytes = member.take_bytes();
        members.met.push_back(std::move(m));
        return outcome;
    }
    if (outcome == MemberSink::Outcome::image) {
        members.images.push_back({Image{}, from, prefix + member.name()});
        members.images.back().image = member.take_image();
        return outcome;
    }
    // An archive is unpacked by its reader; what is left is searched.
    const StorySearch& s = member.search();
    const bool better = !members.have_other || s.score() > members.other_score ||
                        (s.score() == members.other_score && s.size() > members.other_size);
    if (!better) return outcome;
    members.have_other = true;
    members.other_name = member.name();
    members.other_from = from;
    members.other_key = prefix + member.name();
    members.other_score = s.score();
    members.other_size = s.size();
    members.other_region = s.region();
    return outcome;
}

bool member_wanted(const std::vector<std::string>* only, const std::string& key)
{
    if (only == nullptr) return true;
    for (const std::string& k : *only)
        if (k == key || (k.size() > key.size() && k.compare(0, key.size(), key) == 0 && k[key.size()] == '/'))
            return true;
    return false;
}

void take_members(Extraction& x, ArchiveMembers& members, const char* holder, PendingImages& out)
{
    if (members.pass != MemberPass::none) {
        // The collection's pass: the members by key, in the order asked or
        // the natural one; none is no failure (the archive is then read
        // whole, as the classic form reads it).
        auto rank = [&](const ArchiveMember& m) {
            const std::vector<std::string>* only = x.only_members;
            return only == nullptr ? 0 : std::find(only->begin(), only->end(), m.key) - only->begin();
        };
        std::stable_sort(members.met.begin(), members.met.end(),
                         [&](const ArchiveMember& a, const ArchiveMember& b) {
                             if (x.only_members != nullptr) return rank(a) < rank(b);
                             return natural_less(a.key, b.key);
                         });
        for (ArchiveMember& m : members.met) x.members_met.push_back(std::move(m));
        members.met.clear();
        return;
    }
    if (members.images.empty() && !members.have_other)
        fatal(Failed{Failure::archive_without_image, {holder}, {}});
    if (members.images.empty()) {
        Image other;
        other.name = members.other_name;
        other.size = static_cast<std::int64_t>(members.other_region.size());
        members.images.push_back({other, members.other_from, members.other_key});
        members.images.back().image.stream = stream_of_bytes(members.other_region);
    }
    if (const std::vector<std::string>* only = x.only_members) {
        auto rank = [&](const ArchiveMembers::Taken& t) {
            return std::find(only->begin(), only->end(), t.key) - only->begin();
        };
        std::stable_sort(members.images.begin(), members.images.end(),
                         [&](const ArchiveMembers::Taken& a, const ArchiveMembers::Taken& b) {
                             return rank(a) < rank(b);
                         });
    } else {
        std::stable_sort(members.images.begin(), members.images.end(),
                         [](const ArchiveMembers::Taken& a, const ArchiveMembers::Taken& b) {
                             return natural_less(a.key, b.key);
                         });
    }
    for (ArchiveMembers::Taken& t : members.images) {
        say(x, "Taking \"%s\" from %s.\n", t.image.name.c_str(), t.from.c_str());
        out.images.push_back(t.image);
        t.image.stream = nullptr;
    }
}
