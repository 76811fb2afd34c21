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
// code: Enter as 13, Ctrl-C as 3. The settings it restores on every way out
// are the ones the terminal has once the host may change it, in the
// foreground: a host started in the background is stopped (SIGTTOU) before
// the settings are taken, since until then they are the shell's. While it
// waits it looks at the terminal at a short interval and puts its mode back
// if it was changed under it: a shell that stopped the host and let it go on
// again has put its own line mode back by then. A signal that the host
// handles ends neither the wait nor the read.
//
// One key press is one call's key: the rest of a multibyte character of the
// locale, and the rest of an escape sequence that arrives with its ESC (by
// the sequence's grammar, Alt before it too), are read with it, so that none
// of it reaches a later read. Bytes after that are typeahead and stay in the
// terminal, but for one that breaks the key press off: it has been read to
// find that out, and since a terminal cannot take it back, the key press
// that it begins is read and dropped whole (dropKeyPressesBegunBy).
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <sys/epoll.h>
#include <sys/eventfd.h>
#endif
#include <unistd.h>
#include <wchar.h>

#include "platform/stdio_buffer.h"

// A reader needs little stack: one 256-byte chunk and the C library's read.
enum { readerStackSize = 256 * 1024 };

// How often a wait that cannot be woken, and the key wait, look again.
enum { lookAgainMs = 100 };

// How long the bytes of one key press (an escape sequence, a character of
// several bytes) may take to follow its first: a terminal sends them in one
// write, a remote one in packets a few milliseconds apart.
enum { sameKeyMs = 50 };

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

// --- looking at input ------------------------------------------------------------

// A look takes in at most this much of what a descriptor holds at once.
enum { lookBytes = 64 * 1024, lookPiece = 4096 };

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

// True once every writer of a pipe, or the peer of a socket, has gone: what
// the descriptor holds is then all that it will hold.
static bool writerHasGone(int descriptor)
{
    short gone = POLLHUP | POLLERR;
#if defined(POLLRDHUP)
    gone |= POLLRDHUP;
#endif
    struct pollfd watched = {descriptor, (short)(POLLIN | gone), 0};
    return pollRetrying(&watched, 1, 0) > 0 && (watched.revents & gone) != 0;
}

static int unreadBytes(int descriptor)
{
    int count = 0;
    return ioctl(descriptor, FIONREAD, &count) == 0 && count >= 0 ? count : -1;
}

// What a descriptor that holds bytes has for a read, once the scan has had
// looked of its available bytes and not stopped: fullAt is where a writer
// may be kept waiting for the rest of a line that it cannot write. A writer
// that has gone leaves nothing to wait for, seen or not.
static OsLook afterTheBytes(int descriptor, size_t looked, size_t available, size_t fullAt)
{
    if (writerHasGone(descriptor))
        return osLookThenTheEnd;
    return looked < available || available >= fullAt ? osLookFull : osLookThenMore;
}

// A pipe or a FIFO: tee(2) copies what it holds into a private pipe without
// taking it, and the copy is read and thrown away. A pipe counts as full at
// a quarter of its capacity: the kernel keeps a pipe's bytes in pages, one
// write or more to a page, so a writer can be kept waiting when the pipe
// holds little more than half of what it could.
static OsLook lookIntoPipe(int pipe, int available, OsScan scan, void *scanner)
{
#if defined(__linux__)
    int copy[2];
    if (pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0)
        return osLookCannot;
    ssize_t teed = tee(pipe, copy[1], (size_t)available, SPLICE_F_NONBLOCK);
    bool stopped = false;
    char piece[lookPiece];
    ssize_t got;
    size_t looked = 0;
    while (!stopped && teed > 0 && (got = read(copy[0], piece, sizeof piece)) > 0) {
        looked += (size_t)got;
        stopped = scan(scanner, piece, (size_t)got);
    }
    close(copy[0]);
    close(copy[1]);
    if (stopped)
        return osLookScanStopped;
    if (teed < 0)
        return osLookCannot;
    int capacity = fcntl(pipe, F_GETPIPE_SZ);
    size_t fullAt = capacity > 0 ? (size_t)capacity / 4 : (size_t)lookBytes / 4;
    return afterTheBytes(pipe, looked, (size_t)available, fullAt);
#else
    (void)pipe, (void)available, (void)scan, (void)scanner;
    return osLookCannot;
#endif
}

