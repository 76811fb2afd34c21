// The platform layer on POSIX systems (see platform.h): threads through
// pthreads, the wait for input through poll, and the console key read from
// the controlling terminal.
//
// A reader thread is started with the host's asynchronous signals blocked,
// so that an interrupt, for one, stays with the host's own threads and never
// cuts short a read that the module does for it. SIGTTIN and SIGTTOU stay
// open: a host in the background that reads the terminal is then stopped by
// the kernel until it is in the foreground again, as a direct read would be,
// instead of being told that the read failed. Faults stay open as well.
//
// The wait for input looks at the stream's buffer first, since bytes that an
// earlier read took from the file but left unused are beyond poll's sight: a
// whole line there is input, part of one waits for more. Then it sleeps in
// poll on the file together with an eventfd of the call's own, which the
// entry raises as it gives up. When no eventfd can be had (every descriptor
// is taken), poll wakes at a short interval instead, so that the reader can
// look whether its call has given up.
//
// The key read puts the terminal into a mode without echo, line buffering,
// signal keys or CR-to-LF translation, so a key arrives as the console's own
// code: Enter as 13, Ctrl-C as 3. It restores the terminal's settings on
// every way out, a failed or interrupted read included. While it waits it
// looks at the terminal at a short interval and puts its mode back if it was
// changed under it: a shell that stopped the host and let it go on again has
// put its own line mode back by then.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <termios.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_THREAD_SANITIZER 1
#endif
#elif defined(__SANITIZE_THREAD__)
#define VANTREL_THREAD_SANITIZER 1
#endif
#if defined(VANTREL_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif
#if defined(__linux__)
#include <sys/eventfd.h>
#endif
#include <unistd.h>

#include "platform/stdio_buffer.h"

// A reader needs little stack: one 256-byte chunk and the C library's read.
enum { readerStackSize = 256 * 1024 };

// How often a wait that cannot be woken, and the key wait, look again.
enum { lookAgainMs = 100 };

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

// --- waiting for input ---------------------------------------------------------

// The wake storage: an eventfd, or -1 for none.
static int *wakeDescriptor(OsWake *wake)
{
    static_assert(sizeof(int) <= sizeof wake->storage, "the wake storage holds a descriptor");
    return reinterpret_cast<int *>(wake->storage);
}

// Kept clear of the standard streams' descriptors: with standard input
// closed, a new descriptor would otherwise become file 0 and stand in for it.
static int openEventDescriptor(void)
{
#if defined(__linux__)
    int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event >= 0 && event <= 2) {
        int moved = fcntl(event, F_DUPFD_CLOEXEC, 3);
        close(event);
        event = moved;
    }
    return event;
#else
    return -1;
#endif
}

void osOpenWake(OsWake *wake) { *wakeDescriptor(wake) = openEventDescriptor(); }

void osCloseWake(OsWake *wake)
{
    if (*wakeDescriptor(wake) >= 0)
        close(*wakeDescriptor(wake));
}

static void raiseWake(OsWake *wake)
{
    uint64_t one = 1;
    int event = *wakeDescriptor(wake);
    if (event >= 0 && write(event, &one, sizeof one) < 0) {
        // Only a counter at its limit fails here, and that one is raised already.
    }
}

void osAbandonWait(OsWake *wake) { raiseWake(wake); }
void osWake(OsWake *wake) { raiseWake(wake); }
void osYield(void) { sched_yield(); }

