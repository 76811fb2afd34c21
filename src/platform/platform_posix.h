// The platform layer's records on POSIX systems (see platform.h), which its
// callers keep and only the sources in posix/ look into.
#ifndef VANTREL_PLATFORM_PLATFORM_POSIX_H
#define VANTREL_PLATFORM_PLATFORM_POSIX_H

#include <pthread.h>

// A thread kept for its join.
struct OsThread {
    pthread_t thread;
    bool joinable;
};

// What reads of standard input keep between calls: a pipe of the module's
// own that a look at a pipe copies its bytes into (tee), and /dev/null,
// which takes the bytes that a look has seen once they are read. Each is -1
// until a read needs it, and where it cannot be had.
struct OsStdin {
    int copy[2];
    int sink;
    bool opened;
};

// The reader's wake: an eventfd, or where there is none a pipe, that the
// call raises and the reader's sleeps watch. -1 where it could not be had.
struct OsWake {
    int raise;
    int watch;
};

#endif
