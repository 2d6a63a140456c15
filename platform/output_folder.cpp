#include "platform/output_folder.h"

#include <cerrno>
#include <climits>

#include "platform/create.h"
#include "platform/rename.h"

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

namespace {

std::string in_folder(const OutputFolder& folder, const char* name)
{
    const std::string& p = folder.path;
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) return p + name;
    return p + "/" + name;
}

} // namespace

bool open_output_folder(const std::string& path, OutputFolder& folder)
{
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFDIR) return false;
    folder.path = path;
    folder.fd = -1;
    return true;
}

void close_output_folder(OutputFolder&) {}

int create_new_in(const OutputFolder& folder, const char* name)
{
    return _open(in_folder(folder, name).c_str(), _O_CREAT | _O_EXCL | _O_BINARY | _O_WRONLY,
                 _S_IREAD | _S_IWRITE);
}

bool write_all_and_close(int fd, const std::uint8_t* bytes, std::size_t size)
{
    bool ok = true;
    while (ok && size > 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int n = _write(fd, bytes, chunk);
        if (n <= 0) ok = false;
        else {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    return _close(fd) == 0 && ok;
}

std::FILE* platform_stream_of_new_file(int fd)
{
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

bool rename_no_replace_in(const OutputFolder& folder, const char* old_name, const char* new_name)
{
    return rename_no_replace(in_folder(folder, old_name).c_str(), in_folder(folder, new_name).c_str());
}

void remove_in(const OutputFolder& folder, const char* name)
{
    _unlink(in_folder(folder, name).c_str());
}

bool entry_exists_in(const OutputFolder& folder, const char* name)
{
    return path_entry_exists(in_folder(folder, name).c_str());
}

std::FILE* open_input_in(const OutputFolder& folder, const char* name, InputOpen& result)
{
    return open_input(in_folder(folder, name).c_str(), result);
}

#else

bool open_output_folder(const std::string& path, OutputFolder& folder)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    folder.path = path;
    folder.fd = fd;
    return true;
}

void close_output_folder(OutputFolder& folder)
{
    if (folder.fd >= 0) close(folder.fd);
    folder.fd = -1;
}

int create_new_in(const OutputFolder& folder, const char* name)
{
    // O_EXCL also refuses a symbolic link at the name, dangling or not.
    return openat(folder.fd, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
}

bool write_all_and_close(int fd, const std::uint8_t* bytes, std::size_t size)
{
    bool ok = true;
    while (ok && size > 0) {
        const std::size_t chunk = size > SSIZE_MAX ? static_cast<std::size_t>(SSIZE_MAX) : size;
        const ssize_t n = write(fd, bytes, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    return close(fd) == 0 && ok;
}

std::FILE* platform_stream_of_new_file(int fd)
{
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
}

bool rename_no_replace_in(const OutputFolder& folder, const char* old_name, const char* new_name)
{
    return rename_no_replace_at(folder.fd, old_name, folder.fd, new_name);
}

void remove_in(const OutputFolder& folder, const char* name)
{
    unlinkat(folder.fd, name, 0);
}

bool entry_exists_in(const OutputFolder& folder, const char* name)
{
    struct stat st;
    return fstatat(folder.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::FILE* open_input_in(const OutputFolder& folder, const char* name, InputOpen& result)
{
    return open_input_fd(openat(folder.fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC), result);
}

#endif
