#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#endif

bool platform_seek(std::FILE* stream, std::int64_t offset, int whence)
{
#ifdef _WIN32
    return _fseeki64(stream, offset, whence) == 0;
#else
    if (static_cast<std::int64_t>(static_cast<off_t>(offset)) != offset) return false;
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::int64_t platform_tell(std::FILE* stream)
{
#ifdef _WIN32
    return _ftelli64(stream);
#else
    return static_cast<std::int64_t>(ftello(stream));
#endif
}

#ifdef _WIN32
// Windows' own tmpfile() creates its file in the root of the current drive,
// which needs administrator rights; platform/tmpfile_win.cpp provides a
// delete-on-close file in the user's temporary folder instead.
#else
std::FILE* platform_tmpfile()
{
    return std::tmpfile();
}
#endif

#ifdef _WIN32
using stat_record = struct _stat64;
static int stat_path(const char* path, stat_record* st) { return _stat64(path, st); }
static int stat_stream(std::FILE* f, stat_record* st) { return _fstat64(_fileno(f), st); }
#else
using stat_record = struct stat;
static int stat_path(const char* path, stat_record* st) { return stat(path, st); }
static int stat_stream(std::FILE* f, stat_record* st) { return fstat(fileno(f), st); }
#endif

bool stream_is_directory(std::FILE* stream)
{
    stat_record st;
    if (stat_stream(stream, &st) != 0) return false;
    return (st.st_mode & S_IFMT) == S_IFDIR;
}

bool stream_is_file(std::FILE* stream, const char* path)
{
    stat_record a, b;
    if (stat_stream(stream, &a) != 0 || stat_path(path, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool paths_name_same_file(const char* a, const char* b)
{
    stat_record sa, sb;
    if (stat_path(a, &sa) != 0 || stat_path(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
