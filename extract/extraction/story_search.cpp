// The story search while a stream inflates: see story_search.h.

#include "extract/extraction/story_search.h"

#include <algorithm>
#include <cstring>

#include "extract/extraction/protocol.h"

namespace {

// Candidates judged at once: the scan's own window size.
constexpr std::size_t window_candidates = 256 * 1024;
constexpr std::size_t tail = story_header_size - 1;
constexpr std::size_t vector_slack = 128;

} // namespace

StorySearch::StorySearch() : probe(std::make_unique<Extraction>())
{
    probe->transcript = nullptr;
    probe->warnings = nullptr;
}

void StorySearch::keep_from(std::size_t at)
{
    kept_cap = static_cast<std::size_t>(story_version_cap(probe->best_header.bytes[hdr_version]));
    kept.assign(window.begin() + static_cast<std::ptrdiff_t>(at),
                window.begin() + static_cast<std::ptrdiff_t>(std::min(held, at + kept_cap)));
}

void StorySearch::scan_window(std::size_t count)
{
    // Offset 0 was offered by itself first, as the generic reader does.
    const std::size_t from = base == 0 ? 1 : 0;
    if (!settled && count > from) {
        const std::int64_t hit = scan_story_window(*probe, window.data() + from, count - from);
        if (hit >= 0) keep_from(from + static_cast<std::size_t>(hit));
    }
}

void StorySearch::feed(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        // A full window is judged when the stream goes on behind it: the
        // reader never offers the stream's last 64 bytes as a header (its
        // scan stops one offset short of them), so neither does the search.
        if (held == window_candidates + tail) {
            scan_window(window_candidates);
            std::memmove(window.data(), window.data() + window_candidates, tail);
            held = tail;
            base += static_cast<std::int64_t>(window_candidates);
        }
        const std::size_t take = std::min(count, window_candidates + tail - held);
        // The window grows with the stream up to its full size, so that the
        // many small members of an archive cost only their own bytes.
        if (window.size() < held + take + vector_slack)
            window.resize(std::min(window_candidates + tail + vector_slack,
                                   std::max(2 * window.size(), held + take + vector_slack)));
        std::memcpy(window.data() + held, bytes, take);
        // The region grows with the stream until it holds a whole story.
        if (kept.size() < kept_cap && (first_offered || base > 0)) {
            const std::size_t more = std::min(take, kept_cap - kept.size());
            kept.insert(kept.end(), bytes, bytes + more);
        }
        held += take;
        total += static_cast<std::int64_t>(take);
        bytes += take;
        count -= take;

        if (!first_offered && held >= story_header_size) {
            first_offered = true;
            settled = offer_header_bytes(*probe, window.data()) != 0;
            if (settled) keep_from(0);
            else kept.assign(window.begin(), window.begin() + story_header_size);
        }
    }
}

void StorySearch::finish()
{
    if (!first_offered) {
        // Shorter than a header: the reader sees it all.
        kept.assign(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(held));
        return;
    }
    if (held > tail + 1) scan_window(held - tail - 1);
}
