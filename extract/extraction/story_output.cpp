// Story length, copy and checksum.  Once a reader has offered its candidate
// headers, the rest of an extraction is the same for every disk: report the
// release found, decide the story's length, copy the bytes in the order the
// reader positions them, and tell whether the checksum is right.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "extract/extraction/protocol.h"
#include "platform/files.h"

void begin_story(Extraction& x, std::int64_t available)
{
    if (x.best_score < header_accept_score) fatal(Failure::no_story_header);

    const std::uint8_t* h = x.best_header.bytes;
    const unsigned version = h[hdr_version];
    const std::uint16_t release = header_word(h, hdr_release);

    say(x, "Story file release %d ", release);
    char serial[story_serial_length];
    for (int i = 0; i < story_serial_length; ++i) {
        std::uint8_t c = h[hdr_serial + i];
        serial[i] = is_printable(c) ? static_cast<char>(c) : ' ';
    }
    say(x, "serial %c%c%c%c%c%c.\n", serial[0], serial[1], serial[2], serial[3], serial[4],
        serial[5]);

    const std::int32_t cap = story_version_cap(version);
    expected_story(h, x.story_remaining, x.story_checksum);
    const std::int32_t story_limit =
        (available <= 0 || available >= cap) ? cap : static_cast<std::int32_t>(available);

    if (x.story_remaining > story_limit) fatal(Failure::bad_format);

    if (x.story_remaining != 0) {
        say(x, "Story file size is %ld bytes.\n", static_cast<long>(x.story_remaining));
        x.length_known = true;
    } else {
        x.story_remaining = story_limit;
        say(x, "Story file size is unclear -- assuming %ld.\n",
            static_cast<long>(x.story_remaining));
        x.length_known = false;
    }
    x.story_begun = true;
    x.story_length = x.story_remaining;
    say(x, "Writing story file...\n");
}

void account_story_bytes(Extraction& x, const std::uint8_t* bytes, std::int32_t count)
{
    std::uint16_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
    x.story_checksum = static_cast<std::uint16_t>(x.story_checksum - sum);
    x.story_remaining -= count;
}

namespace {

// Warns of every damaged stretch that the n bytes from the image's current
// position touch, and forgets it, so that each is told once.
void warn_of_damage(Extraction& x, int image, std::int32_t n)
{
    const std::int64_t at = image_position(x, image);
    if (at < 0) return;
    warn_of_damage_at(x, image, at, n);
}

} // namespace

