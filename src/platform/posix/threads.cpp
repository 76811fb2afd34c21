// Threads on POSIX systems (see platform.h): pthreads.
//
// A reader thread is started with the host's asynchronous signals blocked,
// so that an interrupt, for one, stays with the host's own threads. Faults
// stay open. The thread is kept joinable: a POSIX thread cannot let go of
// the code it runs in the step that ends it, so the module's unloading waits
// for it to end before the code goes.
#include "platform/platform.h"

#include <signal.h>

// A reader needs little stack: it only waits and breaks the host's loop.
enum { readerStackSize = 128 * 1024 };

static void blockAsynchronousSignals(sigset_t *previous)
{
    sigset_t blocked;
    sigfillset(&blocked);
    const int stillOpen[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
    for (int signal : stillOpen)
        sigdelset(&blocked, signal);
    pthread_sigmask(SIG_SETMASK, &blocked, previous);
}

bool osStartThread(OsThreadEntry entry, void *argument, OsThread *thread)
{
    thread->joinable = false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, readerStackSize);
    sigset_t previous;
    blockAsynchronousSignals(&previous);
    int failed = pthread_create(&thread->thread, &attributes, entry, argument);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    thread->joinable = failed == 0;
    return failed == 0;
}

void osJoinThread(OsThread *thread)
{
    if (thread->joinable)
        pthread_join(thread->thread, nullptr);
    thread->joinable = false;
}

OsThreadResult osEndThread(void) { return nullptr; }
