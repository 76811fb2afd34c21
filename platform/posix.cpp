// The platform layer on POSIX systems: threads through pthreads, and the
// console key read from the controlling terminal.
//
// A reader thread is started with every signal blocked, so that the host's
// signals (an interrupt, for one) stay with the host's own threads and never
// cut short a read that the module is doing for it.
//
// The key read puts the terminal into a mode without echo, line buffering,
// signal keys or CR-to-LF translation, so a key arrives as the console's own
// code: Enter as 13, Ctrl-C as 3. It restores the terminal's settings on every
// way out, a failed or interrupted read included.
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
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
