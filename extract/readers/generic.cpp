// The generic reader: a file that holds the story in one piece, anywhere
// in it.

#include "extract/extraction/protocol.h"
#include "extract/readers/readers.h"

void extract_generic(Extraction& x, int count)
{
    if (count >= 2) fatal(Failure::too_many_for_generic);

    std::int64_t start = -1;
    if (check_story_header(x, 0, 0)) {
        start = 0;
    } else {
        // Offset 0 was just refused, and offering it again changes nothing,
        // so the scan may begin at 1.
        std::int64_t last = x.image_info[0].size - 65;
        if (last >= 1) start = scan_story_headers(x, 0, 1, last);
    }
    if (start < 0) start = 0;  // begin_story reports that nothing was found

    begin_story(x, x.image_info[0].size - start);
    seek_image(x, 0, start);
    while (x.story_remaining > 0) copy_story_block(x, 0);
    report_checksum(x);
}
