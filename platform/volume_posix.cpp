// POSIX floppy volumes: the letter A names /dev/fd0 and B names /dev/fd1;
// every other letter names no device.
#ifndef _WIN32

#include "platform/volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <new>

struct Volume {
    int fd;
};

const char* volume_device_path(char drive)
{
    switch (drive) {
    case 'A': return "/dev/fd0";
    case 'B': return "/dev/fd1";
    default: return nullptr;
    }
}

static Volume* posix_open(char drive)
{
    const char* path = volume_device_path(drive);
    if (path == nullptr) return nullptr;
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return nullptr;
    Volume* v = new (std::nothrow) Volume{fd};
    if (v == nullptr) ::close(fd);
    return v;
}

// An advisory lock keeps other cooperating readers off the drive, much as
// locking the volume does on Windows.  Its result does not matter.
static void posix_lock(Volume* v) { (void)::flock(v->fd, LOCK_EX | LOCK_NB); }
static void posix_unlock(Volume* v) { (void)::flock(v->fd, LOCK_UN); }

static bool posix_read_block(Volume* v, void* block)
{
    auto* p = static_cast<unsigned char*>(block);
    std::size_t got = 0;
    while (got < volume_block_size) {
        ssize_t n = ::read(v->fd, p + got, volume_block_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

static void posix_close(Volume* v)
{
    ::close(v->fd);
    delete v;
}

const VolumeOps system_volume_ops = {posix_open, posix_lock, posix_read_block, posix_unlock,
                                     posix_close};
VolumeOps volume_ops = system_volume_ops;

#endif
