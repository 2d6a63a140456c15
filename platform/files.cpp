#include "platform/files.h"

#include "platform/rename.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <climits>
#include <new>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

bool read_stream_head(std::FILE* stream, std::uint8_t* head, std::size_t length, std::int64_t& size,
                      std::size_t& got)
{
    got = 0;
    if (stream == nullptr) return false;
    size = -1;
    if (platform_seek(stream, 0, SEEK_END)) size = platform_tell(stream);
    if (size >= 0 && platform_seek(stream, 0, SEEK_SET)) got = std::fread(head, 1, length, stream);
    std::fclose(stream);
    return size >= 0;
}

#ifdef _WIN32
// Windows' own tmpfile() creates its file in the root of the current drive,
// which needs administrator rights; platform/tmpfile_win.cpp provides a
// delete-on-close file in the user's temporary folder instead.
#else
std::FILE* platform_temporary_stream()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0') folder = P_tmpdir;
    int fd = -1;
#ifdef O_TMPFILE
    // A file without a name from the start: nothing is left behind however
    // the process ends, SIGKILL included.  File systems without it refuse
    // (EOPNOTSUPP, EISDIR, EINVAL), and the file is made by name instead.
    fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == ENOENT || errno == EACCES || errno == ENOTDIR)) return nullptr;
#endif
    if (fd < 0) {
        std::string pattern = folder;
        if (pattern.back() != '/') pattern += '/';
        pattern += "pelfry.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // Nameless at once: no signal that can be held comes between the
        // file's making and the removal of its name.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.data());
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (fd < 0) return nullptr;
    }
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
    return stream;
}
#endif

#ifdef _WIN32
std::FILE* platform_memory_stream(const void*, std::size_t) { return nullptr; }
#else
std::FILE* platform_memory_stream(const void* bytes, std::size_t size)
{
    // A buffer of its own, freed with the stream, with room for the null
    // byte a stream opened for writing puts behind what was written.
    std::FILE* stream = fmemopen(nullptr, size + 1, "w+b");
    if (stream == nullptr) return nullptr;
    if ((size > 0 && std::fwrite(bytes, size, 1, stream) != 1) || std::fflush(stream) != 0 ||
        std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}
#endif

#ifdef _WIN32
MappedBytes::~MappedBytes() {}
bool MappedBytes::map(std::FILE*, std::size_t) { return false; }
void MappedBytes::release(std::size_t, std::size_t) const {}
void platform_large_pages(void*, std::size_t) {}
#else
MappedBytes::~MappedBytes()
{
    if (data_ == nullptr) return;
    if (copied_)
        delete[] data_;
    else
        munmap(const_cast<std::uint8_t*>(data_), size_);
}

bool MappedBytes::map(std::FILE* stream, std::size_t size)
{
    if (data_ != nullptr || stream == nullptr || size == 0) return false;
    const int fd = fileno(stream);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) < size)
        return false;
    // A file the system caches in large pages (2 MiB) is mapped a large
    // page at a time wherever the mapping's addresses line up with the
    // file's offsets on such a boundary: one byte read puts 2 MiB into the
    // resident set, and release cannot take it out a page at a time.  The
    // file is mapped one page past a large boundary, where no large page
    // can line up, so that it is mapped 4 KiB at a time.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t large = std::size_t{2} << 20;
    // A file smaller than a large page is read whole into memory instead:
    // its copy costs less than the mapping, whose every call to map or
    // unmap is paid by each thread of the process (unmapping interrupts
    // them all to forget its addresses), so that a run reading many small
    // images on every processor would spend itself on them.
    if (size < large) {
        auto* copy = new (std::nothrow) std::uint8_t[size];
        if (copy == nullptr) return false;
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = pread(fd, copy + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < size) {
            delete[] copy;
            return false;
        }
        data_ = copy;
        size_ = size;
        copied_ = true;
        return true;
    }
    const std::size_t room_size = size + large + page;
    void* room = mmap(nullptr, room_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) return false;
    const auto room_at = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t at = (room_at + large - 1) / large * large + page;
    void* p = mmap(reinterpret_cast<void*>(at), size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (p == MAP_FAILED) {
        munmap(room, room_size);
        return false;
    }
    // the room on either side of the file given back
    const std::uintptr_t end = at + (size + page - 1) / page * page;
    if (at > room_at) munmap(room, at - room_at);
    if (room_at + room_size > end) munmap(reinterpret_cast<void*>(end), room_at + room_size - end);
    data_ = static_cast<const std::uint8_t*>(p);
    size_ = size;
    return true;
}

