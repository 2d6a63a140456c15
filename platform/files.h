// The thin layer over what differs between systems for files: 64-bit seek
// and tell on stdio streams, opening inputs, anonymous temporary files,
// writes past a size limit, and identity tests.
#pragma once

#include <cstdint>
#include <cstdio>

// Seek with a 64-bit offset; whence as for fseek.  True on success.
bool platform_seek(std::FILE* stream, std::int64_t offset, int whence);
// Position of the stream, or -1 on failure.
std::int64_t platform_tell(std::FILE* stream);

// The size of an open stream (from a seek to its end) and its first bytes,
// up to length of them into head; the stream is closed.  False when it is
// null or has no size; got is 0 then.
bool read_stream_head(std::FILE* stream, std::uint8_t* head, std::size_t length, std::int64_t& size,
                      std::size_t& got);

// An anonymous temporary file opened for reading and writing bytes, deleted
// by the system when it is closed (or the process ends).  It lives in
// $TMPDIR when that is set (created there under a unique name, which is
// removed at once), else in the system's default place; on Windows in the
// user's temporary folder.  Null on failure.
std::FILE* platform_temporary_stream();
// A stream for reading (and seeking in) a copy of these bytes, held in
// memory and freed when it is closed; null where the system has no such
// streams (Windows: the caller takes a temporary stream then).
std::FILE* platform_memory_stream(const void* bytes, std::size_t size);

// The first `size` bytes of a regular file's stream, mapped read-only, so
// that only the pages a reader touches are read in and none is copied; a
// file of less than 2 MiB is read into memory whole instead (see map).
// Empty (data null) where that cannot be done (not a regular file, shorter
// than size, Windows): the caller reads the bytes then.
class MappedBytes {
public:
    MappedBytes() = default;
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    bool map(std::FILE* stream, std::size_t size);
    const std::uint8_t* data() const { return data_; }
    // The whole pages within the stretch are not needed for now: they leave
    // the process's resident set (they stay in the system's cache, and a
    // read of them later reads them in again).  Nothing on Windows.
    void release(std::size_t offset, std::size_t length) const;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool copied_ = false;  // data_ is a copy in memory (new[]), not a mapping
};

// A buffer of many megabytes about to be filled: the system is asked to
// back its whole 2 MiB stretches with large pages where it can, so that
// filling it takes a fault a large page instead of one every 4 KiB.
// Nothing where the system has no such pages (Windows).
void platform_large_pages(void* buffer, std::size_t size);

// What opening an input gave.
enum class InputOpen {
    opened,      // a regular file, folder or block device, open for reading bytes
    failed,      // missing, or not to be opened (permissions, too long a path)
    not_a_file,  // a FIFO, socket or character device: reading one could wait
                 // for a writer for ever, or never end
};

// Opens path for reading bytes without waiting: the entry is opened
// non-blocking, so that a FIFO without a writer cannot hold the open, and its
// type is then taken from the open descriptor, so that nothing can be
// swapped in between.  A FIFO, socket or character device is closed again
// and refused.  Null unless the result is InputOpen::opened.  On Windows
// the file is opened as any other.
std::FILE* open_input(const char* path, InputOpen& result);
#ifndef _WIN32
// The same for a descriptor just opened read-only and non-blocking (by open
// or openat, -1 when that failed), which it takes over whatever the result.
std::FILE* open_input_fd(int fd, InputOpen& result);
#endif

// Makes writes past the process's file-size limit (ulimit -f) fail with an
// error that the write's caller reports, where by default the system would
// kill the process without a word.  Nothing to do on Windows.
void platform_ignore_file_size_signal();

// The size of the file at path (following links), or -1.
std::int64_t platform_file_size(const char* path);

// True when the open stream is a directory.
bool stream_is_directory(std::FILE* stream);
// True when path exists and names the same file (device and inode) as the
// open stream.
bool stream_is_file(std::FILE* stream, const char* path);
// True when both paths exist and name the same file.
bool paths_name_same_file(const char* a, const char* b);

// True when path names the drive's device path: the same file when both
// exist, or else the same path once each is resolved as far as it exists
// (symbolic links and "." and ".." of the existing part resolved by the
// system) and the rest is compared lexically, "." dropped and ".." taking
// off the component before it.  So "/dev/fd0", "/dev/./fd0" and
// "/dev/../dev/fd0" all name /dev/fd0 even when no such device exists.  On
// Windows the paths are compared without regard to letter case, '/' and '\'
// alike.
bool path_names_device(const char* device, const char* path);