// False for a descriptor that poll cannot watch for input: one open for
// writing only never becomes readable, though a read of it fails at once.
static bool watchableForInput(int descriptor)
{
    int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

static int pollRetrying(struct pollfd *watched, nfds_t count, int timeoutMs)
{
    int ready;
    while ((ready = poll(watched, count, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready;
}

// Sleeps until the entry raises wake, or for the short interval; false.
static bool waitForWakeAlone(OsWake *wake)
{
    struct pollfd watched = {*wakeDescriptor(wake), POLLIN, 0};
    if (watched.fd >= 0)
        pollRetrying(&watched, 1, lookAgainMs);
    else
        poll(nullptr, 0, lookAgainMs);
    return false;
}

void osSleepUntilWoken(OsWake *wake) { waitForWakeAlone(wake); }

// The thread sanitizer does not see the C library's stream locks, so it
// would take the buffer's bytes, read here under the lock and written by
// another thread's read under it, for a race; these tell it what the lock
// orders.
static void streamLockTaken(FILE *stream)
{
#if defined(VANTREL_THREAD_SANITIZER)
    __tsan_acquire(stream);
#else
    (void)stream;
#endif
}

static void streamLockReleasing(FILE *stream)
{
#if defined(VANTREL_THREAD_SANITIZER)
    __tsan_release(stream);
#else
    (void)stream;
#endif
}

bool osWaitForInput(FILE *stream, OsWake *wake)
{
    int descriptor = fileno(stream);
    if (descriptor < 0 || !watchableForInput(descriptor))
        return true;
    // Another reader that holds the stream is in the middle of its line:
    // waiting for its lock could not be ended by the entry, so the wait
    // looks again at a short interval instead.
    if (ftrylockfile(stream) != 0)
        return waitForWakeAlone(wake);
    streamLockTaken(stream);
    OsBufferedInput buffered = osBufferedInput(stream);
    streamLockReleasing(stream);
    funlockfile(stream);
    // Part of a line is no line yet: the wait goes on for the rest.
    if (buffered == osBufferHoldsALine || buffered == osBufferUnknown)
        return true;
    int event = *wakeDescriptor(wake);
    struct pollfd watched[2] = {{descriptor, POLLIN, 0}, {event, POLLIN, 0}};
    int ready = pollRetrying(watched, event >= 0 ? 2 : 1, event >= 0 ? -1 : (int)lookAgainMs);
    if (ready == 0)
        return false;
    // Readable, hung up or not open, or the poll failed: the read finds out.
    return ready < 0 || watched[0].revents != 0;
}

void osLockStream(FILE *stream)
{
    flockfile(stream);
    streamLockTaken(stream);
}

void osUnlockStream(FILE *stream)
{
    streamLockReleasing(stream);
    funlockfile(stream);
}

bool osHoldStreamWithALine(FILE *stream)
{
    if (ftrylockfile(stream) != 0)
        return false;
    streamLockTaken(stream);
    if (osBufferedInput(stream) == osBufferHoldsALine)
        return true;
    osUnlockStream(stream);
    return false;
}

void osWaitUntilReadable(FILE *stream)
{
    struct pollfd watched = {fileno(stream), POLLIN, 0};
    if (watched.fd >= 0)
        pollRetrying(&watched, 1, -1);
}

// --- the ways a host ends an invocation -----------------------------------

// A host error unwinds as an exception; a jump past the module (longjmp)
// runs nothing here, and POSIX offers no hook for one.
void *osRunGuarded(void *(*body)(void *context), void (*onEnded)(void *context), void *context)
{
    try {
        return body(context);
    } catch (...) {
        onEnded(context);
        throw;
    }
}

// --- standard output -----------------------------------------------------------

static bool nonBlocking(int descriptor)
{
    int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

static void waitUntilWritable(int descriptor)
{
    struct pollfd watched = {descriptor, POLLOUT, 0};
    pollRetrying(&watched, 1, -1);
}

// Writes all of bytes, waiting whenever the descriptor has no room; stops
// at the first other failure, as a failed stdio write would.
static void writeAllWaiting(int descriptor, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t wrote = write(descriptor, bytes, length);
        if (wrote > 0) {
            bytes += wrote;
            length -= (size_t)wrote;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilWritable(descriptor);
        } else if (wrote < 0 && errno != EINTR) {
            return;
        }
    }
}

// On a descriptor in non-blocking mode stdio drops what the file has no room
// for, so the text goes to the descriptor itself, after what stdio holds.
void osWriteToStdout(const char *text)
{
    int descriptor = fileno(stdout);
    if (descriptor < 0 || !nonBlocking(descriptor)) {
        fprintf(stdout, "%s", text);
        fflush(stdout);
        return;
    }
    waitUntilWritable(descriptor);
    fflush(stdout);
    writeAllWaiting(descriptor, text, strlen(text));
}

// --- the console key -----------------------------------------------------------

// Failures that mean there is no terminal, as against one that failed.
static bool noTerminal(int error)
{
    return error == ENXIO || error == ENOTTY || error == ENOENT || error == ENODEV;
}

static struct termios keyModeOf(const struct termios *settings)
{
    struct termios keyMode = *settings;
    keyMode.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    keyMode.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    return keyMode;
}

static bool inKeyMode(int terminal, const struct termios *keyMode)
{
    struct termios now;
    return tcgetattr(terminal, &now) == 0 && now.c_lflag == keyMode->c_lflag &&
           now.c_iflag == keyMode->c_iflag && now.c_cc[VMIN] == keyMode->c_cc[VMIN] &&
           now.c_cc[VTIME] == keyMode->c_cc[VTIME];
}

// Waits for a key, putting key mode back whenever it was changed under the
// wait; then reads the one byte.
static int waitForKey(int terminal, const struct termios *keyMode)
{
    struct pollfd watched = {terminal, POLLIN, 0};
    int ready;
    while ((ready = poll(&watched, 1, lookAgainMs)) == 0) {
        if (!inKeyMode(terminal, keyMode))
            tcsetattr(terminal, TCSANOW, keyMode);
    }
    unsigned char key = 0;
    if (ready < 0 || read(terminal, &key, 1) != 1)
        return osKeyReadFailed;
    return key;
}

static int readKeyInKeyMode(int terminal, const struct termios *settings)
{
    struct termios keyMode = keyModeOf(settings);
    if (tcsetattr(terminal, TCSANOW, &keyMode) != 0)
        return osKeyReadFailed;
    int key = waitForKey(terminal, &keyMode);
    tcsetattr(terminal, TCSANOW, settings);
    return key;
}

int osReadConsoleKey(void)
{
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return noTerminal(errno) ? osKeyNoConsole : osKeyReadFailed;
    struct termios settings;
    int key;
    if (tcgetattr(terminal, &settings) == 0)
        key = readKeyInKeyMode(terminal, &settings);
    else
        key = noTerminal(errno) ? osKeyNoConsole : osKeyReadFailed;
    close(terminal);
    return key;
}
