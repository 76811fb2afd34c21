// The reader's sleeps and the call's wake on POSIX systems (see platform.h).
//
// The wake is an eventfd, or where there is none (a system other than Linux,
// or a build that asks for the portable paths) a pipe of the module's own,
// which the call raises by writing and the reader's sleeps watch with poll
// beside standard input where they wait for it. A raised wake stays raised
// until a sleep that it ended takes it down, so a wake that comes before the
// sleep is not lost. When no descriptor is left for it, the sleeps end at a
// short interval instead, so that the reader still looks at its state.
#include "platform/platform.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__) && !defined(VANTREL_PORTABLE_POSIX)
#include <sys/eventfd.h>
#define VANTREL_HAVE_EVENTFD 1
#endif

#include "platform/posix/internal.h"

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

void osOpenWake(OsWake *wake)
{
    wake->raise = wake->watch = -1;
#if defined(VANTREL_HAVE_EVENTFD)
    wake->raise = wake->watch = clearOfStandardStreams(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
#else
    int ends[2];
    if (pipe(ends) != 0)
        return;
    for (int &end : ends) {
        end = clearOfStandardStreams(end);
        if (end >= 0) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, O_NONBLOCK);
        }
    }
    if (ends[0] < 0 || ends[1] < 0) {
        for (int end : ends)
            if (end >= 0)
                close(end);
        return;
    }
    wake->watch = ends[0];
    wake->raise = ends[1];
#endif
}

void osCloseWake(OsWake *wake)
{
    if (wake->watch >= 0)
        close(wake->watch);
    if (wake->raise >= 0 && wake->raise != wake->watch)
        close(wake->raise);
    wake->raise = wake->watch = -1;
}

void osWake(OsWake *wake)
{
#if defined(VANTREL_HAVE_EVENTFD)
    uint64_t one = 1;
#else
    char one = 1;
#endif
    if (wake->raise >= 0 && write(wake->raise, &one, sizeof one) < 0) {
        // Only a wake already raised to its limit fails here.
    }
}

// Takes a raised wake down once the sleep that it ended is over; the reader
// then looks at its state, which the call changed before it raised the wake.
static void lowerWake(OsWake *wake)
{
    char taken[64];
    while (wake->watch >= 0 && read(wake->watch, taken, sizeof taken) > 0) {
#if defined(VANTREL_HAVE_EVENTFD)
        break;  // an eventfd's one read takes its whole count
#endif
    }
}

// Sleeps on the wake and on the descriptor if one is given; true if the
// descriptor ended the sleep.
static bool sleepOn(OsWake *wake, int descriptor, int milliseconds)
{
    struct pollfd watched[2] = {{wake->watch, POLLIN, 0}, {descriptor, POLLIN, 0}};
    if (wake->watch < 0) {
        int interval = milliseconds < 0 || milliseconds > lookAgainMs ? lookAgainMs : milliseconds;
        return pollRetrying(&watched[1], descriptor >= 0 ? 1 : 0, interval) > 0;
    }
    pollRetrying(watched, descriptor >= 0 ? 2 : 1, milliseconds);
    if (watched[0].revents != 0)
        lowerWake(wake);
    return descriptor >= 0 && watched[1].revents != 0;
}

bool osSleepUntilWoken(OsWake *wake, int milliseconds)
{
    struct pollfd watched = {wake->watch, POLLIN, 0};
    if (wake->watch < 0) {
        poll(nullptr, 0, milliseconds < 0 || milliseconds > lookAgainMs ? lookAgainMs : milliseconds);
        return false;
    }
    bool woken = pollRetrying(&watched, 1, milliseconds) > 0;
    if (woken)
        lowerWake(wake);
    return woken;
}

bool osSleepUntilStdinOrWoken(OsWake *wake, OsStdin *, int milliseconds)
{
    return sleepOn(wake, fileno(stdin), milliseconds);
}

bool osStdinHasSomething(OsStdin *)
{
    struct pollfd watched = {fileno(stdin), POLLIN, 0};
    return watched.fd < 0 || pollRetrying(&watched, 1, 0) != 0;
}

int64_t osNowMicroseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

void osPause(int milliseconds) { poll(nullptr, 0, milliseconds); }
