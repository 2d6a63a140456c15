#include "platform/rename.h"

#ifdef _WIN32

#include <windows.h>

namespace {

// Volume serial number and file index identify a file on Windows; _stat's
// inode is always 0 there and cannot be used.
bool file_identity(const char* name, BY_HANDLE_FILE_INFORMATION* info)
{
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return ok != 0;
}

} // namespace

bool names_same_file(const char* old_name, const char* new_name)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!file_identity(old_name, &a) || !file_identity(new_name, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool rename_no_replace(const char* old_name, const char* new_name)
{
    return MoveFileExA(old_name, new_name, 0) != 0;
}

#else

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

// renameat2 through the system call itself, so that a C library without the
// wrapper still gets it.  -1 with errno ENOSYS where the kernel lacks it.
int rename_noreplace_call(int old_dir, const char* old_name, int new_dir, const char* new_name)
{
#ifdef SYS_renameat2
    return static_cast<int>(
        syscall(SYS_renameat2, old_dir, old_name, new_dir, new_name, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Errors that say "this kernel or file system cannot do that", after which
// the next, plainer way is tried.  Every other error is a refusal.
bool renameat2_unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// FAT answers link() with EPERM; EMLINK (too many links) and EXDEV leave the
// plain rename as the only way.
bool link_unsupported(int error)
{
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EMLINK || error == EXDEV;
}

} // namespace

// lstat, not stat: a symbolic link under the new name is a file of its own,
// even when it points at the old one, and must not be replaced.
bool names_same_file(const char* old_name, const char* new_name)
{
    struct stat a, b;
    if (lstat(old_name, &a) != 0 || lstat(new_name, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool rename_no_replace(const char* old_name, const char* new_name)
{
    return rename_no_replace_at(AT_FDCWD, old_name, AT_FDCWD, new_name);
}

bool rename_no_replace_at(int old_dir, const char* old_name, int new_dir, const char* new_name)
{
    if (rename_noreplace_call(old_dir, old_name, new_dir, new_name) == 0) return true;
    if (!renameat2_unsupported(errno)) return false;

    // Without renameat2: a hard link under the new name fails if the name is
    // taken; then the old name goes.
    if (linkat(old_dir, old_name, new_dir, new_name, 0) == 0) {
        if (unlinkat(old_dir, old_name, 0) == 0) return true;
        unlinkat(new_dir, new_name, 0);
        return false;
    }
    if (!link_unsupported(errno)) return false;

    // Without hard links either (FAT, some network shares).
    struct stat st;
    if (fstatat(new_dir, new_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (errno != ENOENT) return false;
    return renameat(old_dir, old_name, new_dir, new_name) == 0;
}

#endif