// A stream socket: recv with MSG_PEEK, into a block of the module's own.
// Full at a quarter of its receive buffer, which the kernel counts with its
// own overhead.
static OsLook lookIntoSocket(int socket, int available, OsScan scan, void *scanner)
{
    int type = 0, receiveBuffer = 0;
    socklen_t size = sizeof type;
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        return osLookCannot;
    size = sizeof receiveBuffer;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size) != 0)
        receiveBuffer = lookBytes;
    size_t wanted = (size_t)available < (size_t)lookBytes ? (size_t)available : (size_t)lookBytes;
    char *bytes = static_cast<char *>(malloc(wanted));
    if (bytes == nullptr)
        return osLookCannot;
    ssize_t got = recv(socket, bytes, wanted, MSG_PEEK | MSG_DONTWAIT);
    bool stopped = got > 0 && scan(scanner, bytes, (size_t)got);
    free(bytes);
    if (stopped)
        return osLookScanStopped;
    if (got < 0)
        return osLookCannot;
    return afterTheBytes(socket, (size_t)got, (size_t)available, (size_t)receiveBuffer / 4);
}

// What the descriptor behind the stream's buffer holds: a file never keeps a
// read waiting (nor does one that fails at once), a pipe and a stream socket
// are looked into, and anything else cannot be.
static OsLook lookIntoDescriptor(int descriptor, const struct stat &file, OsScan scan, void *scanner)
{
    bool pipe = S_ISFIFO(file.st_mode), socket = S_ISSOCK(file.st_mode);
    if (!pipe && !socket)
        return osLookCannot;
    int available = unreadBytes(descriptor);
    if (available < 0)
        return osLookCannot;
    if (available == 0)
        return writerHasGone(descriptor) ? osLookThenTheEnd : osLookThenMore;
    return pipe ? lookIntoPipe(descriptor, available, scan, scanner)
                : lookIntoSocket(descriptor, available, scan, scanner);
}

static bool readNeverWaits(int descriptor, struct stat *file)
{
    if (descriptor < 0 || !watchableForInput(descriptor) || fstat(descriptor, file) != 0)
        return true;  // the read fails at once
    return S_ISREG(file->st_mode) || S_ISBLK(file->st_mode) || S_ISDIR(file->st_mode);
}

// A regular file's bytes from where the stream's reads have got to, behind
// its buffer, read with pread, which moves nothing.
static OsLook lookAheadInFile(int descriptor, OsScan scan, void *scanner)
{
    off_t at = lseek(descriptor, 0, SEEK_CUR);
    char piece[lookBytes];
    ssize_t got;
    while (at >= 0 && (got = pread(descriptor, piece, sizeof piece, at)) > 0) {
        if (scan(scanner, piece, (size_t)got))
            return osLookScanStopped;
        at += got;
    }
    return at < 0 ? osLookNeverBlocks : osLookThenTheEnd;
}

OsLook osLookAtInput(FILE *stream, OsScan scan, void *scanner, bool readAheadInFiles)
{
    int descriptor = fileno(stream);
    struct stat file;
    bool neverWaits = readNeverWaits(descriptor, &file);
    if (neverWaits && !(readAheadInFiles && descriptor >= 0 && S_ISREG(file.st_mode)))
        return osLookNeverBlocks;
    const char *buffered;
    size_t count;
    if (!osBufferedBytes(stream, &buffered, &count))
        return neverWaits ? osLookNeverBlocks : osLookCannot;
    if (count > 0 && scan(scanner, buffered, count))
        return osLookScanStopped;
    if (neverWaits)
        return lookAheadInFile(descriptor, scan, scanner);
    return lookIntoDescriptor(descriptor, file, scan, scanner);
}

