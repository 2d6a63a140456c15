// Small helpers the listers share: a file's runs grown one piece at a time
// (neighbouring pieces joined into one run), and the byte orders of the
// directories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/filesystems/filesystem.h"
#include "story/bytes.h"

inline void append_run(DiskFile& file, std::int64_t offset, std::int64_t length)
{
    if (length <= 0) return;
    if (!file.runs.empty()) {
        FileRun& last = file.runs.back();
        const bool joins = offset == zero_run ? last.offset == zero_run
                                              : last.offset != zero_run && last.offset + last.length == offset;
        if (joins && last.length + length <= INT32_MAX) {
            last.length = static_cast<std::int32_t>(last.length + length);
            return;
        }
    }
    file.runs.push_back(FileRun{offset, static_cast<std::int32_t>(length)});
}

// The bytes of the runs so far.
inline std::int64_t run_bytes(const DiskFile& file)
{
    std::int64_t total = 0;
    for (const FileRun& r : file.runs) total += r.length;
    return total;
}

