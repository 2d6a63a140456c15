// The story and disk the unwrapping tests wrap: a version 3 story of 20000
// bytes on a C64 disk.
#pragma once

#include "support/d64_writer.h"
#include "support/files.h"
#include "support/story_builder.h"

// A version 3 story on a C64 disk, laid out for the interpreter release that
// "ETURN]" on track 2 names (17 sectors a track from track 5).
inline Bytes c64_disk(const Bytes& story)
{
    D64Disk d64 = new_d64(7);
    d64_put_signature(d64, 3, {0x45, 0x54, 0x55, 0x52, 0x4E, 0x5D});
    d64_lay_story(d64, one_disk_story_places({5, true, false, 17}), story);
    return d64_finish(d64);
}

inline Bytes demo_story()
{
    StoryOptions o;
    o.length = 20000;
    return make_story(o);
}
