#include "platform/folders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

EntryKind kind_of(unsigned mode)
{
    if ((mode & S_IFMT) == S_IFREG) return EntryKind::file;
    if ((mode & S_IFMT) == S_IFDIR) return EntryKind::folder;
    return EntryKind::other;
}

bool dot_or_dot_dot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The path of an entry of the folder at path.
std::string child_path(const std::string& folder, const char* name)
{
    std::string child = folder;
    if (child.empty() || child.back() != '/') child += '/';
    child += name;
    return child;
}

void visit_entry(WalkVisitor visit, void* context, const std::string& path, WalkKind kind,
                 int folder_fd, const char* name)
{
    const WalkEntry entry{path, kind, folder_fd, name};
    visit(context, entry);
}

} // namespace

#ifdef _WIN32

// No symbolic links that a walk would meet by accident: every entry is what
// it says.
EntryKind entry_kind(const char* path)
{
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return EntryKind::missing;
    return kind_of(st.st_mode);
}

std::FILE* open_walk_entry(const WalkEntry& entry, InputOpen& result)
{
    return open_input(entry.path.c_str(), result);
}

bool read_walk_entry_head(const WalkEntry& entry, std::uint8_t* head, std::size_t length,
                          std::int64_t& size, std::size_t& got)
{
    InputOpen opened;
    return read_stream_head(open_walk_entry(entry, opened), head, length, size, got);
}

namespace {

// By path, folder by folder: the system gives no folder identity that could
// be trusted (st_ino is always 0), and no links are met by accident.
void walk_by_path(const std::string& path, WalkVisitor visit, const WalkFolderHooks* hooks, void* context,
                  bool recurse)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        visit_entry(visit, context, path, WalkKind::unreadable_folder, -1, path.c_str());
        return;
    }
    while (dirent* d = readdir(dir))
        if (!dot_or_dot_dot(d->d_name)) names.emplace_back(d->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<EntryKind> kinds;
    std::vector<WalkListed> listed;
    for (const std::string& n : names) {
        kinds.push_back(entry_kind(child_path(path, n.c_str()).c_str()));
        if (kinds.back() == EntryKind::file || kinds.back() == EntryKind::missing)
            listed.push_back(WalkListed{n.c_str(), kinds.back() == EntryKind::file ? WalkKind::file : WalkKind::missing});
    }
    if (hooks != nullptr) hooks->listed(context, WalkListing{path, -1, listed});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        const std::string child = child_path(path, n.c_str());
        switch (kinds[i]) {
        case EntryKind::folder:
            if (recurse) walk_by_path(child, visit, hooks, context, recurse);
            break;
        case EntryKind::file:
            visit_entry(visit, context, child, WalkKind::file, -1, n.c_str());
            break;
        case EntryKind::missing:
            visit_entry(visit, context, child, WalkKind::missing, -1, n.c_str());
            break;
        case EntryKind::link_to_folder:
        case EntryKind::other: break;
        }
    }
    if (hooks != nullptr) hooks->left(context, path);
}

} // namespace

void walk_folder_tree(const std::string& path, WalkVisitor visit, void* context)
{
    walk_by_path(path, visit, nullptr, context, true);
}

int keep_walk_folder(const WalkEntry&) { return -1; }
void release_walk_folder(int) {}

void walk_folder(const std::string& path, WalkVisitor visit, void* context)
{
    walk_by_path(path, visit, nullptr, context, false);
}

void walk_folders(const std::string& path, bool recurse, WalkVisitor visit, const WalkFolderHooks& hooks,
                  void* context)
{
    walk_by_path(path, visit, &hooks, context, recurse);
}

#else

EntryKind entry_kind(const char* path)
{
    struct stat link;
    if (lstat(path, &link) != 0) return EntryKind::missing;
    if (!S_ISLNK(link.st_mode)) return kind_of(link.st_mode);
    struct stat target;
    if (stat(path, &target) != 0) return EntryKind::missing;
    EntryKind k = kind_of(target.st_mode);
    return k == EntryKind::folder ? EntryKind::link_to_folder : k;
}

int keep_walk_folder(const WalkEntry& entry)
{
    return entry.folder_fd < 0 ? -1 : fcntl(entry.folder_fd, F_DUPFD_CLOEXEC, 0);
}

void release_walk_folder(int kept)
{
    if (kept >= 0) close(kept);
}

