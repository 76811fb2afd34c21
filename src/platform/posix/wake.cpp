// Waiting for input on POSIX systems (see platform.h): the reader's sleeps,
// and how its call ends them. The wake is an eventfd that the call raises,
// and an epoll set that watches it together with the input, edge-triggered,
// so that bytes that came before the reader's last look do not keep it
// awake: it sleeps until more come, or the writer goes. When no descriptor
// is left for them (every one is taken), the sleeps end at a short interval
// instead, so that the reader still looks at its state.
#include "platform/platform.h"

#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/epoll.h>
#include <sys/eventfd.h>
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

void osForgetInputChanges(FILE *, OsWake *wake)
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