bool osInputIsThere(FILE *stream)
{
    const char *buffered;
    size_t count;
    if (!osBufferedBytes(stream, &buffered, &count) || count > 0)
        return true;
    struct pollfd watched = {fileno(stream), POLLIN, 0};
    return watched.fd < 0 || pollRetrying(&watched, 1, 0) != 0;
}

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

bool osTryLockStream(FILE *stream, OsStreamHold *)
{
    if (ftrylockfile(stream) != 0)
        return false;
    streamLockTaken(stream);
    return true;
}

void osUnlockStream(FILE *stream, OsStreamHold *)
{
    streamLockReleasing(stream);
    funlockfile(stream);
}

// --- waiting for input -------------------------------------------------------------

// Kept clear of the standard streams' descriptors: with standard input
// closed, a new descriptor would otherwise become file 0 and stand in for it.
static int clearOfStandardStreams(int descriptor)
{
    if (descriptor < 0 || descriptor > 2)
        return descriptor;
    int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    close(descriptor);
    return moved;
}

static int openEventDescriptor(void)
{
#if defined(__linux__)
    return clearOfStandardStreams(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
#else
    return -1;
#endif
}

// An epoll set of the event and the input; -1 where the input cannot be
// watched so (a file, a device without polling), which never needs it.
static int openChangeWatch(int event, int input)
{
#if defined(__linux__)
    if (event < 0 || input < 0)
        return -1;
    int changes = clearOfStandardStreams(epoll_create1(EPOLL_CLOEXEC));
    struct epoll_event woken = {EPOLLIN, {}}, changed = {EPOLLIN | EPOLLRDHUP | EPOLLET, {}};
    woken.data.fd = event;
    changed.data.fd = input;
    if (changes >= 0 && (epoll_ctl(changes, EPOLL_CTL_ADD, event, &woken) != 0 ||
                         epoll_ctl(changes, EPOLL_CTL_ADD, input, &changed) != 0)) {
        close(changes);
        changes = -1;
    }
    return changes;
#else
    (void)event, (void)input;
    return -1;
#endif
}

void osOpenWake(OsWake *wake, FILE *stream)
{
    wake->input = fileno(stream);
    wake->event = openEventDescriptor();
    wake->changes = openChangeWatch(wake->event, wake->input);
}

void osCloseWake(OsWake *wake)
{
    if (wake->changes >= 0)
        close(wake->changes);
    if (wake->event >= 0)
        close(wake->event);
}

void osWake(OsWake *wake)
{
    uint64_t one = 1;
    int event = wake->event;
    if (event >= 0 && write(event, &one, sizeof one) < 0) {
        // Only a counter at its limit fails here, and that one is raised already.
    }
}

// Takes a raised wake down once the sleep it ended is over; the reader then
// looks at its state, which the call changed before it raised the wake.
static void lowerWake(OsWake *wake)
{
    uint64_t count;
    if (wake->event >= 0 && read(wake->event, &count, sizeof count) < 0) {
        // Not raised: nothing to take down.
    }
}

// Sleeps on the descriptor with the wake beside it, or for the short
// interval where there is no wake; lowers a wake that ended the sleep.
static void sleepOn(OsWake *wake, int descriptor, int milliseconds)
{
    struct pollfd watched[2] = {{wake->event, POLLIN, 0}, {descriptor, POLLIN, 0}};
    if (wake->event < 0) {
        pollRetrying(&watched[1], descriptor >= 0 ? 1 : 0, lookAgainMs);
        return;
    }
    pollRetrying(watched, descriptor >= 0 ? 2 : 1, milliseconds);
    lowerWake(wake);
}

void osForgetInputChanges(OsWake *wake)
{
#if defined(__linux__)
    struct epoll_event reported[2];
    // Reporting an edge takes it off the set; the wake, level-triggered, stays.
    if (wake->changes >= 0)
        while (epoll_wait(wake->changes, reported, 2, 0) < 0 && errno == EINTR) {
        }
#else
    (void)wake;
#endif
}

void osSleepUntilInputChanges(FILE *, OsWake *wake)
{
#if defined(__linux__)
    if (wake->changes >= 0) {
        struct epoll_event reported[2];
        while (epoll_wait(wake->changes, reported, 2, -1) < 0 && errno == EINTR) {
        }
        lowerWake(wake);
        return;
    }
#endif
    sleepOn(wake, -1, lookAgainMs);
}

void osSleepUntilInputIsThere(FILE *stream, OsWake *wake) { sleepOn(wake, fileno(stream), -1); }

void osSleepUntilWoken(OsWake *wake, int milliseconds) { sleepOn(wake, -1, milliseconds); }

void osYield(void) { sched_yield(); }

void osPause(int milliseconds) { poll(nullptr, 0, milliseconds); }

// --- what the line reader meets -----------------------------------------------------

void osWaitUntilReadable(FILE *stream)
{
    struct pollfd watched = {fileno(stream), POLLIN, 0};
    if (watched.fd >= 0)
        pollRetrying(&watched, 1, -1);
}

// A terminal without line mode gives no bytes from a read when none have
// come before its timer (MIN 0) ends; there is no end of input in that mode,
// where Ctrl-D is a key like another. A hangup shows in poll.
bool osEmptyReadWasAPause(FILE *stream)
{
    int descriptor = fileno(stream);
    struct termios settings;
    if (descriptor < 0 || tcgetattr(descriptor, &settings) != 0 || (settings.c_lflag & ICANON) != 0)
        return false;
    struct pollfd watched = {descriptor, POLLIN, 0};
    return pollRetrying(&watched, 1, -1) > 0 && (watched.revents & POLLIN) != 0 &&
           (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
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

static int failureOfKeyRead(int error) { return noTerminal(error) ? osKeyNoConsole : osKeyReadFailed; }

// True while another process group than the host's has the terminal: a
// shell that started the host as a job in the background, say.
static bool inTheBackground(int terminal)
{
    pid_t foreground = tcgetpgrp(terminal);
    return foreground > 0 && foreground != getpgrp();
}

// True when a change of the terminal from the background stops the process
// (SIGTTOU with its default action, not blocked on this thread). Where the
// host has blocked, ignored or handled the signal, the kernel lets the
// change through, or leaves it to the host's handler.
static bool terminalChangesStopTheProcess(void)
{
    sigset_t blocked;
    struct sigaction action;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigaction(SIGTTOU, nullptr, &action) != 0)
        return false;
    return !sigismember(&blocked, SIGTTOU) && (action.sa_flags & SA_SIGINFO) == 0 &&
           action.sa_handler == SIG_DFL;
}

// The settings to put back after the key: the terminal's once the host may
// change it. In the background the terminal is the shell's, in the mode of
// the shell's own line editor, which is not the host's. tcdrain there is a
// change that alters nothing: the kernel stops the job with SIGTTOU before
// it, and once the shell has continued the job in the foreground, in the
// mode it runs commands in, the settings are taken again.
static bool takeSettingsOnceTheTerminalIsTheHosts(int terminal, struct termios *settings)
{
    for (;;) {
        if (tcgetattr(terminal, settings) != 0)
            return false;
        if (!inTheBackground(terminal) || !terminalChangesStopTheProcess())
            return true;
        // Fails only where the job's group is orphaned (EIO), and no one can
        // continue it; the change would fail the same way.
        if (tcdrain(terminal) != 0 && errno != EINTR)
            return false;
    }
}

static int setTerminal(int terminal, const struct termios *settings)
{
    int failed;
    while ((failed = tcsetattr(terminal, TCSANOW, settings)) != 0 && errno == EINTR) {
    }
    return failed;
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

// Waits until a key is there, putting key mode back whenever it was changed
// under the wait. A signal that the host handles is no failure: the wait
// goes on. False when the terminal cannot be watched.
static bool waitForKey(int terminal, const struct termios *keyMode)
{
    struct pollfd watched = {terminal, POLLIN, 0};
    for (;;) {
        int ready = poll(&watched, 1, lookAgainMs);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (!inKeyMode(terminal, keyMode))
            setTerminal(terminal, keyMode);
    }
}

static bool readByte(int terminal, char *byte)
{
    ssize_t got;
    while ((got = read(terminal, byte, 1)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

// The next byte, if it comes within the moment that the bytes of one key
// press take to arrive; false, with nothing read, if none does.
static bool readByteOfTheSameKey(int terminal, char *byte)
{
    struct pollfd watched = {terminal, POLLIN, 0};
    return pollRetrying(&watched, 1, sameKeyMs) > 0 && (watched.revents & POLLIN) && readByte(terminal, byte);
}

// The reading of a key press returns the byte that ended it without
// belonging to it (0 to 255), which has been read all the same, or this when
// the key press ended without one: complete, at its bound, or with nothing
// more within the moment of one key press.
enum { noByteReadPast = -1 };

// Reads the rest of the multibyte character (of the locale's LC_CTYPE) that
// begins with the *length bytes of text, into text (room for
// osLongestKeyText) and *length. A byte that cannot go on the character ends
// it and is returned: the bytes before it are the key's text as far as they
// go, a lead byte alone, say.
static int readRestOfCharacter(int terminal, char *text, int *length)
{
    mbstate_t state = {};
    size_t told = mbrlen(text, (size_t)*length, &state);
    char byte;
    while (told == (size_t)-2 && *length < (int)osLongestKeyText && readByteOfTheSameKey(terminal, &byte)) {
        told = mbrlen(&byte, 1, &state);
        if (told == (size_t)-1)
            return (unsigned char)byte;
        text[(*length)++] = byte;
    }
    return noByteReadPast;
}

static bool isParameterByte(char byte) { return byte >= 0x30 && byte <= 0x3F; }
static bool isIntermediateByte(char byte) { return byte >= 0x20 && byte <= 0x2F; }
static bool isFinalByte(char byte) { return byte >= 0x40 && byte <= 0x7E; }

// The bytes of a control sequence after its introducer, from the first of
// them, which has been read: parameter bytes, then intermediate bytes, then
// one final byte. A byte that fits none of these where it comes ends the
// sequence and is returned. Bounded far beyond any key or report that a
// terminal sends, so that text pasted after a lone introducer is not taken
// for parameters without end.
static int consumeSequenceBody(int terminal, char byte)
{
    enum { longestBody = 256 };
    bool pastParameters = false;
    for (int taken = 1;; ++taken) {
        if (isFinalByte(byte))
            return noByteReadPast;
        if (isIntermediateByte(byte))
            pastParameters = true;
        else if (pastParameters || !isParameterByte(byte))
            return (unsigned char)byte;
        if (taken == longestBody || !readByteOfTheSameKey(terminal, &byte))
            return noByteReadPast;
    }
}

// Bytes that go with a key press whatever they are: a mouse report's.
static void consumeRawBytes(int terminal, int count)
{
    char byte;
    for (int taken = 0; taken < count && readByteOfTheSameKey(terminal, &byte); ++taken) {
    }
}

// After CSI (ESC [): a control sequence; the Linux console's function keys
// (ESC [ [ and a letter); or an X10 mouse report (ESC [ M and three raw
// bytes: button, column and row, each its value plus 32).
static int consumeRestOfControlSequence(int terminal)
{
    enum { mouseReportBytes = 3 };
    char byte;
    if (!readByteOfTheSameKey(terminal, &byte))
        return noByteReadPast;
    if (byte == '[') {
        readByteOfTheSameKey(terminal, &byte);
        return noByteReadPast;
    }
    if (byte == 'M') {
        consumeRawBytes(terminal, mouseReportBytes);
        return noByteReadPast;
    }
    return consumeSequenceBody(terminal, byte);
}

// What a terminal sends after ESC for one key press: CSI (ESC [) or SS3
// (ESC O) and a sequence, or one character with Alt (ESC and the character).
// Alt with a key that is itself an escape sequence (Alt-Up: ESC ESC [ A) is
// ESC before all of it, where altMayFollow allows it.
static int consumeRestOfEscapeSequence(int terminal, bool altMayFollow)
{
    char text[osLongestKeyText];
    if (!readByteOfTheSameKey(terminal, &text[0]))
        return noByteReadPast;
    if (text[0] == '\033' && altMayFollow)
        return consumeRestOfEscapeSequence(terminal, false);
    if (text[0] == '[')
        return consumeRestOfControlSequence(terminal);
    if (text[0] == 'O')
        return readByteOfTheSameKey(terminal, &text[0]) ? consumeSequenceBody(terminal, text[0]) : noByteReadPast;
    int length = 1;
    return readRestOfCharacter(terminal, text, &length);
}

// Reads the rest of the key press whose first byte is text[0]: a character
// of the locale, whole, or an escape sequence, of which text keeps its first
// code, ESC. Stores the text's length into *length.
static int readRestOfKeyPress(int terminal, char *text, int *length)
{
    *length = 1;
    if (text[0] == '\033')
        return consumeRestOfEscapeSequence(terminal, true);
    return readRestOfCharacter(terminal, text, length);
}

// A byte read past a key press is the first byte of the next one. The call
// has its key already; a terminal cannot take the byte back, and the module
// keeps nothing for the next call to find; so that next key press is read to
// its end and dropped, rather than left in pieces for later reads. Only a
// byte that came within the moment of the key press before it is ever read
// past it: a key typed after that stays. A dropped key press may end in such
// a byte again (a run of broken characters), so the run is bounded.
static void dropKeyPressesBegunBy(int terminal, int byte)
{
    enum { longestRunDropped = 16 };
    for (int dropped = 0; byte != noByteReadPast && dropped < longestRunDropped; ++dropped) {
        char text[osLongestKeyText];
        text[0] = (char)byte;
        int length;
        byte = readRestOfKeyPress(terminal, text, &length);
    }
}

// One key press: a character of the locale, whole; for an escape sequence
// its first code, ESC, with the rest of the sequence consumed. Bytes that
// come after the key press (a paste, keys typed ahead) stay for later reads,
// but for one that comes with it and breaks it off (see
// dropKeyPressesBegunBy).
static int readKeyText(int terminal, char *text)
{
    if (!readByte(terminal, &text[0]))
        return osKeyReadFailed;
    int length;
    dropKeyPressesBegunBy(terminal, readRestOfKeyPress(terminal, text, &length));
    return length;
}

static int readKeyInKeyMode(int terminal, const struct termios *settings, char *text)
{
    struct termios keyMode = keyModeOf(settings);
    if (setTerminal(terminal, &keyMode) != 0)
        return osKeyReadFailed;
    int length = waitForKey(terminal, &keyMode) ? readKeyText(terminal, text) : (int)osKeyReadFailed;
    setTerminal(terminal, settings);
    return length;
}

int osReadConsoleKey(char *text)
{
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return failureOfKeyRead(errno);
    struct termios settings;
    int length;
    if (takeSettingsOnceTheTerminalIsTheHosts(terminal, &settings))
        length = readKeyInKeyMode(terminal, &settings, text);
    else
        length = failureOfKeyRead(errno);
    close(terminal);
    return length;
}