std::FILE* open_walk_entry(const WalkEntry& entry, InputOpen& result)
{
    return open_input_fd(openat(entry.folder_fd, entry.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                         result);
}

bool read_walk_entry_head(const WalkEntry& entry, std::uint8_t* head, std::size_t length,
                          std::int64_t& size, std::size_t& got)
{
    got = 0;
    const int fd = openat(entry.folder_fd, entry.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Anything but a regular file (a disk, or a FIFO swapped in) goes the
        // careful way, with its size from a seek.
        InputOpen opened;
        return read_stream_head(open_walk_entry(entry, opened), head, length, size, got);
    }
    // A regular file's reads never wait, whatever O_NONBLOCK says.
    size = static_cast<std::int64_t>(st.st_size);
    while (got < length) {
        const ssize_t n = pread(fd, head + got, length - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return true;
}

namespace {

// A folder's identity: device and inode.
struct FolderId {
    dev_t device;
    ino_t inode;
};

struct Walk {
    WalkVisitor visit;
    void* context;
    std::vector<FolderId> above;  // the folders on the way down
    bool recurse;                 // false: the first folder's own entries only
    const WalkFolderHooks* hooks = nullptr;
};

// What the entry name of the open folder is, without following a link
// there: a link is taken for what it points to, but one to a folder is told
// apart.
EntryKind entry_kind_at(int folder_fd, const char* name)
{
    struct stat link;
    if (fstatat(folder_fd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::missing;
    if (!S_ISLNK(link.st_mode)) return kind_of(link.st_mode);
    struct stat target;
    if (fstatat(folder_fd, name, &target, 0) != 0) return EntryKind::missing;
    EntryKind k = kind_of(target.st_mode);
    return k == EntryKind::folder ? EntryKind::link_to_folder : k;
}

// The kind of an entry from the type its folder's listing gave.
EntryKind listed_kind(unsigned char type, int folder_fd, const char* name)
{
    switch (type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::folder;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK: return EntryKind::other;
    default: return entry_kind_at(folder_fd, name);
    }
}

// Walks the folder open as fd (taken over: closed when done) at path; at and
// name say where it was opened from, for the visitor when it cannot be read.
void walk_open_folder(Walk& walk, int fd, const std::string& path, int at, const char* name)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        visit_entry(walk.visit, walk.context, path, WalkKind::unreadable_folder, at, name);
        return;
    }
    for (const FolderId& a : walk.above)
        if (a.device == st.st_dev && a.inode == st.st_ino) {
            close(fd);
            return;
        }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        visit_entry(walk.visit, walk.context, path, WalkKind::unreadable_folder, at, name);
        return;
    }
    // The listing's own type of each entry where the file system gives one
    // (a link, or no type, is looked at): a walk of thousands of files then
    // asks for no status of each.
    // The names in one block, each after its type byte and ended by NUL, and
    // where each starts: a folder of many thousand entries is held in a few
    // bytes more than its names.
    std::string block;
    std::vector<std::size_t> starts;
    while (dirent* d = readdir(dir))
        if (!dot_or_dot_dot(d->d_name)) {
            block += static_cast<char>(d->d_type);
            starts.push_back(block.size());
            block += d->d_name;
            block += '\0';
        }
    std::sort(starts.begin(), starts.end(),
              [&](std::size_t a, std::size_t b) { return std::strcmp(block.c_str() + a, block.c_str() + b) < 0; });
    const int folder_fd = dirfd(dir);
    // Each entry's kind, in the byte its listed type was in.
    std::vector<WalkListed> listed;
    for (const std::size_t a : starts) {
        const char* n = block.c_str() + a;
        const EntryKind kind = listed_kind(static_cast<unsigned char>(block[a - 1]), folder_fd, n);
        block[a - 1] = static_cast<char>(kind);
        if (walk.hooks != nullptr && (kind == EntryKind::file || kind == EntryKind::missing))
            listed.push_back(WalkListed{n, kind == EntryKind::file ? WalkKind::file : WalkKind::missing});
    }
    if (walk.hooks != nullptr) {
        walk.hooks->listed(walk.context, WalkListing{path, folder_fd, listed});
        std::vector<WalkListed>().swap(listed);
    }
    walk.above.push_back({st.st_dev, st.st_ino});
    for (const std::size_t a : starts) {
        const char* n = block.c_str() + a;
        const std::string child = child_path(path, n);
        switch (static_cast<EntryKind>(block[a - 1])) {
        case EntryKind::folder: {
            if (!walk.recurse) break;
            // O_NOFOLLOW: a link swapped in since the test is not followed.
            const int child_fd =
                openat(folder_fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child_fd < 0)
                visit_entry(walk.visit, walk.context, child, WalkKind::unreadable_folder, folder_fd, n);
            else
                walk_open_folder(walk, child_fd, child, folder_fd, n);
            break;
        }
        case EntryKind::file:
            visit_entry(walk.visit, walk.context, child, WalkKind::file, folder_fd, n);
            break;
        case EntryKind::missing:
            visit_entry(walk.visit, walk.context, child, WalkKind::missing, folder_fd, n);
            break;
        case EntryKind::link_to_folder:
        case EntryKind::other: break;
        }
    }
    walk.above.pop_back();
    if (walk.hooks != nullptr) walk.hooks->left(walk.context, path);
    closedir(dir);
}

} // namespace

namespace {

void walk_from(const std::string& path, WalkVisitor visit, void* context, bool recurse,
               const WalkFolderHooks* hooks = nullptr)
{
    Walk walk{visit, context, {}, recurse, hooks};
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        visit_entry(visit, context, path, WalkKind::unreadable_folder, AT_FDCWD, path.c_str());
        return;
    }
    walk_open_folder(walk, fd, path, AT_FDCWD, path.c_str());
}

} // namespace

void walk_folder_tree(const std::string& path, WalkVisitor visit, void* context)
{
    walk_from(path, visit, context, true);
}

void walk_folder(const std::string& path, WalkVisitor visit, void* context)
{
    walk_from(path, visit, context, false);
}

void walk_folders(const std::string& path, bool recurse, WalkVisitor visit, const WalkFolderHooks& hooks,
                  void* context)
{
    walk_from(path, visit, context, recurse, &hooks);
}

#endif
