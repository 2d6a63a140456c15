#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <direct.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The signals that end a process by default and can be caught.
#ifdef _WIN32
const int ending_signals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
const int ending_signals[] = {SIGINT,  SIGTERM,  SIGHUP,    SIGQUIT, SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
#endif

// The table the signal handler reads.  A slot goes free -> claimed -> made
// -> free; its name is written while it is claimed, by the one thread that
// claimed it, and read by the handler only once it is made.
constexpr int slot_free = 0, slot_claimed = 1, slot_made = 2;
char cleanup_names[cleanup_slots][cleanup_name_length];
std::atomic<int> cleanup_state[cleanup_slots];
std::atomic<int> cleanup_ending{0};  // a signal has come
#ifdef _WIN32
char cleanup_folder_path[cleanup_path_length];
#else
int cleanup_folder_fd = -1;
#endif

void remove_in_cleanup_folder(const char* name)
{
#ifdef _WIN32
    // Joined by hand: nothing here may allocate.
    char path[cleanup_path_length + cleanup_name_length + 1];
    std::size_t n = 0;
    for (const char* p = cleanup_folder_path; *p != '\0'; ++p) path[n++] = *p;
    if (n > 0 && path[n - 1] != '/' && path[n - 1] != '\\') path[n++] = '/';
    for (const char* p = name; *p != '\0'; ++p) path[n++] = *p;
    path[n] = '\0';
    _unlink(path);
#else
    unlinkat(cleanup_folder_fd, name, 0);
#endif
}

// Removes every temporary file made, from a signal handler.
void remove_made_temporaries()
{
    // From here on no thread claims a slot: every claim after this store
    // sees it and makes no file, every claim before it is seen below.
    cleanup_ending.store(1);
    for (int i = 0; i < cleanup_slots; ++i) {
        int state;
        // Another thread is between claiming and making: a few calls at most.
        while ((state = cleanup_state[i].load()) == slot_claimed) {
        }
        if (state == slot_made) remove_in_cleanup_folder(cleanup_names[i]);
    }
}

extern "C" void remove_temporaries(int signal_number)
{
    remove_made_temporaries();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#ifndef _WIN32
// What a SIGBUS under a mapped input says, and the status it ends with.
std::atomic<const char*> mapped_read_words{nullptr};
std::atomic<int> mapped_read_status{1};

extern "C" void mapped_read_failed(int)
{
    if (const char* words = mapped_read_words.load()) {
        std::size_t n = 0;
        while (words[n] != '\0') ++n;
        while (n > 0) {
            const ssize_t w = write(2, words, n);
            if (w <= 0) break;
            words += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    if (cleanup_folder_fd >= 0) remove_made_temporaries();
    _exit(mapped_read_status.load());
}
#endif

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

bool platform_same_terminal(std::FILE* a, std::FILE* b)
{
    if (!platform_is_terminal(a) || !platform_is_terminal(b)) return false;
#ifdef _WIN32
    return true;  // one console a process
#else
    struct stat sa, sb;
    return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && sa.st_rdev == sb.st_rdev;
#endif
}

void platform_ignore_broken_pipe()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

long platform_process_id()
{
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

bool platform_process_running(long id)
{
    if (id <= 0) return true;
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

void platform_guard_mapped_reads(const char* words, int status)
{
#ifdef _WIN32
    (void)words;
    (void)status;
#else
    mapped_read_status.store(status);
    mapped_read_words.store(words);
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = mapped_read_failed;
    sigemptyset(&act.sa_mask);
    sigaction(SIGBUS, &act, nullptr);
#endif
}

bool platform_install_cleanup_handlers(int folder_fd, const char* folder_path)
{
#ifdef _WIN32
    const std::size_t n = std::strlen(folder_path);
    if (n >= static_cast<std::size_t>(cleanup_path_length)) return false;
    std::memcpy(cleanup_folder_path, folder_path, n + 1);
    (void)folder_fd;
    for (int s : ending_signals)
        if (std::signal(s, remove_temporaries) == SIG_IGN) std::signal(s, SIG_IGN);
#else
    (void)folder_path;
    cleanup_folder_fd = folder_fd;
    for (int s : ending_signals) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = remove_temporaries;
        // One handler at a time: a second signal waits for the first's end.
        sigemptyset(&act.sa_mask);
        for (int other : ending_signals) sigaddset(&act.sa_mask, other);
        sigaction(s, &act, nullptr);
    }
#endif
    return true;
}

int platform_claim_temporary(int first, const char* name)
{
    const std::size_t n = std::strlen(name);
    if (n >= static_cast<std::size_t>(cleanup_name_length) || first < 0) return -1;
    for (int i = first; i < cleanup_slots; ++i) {
        int expected = slot_free;
        if (cleanup_state[i].load(std::memory_order_relaxed) != slot_free ||
            !cleanup_state[i].compare_exchange_strong(expected, slot_claimed))
            continue;
        std::memcpy(cleanup_names[i], name, n + 1);
        if (cleanup_ending.load() != 0) {
            cleanup_state[i].store(slot_free);
            return -1;
        }
        return i;
    }
    return -1;
}

void platform_temporary_made(int slot, bool made)
{
    if (slot >= 0 && slot < cleanup_slots) cleanup_state[slot].store(made ? slot_made : slot_free);
}

void platform_forget_temporary(int slot)
{
    if (slot >= 0 && slot < cleanup_slots) cleanup_state[slot].store(slot_free);
}

#ifndef _WIN32
namespace {

sigset_t cleanup_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals) sigaddset(&set, s);
    return set;
}

} // namespace
#endif

HeldSignals platform_hold_cleanup_signals()
{
    HeldSignals held;
#ifndef _WIN32
    const sigset_t set = cleanup_signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    held.were_held = true;
    for (int s : ending_signals) held.were_held = held.were_held && sigismember(&before, s) == 1;
#endif
    return held;
}

void platform_release_cleanup_signals(HeldSignals held)
{
#ifndef _WIN32
    if (held.were_held) return;
    const sigset_t set = cleanup_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#else
    (void)held;
#endif
}

void platform_return_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
