// The thin layer over what differs between systems for files: 64-bit seek
// and tell on stdio streams, anonymous temporary files, and identity tests.
#pragma once

#include <cstdint>
#include <cstdio>

// Seek with a 64-bit offset; whence as for fseek.  True on success.
bool platform_seek(std::FILE* stream, std::int64_t offset, int whence);
// Position of the stream, or -1 on failure.
std::int64_t platform_tell(std::FILE* stream);

// An anonymous temporary file opened for reading and writing bytes, deleted
// by the system when it is closed (or the process ends).  Null on failure.
std::FILE* platform_tmpfile();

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
