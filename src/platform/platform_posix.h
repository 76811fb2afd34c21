// The platform layer's records on POSIX systems (see platform.h), which its
// callers keep and only the sources in posix/ look into.
#ifndef VANTREL_PLATFORM_PLATFORM_POSIX_H
#define VANTREL_PLATFORM_PLATFORM_POSIX_H

// A reader's wake: an eventfd that the call raises, and an epoll set that
// watches it together with the input, edge-triggered, so that bytes that came
// before the reader's last look do not keep it awake. Each is -1 where it
// could not be had.
struct OsWake {
    int event;
    int changes;
    int input;
};

// A hold of a stream: the C library's own lock, which needs nothing kept.
struct OsStreamHold {
    char none;
};

#endif
