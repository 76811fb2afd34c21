// vantrel-host's system layer on POSIX systems (see system.h).
//
// Ctrl-C: SIGINT is blocked in every thread, and one thread of the host's
// waits for it with sigwait and requests the interrupt, so no signal handler
// ever touches the loop's lock.
//
// Resizes: the handler only counts, in a lock-free atomic counter, which is
// all that a handler may touch.
#include <atomic>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "standin/program/system.h"

std::string runningProgramPath()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, (size_t)length) : std::string();
}

bool loadModule(const std::string &path, LoadedModule *module, std::string *error)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *error = dlerror();
        return false;
    }
    void *entry = dlsym(handle, "zubFunction");
    if (entry == nullptr) {
        *error = path + " has no zubFunction";
        dlclose(handle);
        return false;
    }
    module->handle = handle;
    module->entry = reinterpret_cast<standin::ZubEntry>(entry);
    return true;
}

void unloadModule(LoadedModule *module)
{
    if (module->handle != nullptr)
        dlclose(module->handle);
    *module = LoadedModule();
}

static void *waitForInterrupts(void *signals)
{
    for (;;) {
        int signal = 0;
        if (sigwait(static_cast<sigset_t *>(signals), &signal) == 0)
            standin::requestInterrupt();
    }
    return nullptr;
}

void routeInterruptsToHost()
{
    static sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, waitForInterrupts, &interrupt) == 0)
        pthread_detach(watcher);
}

void failWritesToAPipeWithoutReader() { signal(SIGPIPE, SIG_IGN); }

static std::atomic<long> resizes{0};
static_assert(std::atomic<long>::is_always_lock_free, "a signal handler may count resizes");

static void countResize(int) { resizes.fetch_add(1, std::memory_order_relaxed); }

bool handleResizes(bool restartCalls)
{
    struct sigaction action = {};
    action.sa_handler = countResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restartCalls ? SA_RESTART : 0;
    return sigaction(SIGWINCH, &action, nullptr) == 0;
}

long resizesHandled() { return resizes.load(std::memory_order_relaxed); }
