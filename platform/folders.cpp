#include "platform/folders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

namespace {

EntryKind kind_of(unsigned mode)
{
    if ((mode & S_IFMT) == S_IFREG) return EntryKind::file;
    if ((mode & S_IFMT) == S_IFDIR) return EntryKind::folder;
    return EntryKind::other;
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

bool folder_id(const char*, FolderId&)
{
    return false;  // st_ino is always 0 there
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

bool folder_id(const char* path, FolderId& id)
{
    struct stat st;
    if (stat(path, &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

#endif

bool list_folder(const char* path, std::vector<std::string>& names)
{
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    while (dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names.emplace_back(d->d_name);
    }
    closedir(dir);
    return true;
}
