// vantrel-host's system layer on POSIX systems (see system.h).
//
// Ctrl-C: SIGINT is blocked in every thread, and one thread of the host's
// waits for it with sigwait and requests the interrupt, so no signal handler
// ever touches the loop's lock.
//
// Resizes: the handler only counts, in a lock-free atomic counter, which is
// all that a handler may touch.
//
// The host's line: a terminal is held in a line editor's mode for the read
// by an object whose destructor sets it back, so that every way out of the
// read restores it.
#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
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

namespace {

// Standard input's terminal in a line editor's mode while this lives: keys
// one by one (each read waits for one), no echo, a carriage return kept as
// one; the signal keys are left on, so Ctrl-C still raises SIGINT. Nothing
// for another kind of input. The settings are set without flushing, so keys
// typed before stay.
class LineEditingMode {
public:
    LineEditingMode() : held_(isatty(0) && tcgetattr(0, &before_) == 0)
    {
        if (!held_)
            return;
        struct termios editing = before_;
        editing.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        editing.c_iflag &= ~(tcflag_t)ICRNL;
        editing.c_cc[VMIN] = 1;
        editing.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &editing);
    }
    ~LineEditingMode()
    {
        if (held_)
            tcsetattr(0, TCSANOW, &before_);
    }
    LineEditingMode(const LineEditingMode &) = delete;
    LineEditingMode &operator=(const LineEditingMode &) = delete;

private:
    bool held_;
    struct termios before_;
};

// One byte of the descriptor; false at its end or on a failure. A signal that
// the host handles (a resize) is no end: the read goes on.
bool readByte(int descriptor, char *byte)
{
    ssize_t got;
    do {
        got = read(descriptor, byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

}  // namespace

bool readHostLine(std::string *line)
{
    LineEditingMode mode;
    line->clear();
    bool any = false;
    char byte;
    while (readByte(0, &byte)) {
        any = true;
        if (byte == '\r' || byte == '\n')
            return true;
        *line += byte;
    }
    return any;
}
