// Mapped files and their guard: see mapped.h.
#include "platform/mapped.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

namespace {

MappedFile map_handle(HANDLE file)
{
    MappedFile m;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= static_cast<std::size_t>(-1)) {
        // The section keeps the file from being shrunk while it exists.
        HANDLE section = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (section != nullptr) {
            void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
            if (view != nullptr) {
                m.data = static_cast<const std::uint8_t*>(view);
                m.size = static_cast<std::size_t>(size.QuadPart);
                m.handle = section;
            } else {
                CloseHandle(section);
            }
        }
    }
    return m;
}

} // namespace

MappedFile map_file(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    const MappedFile m = map_handle(file);
    CloseHandle(file);
    return m;
}

MappedFile map_stream(std::FILE* stream)
{
    if (std::fflush(stream) != 0) return {};
    return map_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

void unmap_file(MappedFile& file)
{
    if (file.data != nullptr) UnmapViewOfFile(file.data);
    if (file.handle != nullptr) CloseHandle(static_cast<HANDLE>(file.handle));
    file = {};
}

void release_mapped(const MappedFile& file, std::size_t offset, std::size_t length)
{
    if (file.data == nullptr || offset >= file.size) return;
    const std::size_t end = offset + length < file.size ? offset + length : file.size;
    // Unlocking pages that are not locked takes them out of the working set.
    VirtualUnlock(const_cast<std::uint8_t*>(file.data) + offset, end - offset);
}

bool mapped_file_shrank(const MappedFile&) { return false; }

void advise_sequential(const MappedFile&) {}

#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

// The mappings the handler guards: one slot each, taken while mapped.  A
// collection maps at most one drive a thread at a time.
constexpr int guard_slots = 256;
struct Guard {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
    std::atomic<bool> taken{false};
};
Guard guards[guard_slots];
struct sigaction previous_bus;
std::uintptr_t page = 4096;  // read before the handler is installed

// On SIGBUS inside a guarded mapping: anonymous zero pages over the rest of
// it (a read past the file's end can fault only there), and the mark.
// mmap is a single system call, safe in a handler of a fault the thread
// itself caused.  A fault elsewhere is passed to the handler before ours.
void on_bus(int signal, siginfo_t* info, void* context)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guard& g : guards) {
        const std::uintptr_t begin = g.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = g.end.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= end) continue;
        const std::uintptr_t from = at / page * page;
        void* p = mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == MAP_FAILED) break;
        g.faulted.store(true, std::memory_order_release);
        return;
    }
    if ((previous_bus.sa_flags & SA_SIGINFO) != 0 && previous_bus.sa_sigaction != nullptr) {
        previous_bus.sa_sigaction(signal, info, context);
        return;
    }
    if (previous_bus.sa_handler != SIG_DFL && previous_bus.sa_handler != SIG_IGN &&
        previous_bus.sa_handler != nullptr) {
        previous_bus.sa_handler(signal);
        return;
    }
    // The default action: the fault comes again on return, and ends the run.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGBUS, &plain, nullptr);
}

bool install_guard()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        installed = sigaction(SIGBUS, &action, &previous_bus) == 0;
    });
    return installed;
}

int take_guard(const void* data, std::size_t size)
{
    for (int i = 0; i < guard_slots; ++i) {
        bool expected = false;
        if (!guards[i].taken.compare_exchange_strong(expected, true)) continue;
        guards[i].faulted.store(false, std::memory_order_relaxed);
        guards[i].end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
        guards[i].begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return i;
    }
    return -1;
}

} // namespace

namespace {

// A file's mapping starts on a boundary of this many bytes: where the
// system keeps the file's cached pages in large pieces, a piece of this
// size at such a boundary is entered as one, not as 512 pages, at a
// fraction of the cost of entering and leaving them one by one.
constexpr std::size_t mapping_alignment = std::size_t{2} << 20;

// Maps size bytes of fd read-only, on the boundary when it is worth it
// and the address room can be had; MAP_FAILED when it cannot be mapped.
void* map_aligned(int fd, std::size_t size)
{
    if (size >= mapping_alignment) {
        // Room for the mapping and a boundary inside it, reserved, then the
        // file mapped over its aligned part and the rest given back.
        const std::size_t room = size + mapping_alignment;
        void* reserved = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved != MAP_FAILED) {
            const auto begin = reinterpret_cast<std::uintptr_t>(reserved);
            const std::uintptr_t aligned = (begin + mapping_alignment - 1) / mapping_alignment * mapping_alignment;
            void* p = mmap(reinterpret_cast<void*>(aligned), size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
            if (p == MAP_FAILED) {
                munmap(reserved, room);
                return MAP_FAILED;
            }
            const std::uintptr_t end = (aligned + size + page - 1) / page * page;
            if (aligned > begin) munmap(reserved, aligned - begin);
            if (begin + room > end) munmap(reinterpret_cast<void*>(end), begin + room - end);
            return p;
        }
    }
    return mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
}

MappedFile map_descriptor(int fd)
{
    MappedFile m;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* p = map_aligned(fd, size);
        if (p != MAP_FAILED) {
            m.guard = take_guard(p, size);
            if (m.guard < 0) {
                munmap(p, size);
            } else {
                m.data = static_cast<const std::uint8_t*>(p);
                m.size = size;
            }
        }
    }
    return m;
}

} // namespace

MappedFile map_file(const char* path)
{
    if (!install_guard()) return {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const MappedFile m = map_descriptor(fd);
    close(fd);
    return m;
}

MappedFile map_stream(std::FILE* stream)
{
    if (!install_guard() || std::fflush(stream) != 0) return {};
    return map_descriptor(fileno(stream));
}

void unmap_file(MappedFile& file)
{
    if (file.data != nullptr) {
        Guard& g = guards[file.guard];
        g.begin.store(0, std::memory_order_release);
        g.end.store(0, std::memory_order_release);
        munmap(const_cast<std::uint8_t*>(file.data), file.size);
        g.taken.store(false, std::memory_order_release);
    }
    file = {};
}

void release_mapped(const MappedFile& file, std::size_t offset, std::size_t length)
{
    if (file.data == nullptr || offset >= file.size) return;
    const auto page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t from = offset / page_size * page_size;
    const std::size_t end = offset + length < file.size ? offset + length : file.size;
    madvise(const_cast<std::uint8_t*>(file.data) + from, end - from, MADV_DONTNEED);
}

void advise_sequential(const MappedFile& file)
{
    if (file.data != nullptr) madvise(const_cast<std::uint8_t*>(file.data), file.size, MADV_SEQUENTIAL);
}

bool mapped_file_shrank(const MappedFile& file)
{
    return file.data != nullptr && guards[file.guard].faulted.load(std::memory_order_acquire);
}
#endif
