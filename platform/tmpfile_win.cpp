// Anonymous temporary files on Windows.  The runtime's tmpfile() creates its
// file in the root of the current drive, where a user without administrator
// rights may not write; this one lives in the user's temporary folder and is
// deleted by the system when its last handle is closed, or the process ends.
#ifdef _WIN32

#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>

std::FILE* platform_temporary_stream()
{
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(static_cast<DWORD>(sizeof folder), folder);
    if (length == 0 || length > MAX_PATH) return nullptr;

    // GetTempFileNameA makes the name unique by creating an empty file.
    char path[MAX_PATH];
    if (GetTempFileNameA(folder, "plf", 0, path) == 0) return nullptr;

    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        return nullptr;
    }

    // From here on closing the handle, in whatever way, deletes the file.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) _close(fd);
    return stream;
}

#endif
