// Windows floppy volumes, read through the raw device path \\.\X:.
#ifdef _WIN32

#include "platform/volume.h"

#include <windows.h>
#include <winioctl.h>

#include <new>

struct Volume {
    HANDLE handle;
};

const char* volume_device_path(char drive)
{
    static char path[] = "\\\\.\\A:";
    if (drive < 'A' || drive > 'Z') return nullptr;
    path[4] = drive;
    return path;
}

static Volume* win_open(char drive)
{
    const char* path = volume_device_path(drive);
    if (path == nullptr) return nullptr;
    // Windows refuses to open a mounted volume for reading unless others may
    // still write to it, so the share mode names both.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    Volume* v = new (std::nothrow) Volume{h};
    if (v == nullptr) CloseHandle(h);
    return v;
}

static void win_lock(Volume* v)
{
    DWORD returned = 0;
    (void)DeviceIoControl(v->handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned,
                          nullptr);
}

static void win_unlock(Volume* v)
{
    DWORD returned = 0;
    (void)DeviceIoControl(v->handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned,
                          nullptr);
}

static bool win_read_block(Volume* v, void* block)
{
    DWORD got = 0;
    return ReadFile(v->handle, block, static_cast<DWORD>(volume_block_size), &got, nullptr) &&
           got == volume_block_size;
}

static void win_close(Volume* v)
{
    CloseHandle(v->handle);
    delete v;
}

const VolumeOps system_volume_ops = {win_open, win_lock, win_read_block, win_unlock, win_close};
VolumeOps volume_ops = system_volume_ops;

#endif
