#include "platform/create.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

bool path_entry_exists(const char* path)
{
    struct _stat64 st;
    return _stat64(path, &st) == 0;
}

std::FILE* create_new_file(const char* path)
{
    int fd = _open(path, _O_CREAT | _O_EXCL | _O_BINARY | _O_WRONLY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) {
        int saved = errno;
        _close(fd);
        errno = saved;
    }
    return f;
}

#else

bool path_entry_exists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

std::FILE* create_new_file(const char* path)
{
    // O_EXCL also refuses a symbolic link at path, dangling or not.
    int fd = open(path, O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

#endif
