// The platform layer on POSIX systems: threads through pthreads, and the
// console key read from the controlling terminal.
//
// A reader thread is started with every signal blocked, so that the host's
// signals (an interrupt, for one) stay with the host's own threads and never
// cut short a read that the module is doing for it.
//
// The wait for input looks at the stream's buffer first, since bytes that an
// earlier read took from the file but left unused are beyond poll's sight.
// Only the C library knows its buffer: with glibc its read pointers tell, and
// elsewhere the wait does not wait at all, which leaves the read as it is.
//
// The key read puts the terminal into a mode without echo, line buffering,
// signal keys or CR-to-LF translation, so a key arrives as the console's own
// code: Enter as 13, Ctrl-C as 3. It restores the terminal's settings on every
// way out, a failed or interrupted read included.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif
#include <unistd.h>

bool startThread(ThreadEntry entry, void *argument, ThreadHandle *thread)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int failed = pthread_create(thread, nullptr, entry, argument);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failed == 0;
}

void closeThreadHandle(ThreadHandle thread)
{
    pthread_detach(thread);
}

// True if a read of stream would find bytes or its end without its file.
static bool bufferHasInput(FILE *stream)
{
#if defined(__GLIBC__)
    flockfile(stream);
    // A pushed-back byte lives in a save area of its own: any save area
    // counts as input, to be on the safe side.
    bool buffered = stream->_IO_read_ptr < stream->_IO_read_end ||
                    stream->_IO_save_base != nullptr || feof_unlocked(stream);
    funlockfile(stream);
    return buffered;
#else
    (void)stream;
    return true;
#endif
}

#if defined(__linux__)
// Kept clear of the standard streams' descriptors: with standard input
// closed, a new descriptor would otherwise become file 0 and stand in for it.
WakeSignal openWakeSignal(void)
{
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake >= 0 && wake <= 2) {
        int moved = fcntl(wake, F_DUPFD_CLOEXEC, 3);
        close(wake);
        wake = moved;
    }
    return wake;
}
#else
WakeSignal openWakeSignal(void) { return -1; }
#endif

void raiseWakeSignal(WakeSignal wake)
{
    uint64_t one = 1;
    if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
        // Only a counter at its limit fails here, and that one is raised already.
    }
}

void closeWakeSignal(WakeSignal wake)
{
    if (wake >= 0)
        close(wake);
}

bool waitForInput(FILE *stream, WakeSignal wake)
{
    if (wake < 0 || bufferHasInput(stream))
        return true;
    struct pollfd watched[2] = {{fileno(stream), POLLIN, 0}, {wake, POLLIN, 0}};
    if (watched[0].fd < 0)
        return true;
    int ready;
    while ((ready = poll(watched, 2, -1)) < 0 && errno == EINTR) {
    }
    // Readable, hung up or not open, or the poll failed: the read finds out.
    return ready < 0 || watched[0].revents != 0;
}

static int readOneByte(int terminal)
{
    unsigned char key = 0;
    ssize_t got = read(terminal, &key, 1);
    return got == 1 ? (int)key : (int)consoleKeyReadFailed;
}

static int readKeyInKeyMode(int terminal, const struct termios *settings)
{
    struct termios keyMode = *settings;
    keyMode.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    keyMode.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    if (tcsetattr(terminal, TCSANOW, &keyMode) != 0)
        return consoleKeyReadFailed;
    int key = readOneByte(terminal);
    tcsetattr(terminal, TCSANOW, settings);
    return key;
}

int readConsoleKey(void)
{
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return consoleKeyNoConsole;
    struct termios settings;
    int key = tcgetattr(terminal, &settings) == 0 ? readKeyInKeyMode(terminal, &settings)
                                                  : consoleKeyNoConsole;
    close(terminal);
    return key;
}