void warn_of_damage_at(Extraction& x, int image, std::int64_t at, std::int32_t n)
{
    std::vector<ImageDamage>& spans = x.image_damage[image];
    for (std::size_t k = 0; k < spans.size();) {
        if (spans[k].offset < at + n && at < spans[k].offset + spans[k].length) {
            // After the lines already printed, where a reader of the
            // transcript looks for it.
            flush_transcript(x);
            report_warning(x, spans[k].warning.c_str());
            ++x.damage_warnings;
            spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
}

void copy_story_block(Extraction& x, int image) { copy_story_bytes(x, image, 256); }

void copy_story_bytes(Extraction& x, int image, std::int32_t limit)
{
    if (limit > 256) limit = 256;
    const std::int32_t n = x.story_remaining >= limit ? limit : x.story_remaining;
    if (n <= 0) return;
    if (!x.image_damage[image].empty()) warn_of_damage(x, image, n);

    std::uint8_t block[256];
    note_story_span(x, image, image_position(x, image), n);
    read_image_here(x, image, block, n);
    write_story_bytes(x, block, n);
}

namespace {

// One stretch of a slot's image holding the story's bytes from story_offset
// on.  A story is mostly copied block after block: one span for a run.
void note_span_at(Extraction& x, int image, std::int64_t offset, std::int64_t n, std::int64_t story_offset)
{
    if (image < 0 || image >= max_images || offset < 0 || n <= 0) return;
    std::vector<StorySpan>& spans = x.story_spans[image];
    if (!spans.empty() && spans.back().offset + spans.back().length == offset &&
        spans.back().story_offset + spans.back().length == story_offset)
        spans.back().length += n;
    else
        spans.push_back(StorySpan{offset, n, story_offset});
}

}  // namespace

void note_story_span(Extraction& x, int image, std::int64_t offset, std::int64_t n)
{
    if (offset < 0 || n <= 0) return;
    const std::int64_t story_offset = x.story_length - x.story_remaining;
    if (image == scratch_image) {
        // Noted where the scratch stream's bytes came from, piece by piece.
        for (const ScratchPiece& p : x.scratch_pieces) {
            const std::int64_t from = std::max(offset, p.offset);
            const std::int64_t to = std::min(offset + n, p.offset + p.length);
            if (from < to)
                note_span_at(x, p.image, p.image_offset + (from - p.offset), to - from, story_offset + (from - offset));
        }
        return;
    }
    note_span_at(x, image, offset, n, story_offset);
}

void trace_scratch(Extraction& x, std::int64_t scratch_offset, std::int64_t n, int image, std::int64_t image_offset)
{
    if (image < 0 || image >= max_images || scratch_offset < 0 || image_offset < 0 || n <= 0) return;
    std::vector<ScratchPiece>& pieces = x.scratch_pieces;
    // The stream's first stretch: a new scratch stream, traced anew.
    if (scratch_offset == 0) pieces.clear();
    // One piece for a run of stretches that follow each other on both sides.
    if (!pieces.empty() && pieces.back().image == image &&
        pieces.back().offset + pieces.back().length == scratch_offset &&
        pieces.back().image_offset + pieces.back().length == image_offset)
        pieces.back().length += n;
    else
        pieces.push_back(ScratchPiece{scratch_offset, n, image, image_offset});
}

void write_story_bytes(Extraction& x, const std::uint8_t* bytes, std::int32_t count)
{
    if (count <= 0) return;
    if (x.output_file != nullptr) {
        prepare_output_for_story(x);
        errno = 0;
        if (std::fwrite(bytes, static_cast<std::size_t>(count), 1, x.output_file) != 1)
            fatal_writing(x);
    } else {
        x.story.insert(x.story.end(), bytes, bytes + count);
    }
    account_story_bytes(x, bytes, count);
}

void report_checksum(Extraction& x)
{
    std::uint16_t sum = 0;
    for (std::uint8_t b : x.best_header.bytes) sum = static_cast<std::uint16_t>(sum + b);
    x.story_checksum = static_cast<std::uint16_t>(x.story_checksum + sum);

    if (!x.length_known) {
        x.checksum_verdict = Verdict::unknown_checksum;
        say(x, "Checksum unknown.\n");
    } else if (x.story_checksum == 0) {
        x.checksum_verdict = Verdict::good;
        say(x, "Checksum good.\n");
    } else {
        x.checksum_verdict = Verdict::bad_checksum;
        say(x, "Checksum bad.\n");
        if (x.damage_warnings == 0) x.damage_warnings = count_blank_story_sectors(x);
    }
}

int count_blank_story_sectors(Extraction& x)
{
    int blank = 0;
    const std::int64_t static_memory = header_word(x.best_header.bytes, hdr_static_memory);
    std::vector<std::uint8_t> piece;
    for (int image = 0; image < max_images; ++image) {
        const std::int64_t sector = x.sector_bytes[image];
        if (sector <= 0 || x.story_spans[image].empty()) continue;
        const std::int64_t was = image_position(x, image);
        piece.resize(static_cast<std::size_t>(sector));
        for (const StorySpan& span : x.story_spans[image]) {
            for (std::int64_t at = 0; at < span.length; at += sector) {
                const std::int64_t n = std::min(sector, span.length - at);
                if (2 * n < sector || span.story_offset + at + n <= static_memory) continue;
                read_image(x, image, span.offset + at, piece.data(), static_cast<std::int32_t>(n));
                // Every byte one value: each equal to the next.
                if (std::memcmp(piece.data(), piece.data() + 1, static_cast<std::size_t>(n - 1)) == 0) ++blank;
            }
        }
        if (was >= 0) seek_image(x, image, was);
    }
    return blank;
}
