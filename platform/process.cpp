#include "platform/process.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The table the signal handler reads: a slot's path is whole before its
// flag is set, and the flag cleared before the path is written again.
char cleanup_paths[cleanup_slots][cleanup_path_length];
std::atomic<int> cleanup_in_use[cleanup_slots];

extern "C" void remove_temporaries(int signal_number)
{
    for (int i = 0; i < cleanup_slots; ++i)
        if (cleanup_in_use[i].load() != 0) {
#ifdef _WIN32
            _unlink(cleanup_paths[i]);
#else
            unlink(cleanup_paths[i]);
#endif
        }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

unsigned platform_processor_count()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool platform_is_terminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

bool platform_make_folder(const char* path)
{
#ifdef _WIN32
    if (_mkdir(path) == 0) return true;
    struct _stat64 st;
    return _stat64(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
#else
    if (mkdir(path, 0777) == 0) return true;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

void platform_install_cleanup_handlers()
{
    std::signal(SIGINT, remove_temporaries);
    std::signal(SIGTERM, remove_temporaries);
}

bool platform_remember_temporary(int slot, const char* path)
{
    if (slot < 0 || slot >= cleanup_slots) return false;
    const std::size_t n = std::strlen(path);
    if (n >= static_cast<std::size_t>(cleanup_path_length)) return false;
    cleanup_in_use[slot].store(0);
    std::memcpy(cleanup_paths[slot], path, n + 1);
    cleanup_in_use[slot].store(1);
    return true;
}

void platform_forget_temporary(int slot)
{
    if (slot >= 0 && slot < cleanup_slots) cleanup_in_use[slot].store(0);
}

#ifndef _WIN32
namespace {

// Blocks or unblocks (how) the two signals that remove the temporaries.
void mask_cleanup_signals(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(how, &set, nullptr);
}

} // namespace
#endif

void platform_hold_cleanup_signals()
{
#ifndef _WIN32
    mask_cleanup_signals(SIG_BLOCK);
#endif
}

void platform_release_cleanup_signals()
{
#ifndef _WIN32
    mask_cleanup_signals(SIG_UNBLOCK);
#endif
}
