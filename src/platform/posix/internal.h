// What the POSIX sources of the platform layer share among themselves, not
// with its callers: a poll that a handled signal does not cut short, and the
// interval at which a wait that cannot be woken looks again.
#ifndef VANTREL_PLATFORM_POSIX_INTERNAL_H
#define VANTREL_PLATFORM_POSIX_INTERNAL_H

#include <errno.h>
#include <poll.h>

// How often a wait that cannot be woken, and the key wait, look again.
enum { lookAgainMs = 100 };

// poll, tried again when a signal that the host handles cuts it short.
static inline int pollRetrying(struct pollfd *watched, nfds_t count, int timeoutMs)
{
    int ready;
    while ((ready = poll(watched, count, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready;
}

#endif
