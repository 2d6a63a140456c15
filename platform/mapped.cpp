#include "platform/mapped.h"

#if defined(_WIN32)
MappedFile map_file(const char*) { return {}; }
void unmap_file(MappedFile& file) { file = {}; }
void release_mapped(const MappedFile&, std::size_t, std::size_t) {}
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MappedFile map_file(const char* path)
{
    MappedFile m;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return m;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            m.data = static_cast<const std::uint8_t*>(p);
            m.size = static_cast<std::size_t>(st.st_size);
        }
    }
    close(fd);
    return m;
}

void unmap_file(MappedFile& file)
{
    if (file.data != nullptr) munmap(const_cast<std::uint8_t*>(file.data), file.size);
    file = {};
}

void release_mapped(const MappedFile& file, std::size_t offset, std::size_t length)
{
    if (file.data == nullptr || offset >= file.size) return;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t from = offset / page * page;
    const std::size_t end = offset + length < file.size ? offset + length : file.size;
    madvise(const_cast<std::uint8_t*>(file.data) + from, end - from, MADV_DONTNEED);
}
#endif
