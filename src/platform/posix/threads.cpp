// Threads on POSIX systems (see platform.h): pthreads.
//
// A reader thread is started with the host's asynchronous signals blocked,
// so that an interrupt, for one, stays with the host's own threads and never
// cuts short a read that the module does for it. SIGTTIN and SIGTTOU stay
// open: a host in the background that reads the terminal is then stopped by
// the kernel until it is in the foreground again, as a direct read would be,
// instead of being told that the read failed. Faults stay open as well.
#include "platform/platform.h"

#include <pthread.h>
#include <signal.h>

// A reader needs little stack: one 256-byte chunk and the C library's read.
enum { readerStackSize = 256 * 1024 };

static void blockAsynchronousSignals(sigset_t *previous)
{
    sigset_t blocked;
    sigfillset(&blocked);
    const int stillOpen[] = {SIGTTIN, SIGTTOU, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
    for (int signal : stillOpen)
        sigdelset(&blocked, signal);
    pthread_sigmask(SIG_SETMASK, &blocked, previous);
}

bool osStartThread(OsThreadEntry entry, void *argument)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, readerStackSize);
    sigset_t previous;
    blockAsynchronousSignals(&previous);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, entry, argument);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return failed == 0;
}

// The module is built not to be unloaded (see the build), so a thread has no
// hold on it to let go of.
OsThreadResult osEndThread(void) { return nullptr; }
