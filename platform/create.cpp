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

std::FILE* open_regular_for_append(const char* path)
{
    // Windows has no symbolic links that an unprivileged user plants by
    // accident in a shared folder; the type test still keeps devices out.
    int fd = _open(path, _O_CREAT | _O_APPEND | _O_WRONLY | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "a");
    if (f == nullptr) _close(fd);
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

std::FILE* open_regular_for_append(const char* path)
{
    // O_NOFOLLOW refuses a symbolic link in the last component; O_NONBLOCK
    // keeps a FIFO from blocking the open until the type test refuses it.
    int fd = open(path, O_CREAT | O_APPEND | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "a");
    if (f == nullptr) close(fd);
    return f;
}

#endif
