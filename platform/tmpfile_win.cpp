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

    // The file is made with its deletion on close asked for at once (not
    // made empty by GetTempFileNameA first and opened again): a process
    // ended in between would leave the empty file behind.  GetTempFileNameA
    // with a number of its own only forms the name.
    HANDLE handle = INVALID_HANDLE_VALUE;
    char path[MAX_PATH];
    const unsigned start = static_cast<unsigned>(GetTickCount()) ^ static_cast<unsigned>(GetCurrentProcessId() << 8) ^
                           static_cast<unsigned>(GetCurrentThreadId());
    for (unsigned attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned number = ((start + attempt * 7919u) & 0xFFFFu) | 1u;  // never 0: that would make the file
        if (GetTempFileNameA(folder, "plf", number, path) == 0) return nullptr;
        handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return nullptr;
    }
    if (handle == INVALID_HANDLE_VALUE) return nullptr;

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