void platform_large_pages([[maybe_unused]] void* buffer, [[maybe_unused]] std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = std::uintptr_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t from = (at + large - 1) / large * large, end = (at + size) / large * large;
    if (from < end) madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
#endif
}

void MappedBytes::release(std::size_t offset, std::size_t length) const
{
    if (data_ == nullptr || copied_ || offset >= size_) return;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t end = (length < size_ - offset ? offset + length : size_) / page * page;
    const std::size_t from = (offset + page - 1) / page * page;
    if (from < end) madvise(const_cast<std::uint8_t*>(data_) + from, end - from, MADV_DONTNEED);
}
#endif

#ifdef _WIN32

std::FILE* open_input(const char* path, InputOpen& result)
{
    std::FILE* f = std::fopen(path, "rb");
    result = f != nullptr ? InputOpen::opened : InputOpen::failed;
    return f;
}

void platform_ignore_file_size_signal() {}

#else

std::FILE* open_input(const char* path, InputOpen& result)
{
    return open_input_fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), result);
}

std::FILE* open_input_fd(int fd, InputOpen& result)
{
    result = InputOpen::failed;
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
        close(fd);
        result = InputOpen::not_a_file;
        return nullptr;
    }
    // Reads of a file, folder or disk must wait for their data as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return nullptr;
    }
    result = InputOpen::opened;
    return f;
}

void platform_ignore_file_size_signal()
{
    std::signal(SIGXFSZ, SIG_IGN);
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
#ifdef _WIN32
    // _stat's inode is always 0 on Windows: any two files of a drive would
    // be the same.  The volume and the file index tell them apart.
    return names_same_file(a, b);
#endif
    stat_record sa, sb;
    if (stat_path(a, &sa) != 0 || stat_path(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#ifdef _WIN32

bool path_names_device(const char* device, const char* path)
{
    if (paths_name_same_file(device, path)) return true;
    auto folded = [](const char* p) {
        std::string s;
        for (; *p != '\0'; ++p)
            s += *p == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        return s;
    };
    return folded(device) == folded(path);
}

#else

namespace {

// The path made absolute, resolved by the system as far as it exists, and
// the rest folded lexically.
std::string resolved_path(const char* path)
{
    std::string whole = path;
    if (whole.empty() || whole[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return whole;
        std::string absolute = cwd;
        absolute += '/';
        absolute += whole;
        whole = absolute;
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= whole.size()) {
        std::size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        std::string part = whole.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        at = slash + 1;
    }
    // The longest leading part that exists, resolved by the system.
    std::size_t known = parts.size();
    std::string base = "/";
    for (;; --known) {
        std::string prefix(1, '/');
        for (std::size_t i = 0; i < known; ++i) {
            if (i > 0) prefix += '/';
            prefix += parts[i];
        }
        char real[PATH_MAX];
        if (realpath(prefix.c_str(), real) != nullptr) {
            base = real;
            break;
        }
        if (known == 0) break;
    }
    std::vector<std::string> out;
    at = 1;
    while (at < base.size()) {
        std::size_t slash = base.find('/', at);
        if (slash == std::string::npos) slash = base.size();
        out.push_back(base.substr(at, slash - at));
        at = slash + 1;
    }
    for (std::size_t i = known; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (!out.empty()) out.pop_back();
        } else {
            out.push_back(parts[i]);
        }
    }
    std::string result;
    // Appended piece by piece: g++ 12 warns of a false overlap in "/" + p.
    for (const std::string& p : out) {
        result += '/';
        result += p;
    }
    return result.empty() ? "/" : result;
}

} // namespace

bool path_names_device(const char* device, const char* path)
{
    if (paths_name_same_file(device, path)) return true;
    return resolved_path(device) == resolved_path(path);
}

#endif

std::int64_t platform_file_size(const char* path)
{
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return -1;
#else
    struct stat st;
    if (stat(path, &st) != 0) return -1;
#endif
    return static_cast<std::int64_t>(st.st_size);
}
